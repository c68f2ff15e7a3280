ostravue_add_test(radiance_test ${CMAKE_CURRENT_LIST_DIR}/radiance_test.cpp)
ostravue_add_test(radreader_test ${CMAKE_CURRENT_LIST_DIR}/radreader_test.cpp)
