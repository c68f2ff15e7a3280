target_sources(corvath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pdbaccess.cpp)
target_include_directories(corvath PUBLIC ${CMAKE_CURRENT_LIST_DIR})
