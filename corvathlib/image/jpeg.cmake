# JPEG reading and writing through libjpeg (IJG 6b interface).
find_package(JPEG REQUIRED)
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/jpegio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/jpegreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/jpegwriter.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg)
target_link_libraries(corvath PUBLIC JPEG::JPEG)
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/sfidct.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/sftables.cpp)
target_link_libraries(corvath PUBLIC ${CMAKE_DL_LIBS})
# The inverse DCT's hot loops use float selects (min, clamps) that GCC only
# vectorizes when it may assume no floating-point traps; the values computed
# are the same.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/formats/jpeg/sfidct.cpp
  PROPERTIES COMPILE_OPTIONS -fno-trapping-math)
