target_sources(corvath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pstringset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ptimeline.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
