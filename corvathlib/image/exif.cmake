# EXIF metadata: the TIFF directory reader and the EXIF routines.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formats/exif/tiffin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats/exif/exif.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR}/formats/exif)
# INTERIM: weak stand-ins for the few image-core routines used here, until the
# image core's implementation is merged; then this line and the file go.
target_sources(corvath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/formats/exif/interim_core.cpp)
