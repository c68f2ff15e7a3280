# Radiance pictures: header, pixel and resolution routines, reader and writer.
set(_rad ${CMAKE_CURRENT_LIST_DIR}/formats/radiance)
target_sources(corvath PRIVATE
  ${_rad}/radheader.cpp
  ${_rad}/radcolr.cpp
  ${_rad}/resolu.cpp
  ${_rad}/radreader.cpp
  ${_rad}/radinfo.cpp
  ${_rad}/radwriter.cpp)
target_include_directories(corvath PUBLIC ${_rad})
