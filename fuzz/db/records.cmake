# Record list text and database header readers.
ostravue_add_fuzzer(db_reclist_fuzz ${CMAKE_CURRENT_LIST_DIR}/reclist_fuzz.cpp)
ostravue_add_fuzzer(db_header_fuzz ${CMAKE_CURRENT_LIST_DIR}/header_fuzz.cpp)
