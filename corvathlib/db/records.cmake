# Fields, records, schemas, header variables, the database header and record
# lists of the record database.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbstrings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbfield.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbfield_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbschema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbschema_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbrecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbrecord_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbreclist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbreclist_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbhdrlink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbheader.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
