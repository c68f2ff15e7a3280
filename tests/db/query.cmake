ostravue_add_test(db_query_test ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp)
ostravue_add_test(db_search_test ${CMAKE_CURRENT_LIST_DIR}/search_test.cpp)
