ostravue_add_test(pimage_test ${CMAKE_CURRENT_LIST_DIR}/pimage_test.cpp)
ostravue_add_test(render_test ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp)
ostravue_add_test(imgreader_test ${CMAKE_CURRENT_LIST_DIR}/imgreader_test.cpp)
