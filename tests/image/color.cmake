ostravue_add_test(color_test ${CMAKE_CURRENT_LIST_DIR}/color_test.cpp)
