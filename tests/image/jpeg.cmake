ostravue_add_test(jpeg_test ${CMAKE_CURRENT_LIST_DIR}/jpeg_test.cpp)
