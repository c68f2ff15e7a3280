ostravue_add_fuzzer(radiance_fuzz ${CMAKE_CURRENT_LIST_DIR}/radiance_fuzz.cpp)
