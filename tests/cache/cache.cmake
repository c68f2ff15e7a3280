ostravue_add_test(cache_test ${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp)
