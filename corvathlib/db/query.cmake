# Queries by example and searches of an open database.
target_sources(corvath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbquery.cpp)
# Searches run on the database file layer; they build once it is present.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/dbaccess.h)
  target_sources(corvath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbsearch.cpp)
endif()
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
