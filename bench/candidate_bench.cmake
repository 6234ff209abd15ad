target_link_libraries(${name} PRIVATE selection keystore)
