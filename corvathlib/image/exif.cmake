# EXIF metadata: the TIFF directory reader and the EXIF routines.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formats/exif/tiffin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats/exif/exif.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR}/formats/exif)
