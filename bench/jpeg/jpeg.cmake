ostravue_add_bench(jpeg_bench ${CMAKE_CURRENT_LIST_DIR}/jpeg_bench.cpp)
target_include_directories(jpeg_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/image)
