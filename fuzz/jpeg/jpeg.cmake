ostravue_add_fuzzer(fuzz_jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg_fuzz.cpp)
target_include_directories(fuzz_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/tests/image)
