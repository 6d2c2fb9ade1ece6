# libFuzzer targets (HANGRIX_FUZZ=ON, clang only). Everything is compiled with coverage
# instrumentation; each target links the fuzzer's own main. scripts/fuzz builds and runs them.
#
# hangrix_fuzz_target(name SOURCES ... LINKS ... CORPUS dir... [DICT file] [KNOWN_CRASHES_IN lib])
#   One fuzzer binary fuzz/<name> built from SOURCES (which define LLVMFuzzerTestOneInput),
#   seeded from the CORPUS folders (read only; new inputs go to the run's own folder).
#   KNOWN_CRASHES_IN names a library that is known to crash on damaged input (and therefore
#   runs only in the sandboxed helper): the target keeps going past crashes in it and fails
#   only on crashes elsewhere.
#   The target list with seeds and dictionaries is written to fuzz/targets.txt for scripts/fuzz.
if(NOT HANGRIX_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "HANGRIX_FUZZ needs clang (e.g. CC=clang-14 CXX=clang++-14)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
# The sanitizer switch carries GCC's warning names, which clang does not know.
add_compile_options(-Wno-unknown-warning-option)

set(HANGRIX_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz/targets.txt)
file(WRITE ${HANGRIX_FUZZ_LIST} "")
add_custom_target(hangrix_fuzz)

function(hangrix_fuzz_target name)
  cmake_parse_arguments(ARG "" "DICT;KNOWN_CRASHES_IN" "SOURCES;LINKS;CORPUS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  hangrix_warnings(${name})
  add_dependencies(hangrix_fuzz ${name})
  # name <TAB> dictionary or "-" <TAB> library with known crashes or "-" <TAB> seed folders
  set(dict "-")
  if(ARG_DICT)
    set(dict ${ARG_DICT})
  endif()
  set(known "-")
  if(ARG_KNOWN_CRASHES_IN)
    set(known ${ARG_KNOWN_CRASHES_IN})
  endif()
  list(JOIN ARG_CORPUS " " seeds)
  file(APPEND ${HANGRIX_FUZZ_LIST} "${name}\t${dict}\t${known}\t${seeds}\n")
endfunction()
