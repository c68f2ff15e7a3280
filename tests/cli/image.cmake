# End-to-end tests of the image verbs: they run the built ostravue-cli.
ostravue_add_test(image_verbs_test ${CMAKE_CURRENT_LIST_DIR}/image_verbs_test.cpp)
add_dependencies(image_verbs_test ostravue-cli)
