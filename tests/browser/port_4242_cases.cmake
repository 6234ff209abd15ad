# Read by CTest after the discovered browser cases: the ones that need port
# 4242 as well as the console's port. Discovery leaves their names in
# browser_tests_TESTS (nothing when the cases are not built yet).
foreach(case IN LISTS browser_tests_TESTS)
  if(case MATCHES "^(ConsoleInBrowser\\.ErrorReports|ConsoleMainRoad\\.NoBackendAtAll$|ConsoleMainRoad\\.BackendStartedAfterTheFirstLoginAttempt$)")
    set_tests_properties(${case} PROPERTIES RESOURCE_LOCK "console_port_5173;velnora_port_4242")
  endif()
endforeach()
