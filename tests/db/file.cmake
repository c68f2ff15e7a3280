ostravue_add_test(dbblock_test ${CMAKE_CURRENT_LIST_DIR}/dbblock_test.cpp)
