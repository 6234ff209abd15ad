target_link_libraries(${name} PRIVATE test_support)
add_dependencies(${name} marvetide)
