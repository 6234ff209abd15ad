target_link_libraries(${name} PRIVATE api test_support)
