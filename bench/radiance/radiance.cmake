ostravue_add_bench(radiance_bench ${CMAKE_CURRENT_LIST_DIR}/radiance_bench.cpp)
# OpenCV's RGBE codec is the yardstick, compared only when it is installed.
find_package(OpenCV QUIET COMPONENTS core imgcodecs)
if(OpenCV_FOUND)
  target_compile_definitions(radiance_bench PRIVATE OSTRAVUE_BENCH_OPENCV=1)
  target_include_directories(radiance_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(radiance_bench PRIVATE ${OpenCV_LIBS})
endif()
