ostravue_add_test(exif_test ${CMAKE_CURRENT_LIST_DIR}/exif_test.cpp)
