ostravue_add_test(timeline_test ${CMAKE_CURRENT_LIST_DIR}/timeline_test.cpp)
