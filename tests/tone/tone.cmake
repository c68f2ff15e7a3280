ostravue_add_test(tonemap_test ${CMAKE_CURRENT_LIST_DIR}/tonemap_test.cpp)
ostravue_add_test(tmcolr_test ${CMAKE_CURRENT_LIST_DIR}/tmcolr_test.cpp)
