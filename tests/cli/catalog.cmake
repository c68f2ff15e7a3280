ostravue_add_test(cli_catalog_test ${CMAKE_CURRENT_LIST_DIR}/catalog_verbs_test.cpp)
# The test runs the built command-line tool.
add_dependencies(cli_catalog_test ostravue-cli)
