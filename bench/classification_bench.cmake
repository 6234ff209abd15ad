target_link_libraries(${name} PRIVATE router ml_category ml_complexity ml_behavior dl)
