target_link_libraries(${name} PRIVATE store modeldb test_support)
