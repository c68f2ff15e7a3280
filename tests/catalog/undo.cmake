ostravue_add_test(undo_test ${CMAKE_CURRENT_LIST_DIR}/undo_test.cpp)
