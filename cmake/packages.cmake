# One static library per package folder under internal/. Sources are globbed so
# that adding a file to a package needs no edit here.
#
#   marvetide_package(NAME store DEPS platform logging PUBLIC_LIBS SQLite::SQLite3)
function(marvetide_package)
  cmake_parse_arguments(PKG "" "NAME" "DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${PKG_NAME} STATIC ${sources})
  target_include_directories(${PKG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  target_compile_options(${PKG_NAME} PRIVATE -Wall -Wextra)
  target_link_libraries(${PKG_NAME} PUBLIC ${PKG_DEPS} ${PKG_PUBLIC_LIBS} PRIVATE ${PKG_PRIVATE_LIBS})
  # nlohmann-json is heavy and nearly every package uses it: one precompiled header.
  target_precompile_headers(${PKG_NAME} REUSE_FROM marvetide_pch)
  marvetide_batched(${PKG_NAME})
endfunction()

# Most of a file's compile time is the JSON and formatting templates it
# instantiates, again in every file: compiled in batches, a package pays for
# them once per batch. MARVETIDE_UNITY_BUILD=OFF compiles file by file.
function(marvetide_batched target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${MARVETIDE_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Test and benchmark programs keep line tables only, enough for a backtrace:
# their full debug information was a large share of the build.
function(marvetide_lean_debug_info target)
  target_compile_options(${target} PRIVATE -g1)
endfunction()

# One test program per package: tests/<package>/*_test.cpp.
function(marvetide_tests)
  cmake_parse_arguments(T "" "NAME" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${T_NAME}_tests ${sources})
  target_link_libraries(${T_NAME}_tests PRIVATE ${T_LIBS} test_support GTest::gtest_main GTest::gmock)
  target_precompile_headers(${T_NAME}_tests REUSE_FROM marvetide_pch)
  marvetide_batched(${T_NAME}_tests)
  marvetide_lean_debug_info(${T_NAME}_tests)
  set(test_properties)
  if(T_ENVIRONMENT)
    set(test_properties PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    ${test_properties})
endfunction()
