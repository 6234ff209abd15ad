target_link_libraries(${name} PRIVATE marvetide_startup selection)
