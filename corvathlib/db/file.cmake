# The database file: record block images and the chain of block accesses.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbblock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbaccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbaccess_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbaccess_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbaccess_query.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
