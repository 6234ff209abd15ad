target_link_libraries(${name} PRIVATE llm keystore store test_support)
