target_link_libraries(${name} PRIVATE privacy llm test_support)
