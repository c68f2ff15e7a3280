ostravue_add_bench(image_boxfilt_bench ${CMAKE_CURRENT_LIST_DIR}/boxfilt_bench.cpp)
