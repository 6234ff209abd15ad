target_link_libraries(${name} PRIVATE api privacy test_support)
