# The memory budget: cache objects, the cache table, swapping to disk.
target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diskcache.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
