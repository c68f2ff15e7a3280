# Catalog schema, catalog header and the display routines of catalog fields.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pdbschema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdbheader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdbformat.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
