# Image core: images, the reader registry, rendering and box filtering.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pimage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/boxfilt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imgreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imgfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_readers.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
