ostravue_add_test(dmessage_test ${CMAKE_CURRENT_LIST_DIR}/dmessage_test.cpp)
ostravue_add_test(bitmap_test ${CMAKE_CURRENT_LIST_DIR}/bitmap_test.cpp)
