# The database file: opening, reading, dumping and closing arbitrary bytes.
# db_file_fuzz_seeds writes a seed corpus: db_file_fuzz_seeds fuzz/corpus-db-file
ostravue_add_fuzzer(db_file_fuzz ${CMAKE_CURRENT_LIST_DIR}/dbfile_fuzz.cpp)
target_include_directories(db_file_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/db)
add_executable(db_file_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/dbfile_seeds.cpp)
target_link_libraries(db_file_fuzz_seeds PRIVATE corvath ostravue_warnings)
