# Warnings for our own targets; dependency headers come in as SYSTEM and stay quiet.
function(hangrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(HANGRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# hangrix_library(name SOURCES ... LINKS ... PRIVATE_LINKS ...): a static library of one folder.
# LINKS are what its headers expose to its users; PRIVATE_LINKS what only its sources use, whose
# headers its users do not see (they are still linked into the program).
function(hangrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  hangrix_warnings(${name})
endfunction()

# hangrix_test(name SOURCES ... LINKS ...): one GoogleTest binary registered with CTest.
function(hangrix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  hangrix_warnings(${name})
  # The source and program folders are compiled into tests/support as defaults; the environment
  # variables HANGRIX_SOURCE_DIR and HANGRIX_BIN_DIR still override them when set.
  # The endpoint tests carry the label "endpoints": scripts/test runs them once more against a
  # PostgreSQL server (HANGRIX_TEST_DATABASE_URL).
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/app/(routes|service)")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS endpoints)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
