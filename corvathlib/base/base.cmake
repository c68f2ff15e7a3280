target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dmessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
