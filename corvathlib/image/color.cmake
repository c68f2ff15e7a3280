# Color types, constants and matrices.
target_sources(corvath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/color.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
