# Queries by example and searches of an open database.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbquery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbsearch.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
