ostravue_add_test(catalog_schema_test ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp)
