# Image core: images, the reader registry, rendering and box filtering.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/builtin_readers.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
