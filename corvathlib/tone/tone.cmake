target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tonemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmcolr.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
