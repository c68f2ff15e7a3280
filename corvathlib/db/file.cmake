# The database file: record block images and the chain of block accesses.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbblock.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
