target_link_libraries(${name} PRIVATE store test_support)
