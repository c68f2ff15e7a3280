ostravue_add_fuzzer(fuzz_exif ${CMAKE_CURRENT_LIST_DIR}/exif_fuzz.cpp)
