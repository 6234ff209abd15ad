target_link_libraries(${name} PRIVATE api store)
