ostravue_add_test(dbblock_test ${CMAKE_CURRENT_LIST_DIR}/dbblock_test.cpp)
ostravue_add_test(dbaccess_test ${CMAKE_CURRENT_LIST_DIR}/dbaccess_test.cpp)
ostravue_add_test(dbdamage_test ${CMAKE_CURRENT_LIST_DIR}/dbdamage_test.cpp)
