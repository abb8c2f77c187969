include_guard(GLOBAL)

# Labels of cases that need more than a quick process of their own: such
# cases run one process each even where they also carry `unit`.
set(NIVOR_CASE_LABELS e2e slow x11 keyring vnc vnc-e2e)

# nivor_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest program. Its cases are registered when ctest starts (see
# NivorTestCases.cmake): the cases of a part labelled `unit` and none of
# NIVOR_CASE_LABELS run as one ctest test, one process for the whole part;
# every other case is a ctest test and a process of its own.
function(nivor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  list(APPEND ARG_ENVIRONMENT ${NIVOR_TEST_ENVIRONMENT})
  add_executable(${name} ${ARG_SOURCES})
  set_source_files_properties(${ARG_SOURCES} PROPERTIES UNITY_GROUP ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nivor::options)
  # Index 0 is the program's own sources: the cases no later part claims.
  list(GET ARG_SOURCES 0 first)
  cmake_path(GET first STEM tag)
  string(CONCAT settings "set(_nivor_name [==[${name}]==])\n"
               "set(_nivor_exe [==[$<TARGET_FILE:${name}>]==])\n"
               "set(_nivor_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
               "set(_nivor_env [==[${ARG_ENVIRONMENT}]==])\n"
               "set(_nivor_grouped_not [==[${NIVOR_CASE_LABELS}]==])\n"
               "set(_nivor_timeout 60)\n"
               "set(_nivor_part_0_labels [==[${ARG_LABELS}]==])\n"
               "set(_nivor_part_0_patterns)\n"
               "set(_nivor_part_0_tag [==[${tag}]==])\n")
  set_target_properties(${name} PROPERTIES NIVOR_TEST_SETTINGS "${settings}" NIVOR_TEST_PARTS 1)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  set_target_properties(${name} PROPERTIES NIVOR_TEST_SCRIPT ${script})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _nivor_test_write_settings [[${name}]])")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(_nivor_test_write_settings name)
  get_target_property(script ${name} NIVOR_TEST_SCRIPT)
  get_target_property(settings ${name} NIVOR_TEST_SETTINGS)
  get_target_property(parts ${name} NIVOR_TEST_PARTS)
  math(EXPR last "${parts} - 1")
  string(APPEND settings "set(_nivor_parts)\n"
                         "foreach(i RANGE ${last})\n"
                         "  list(APPEND _nivor_parts \${i})\n"
                         "endforeach()\n"
                         "include([==[${PROJECT_SOURCE_DIR}/cmake/NivorTestCases.cmake]==])\n")
  file(GENERATE OUTPUT ${script} CONTENT "${settings}")
endfunction()

# nivor_add_test_part(<program> SOURCES ... [LIBS ...] [LABELS ...])
# More cases in an existing test program: a library's tests link once rather
# than once per family. The cases of these sources (found by their suite
# names) keep their own labels; each part stays a unity unit of its own, so
# files that never shared a unit still do not.
function(nivor_add_test_part name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  target_sources(${name} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_MODE GROUP)
  string(MAKE_C_IDENTIFIER "${ARG_SOURCES}" group)
  set_source_files_properties(${ARG_SOURCES} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP ${name}_${group})
  set(patterns)
  set(ws "[ \t\r\n]*")
  set(id "[A-Za-z0-9_]+")
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ ${source} text)
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(${ws}${id}" hits "${text}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE ".*\\(${ws}(${id})$" "\\1" suite "${hit}")
      list(APPEND patterns "^([^./]+/)?${suite}(/[^.]+)?\\.")
    endforeach()
    string(REGEX MATCHALL "INSTANTIATE_(TEST|TYPED_TEST)_SUITE_P\\(${ws}${id}${ws},${ws}${id}" hits "${text}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE ".*\\(${ws}(${id})${ws},${ws}(${id})$" "^\\1/\\2[./]" pattern "${hit}")
      list(APPEND patterns "${pattern}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  list(GET ARG_SOURCES 0 first)
  cmake_path(GET first STEM tag)
  get_target_property(part ${name} NIVOR_TEST_PARTS)
  math(EXPR parts "${part} + 1")
  string(CONCAT settings
    "set(_nivor_part_${part}_labels [==[${ARG_LABELS}]==])\n"
    "set(_nivor_part_${part}_patterns [==[${patterns}]==])\n"
    "set(_nivor_part_${part}_tag [==[${tag}]==])\n")
  set_property(TARGET ${name} APPEND_STRING PROPERTY NIVOR_TEST_SETTINGS "${settings}")
  set_target_properties(${name} PROPERTIES NIVOR_TEST_PARTS ${parts})
endfunction()

# nivor_add_bench(<name> SOURCES ... [LIBS ...])
# A Google Benchmark program, also run once briefly by ctest so it cannot rot.
function(nivor_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark nivor::options)
  if(NIVOR_TESTS)
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.01 ${ARG_ARGS})
    set_tests_properties(${name}_smoke PROPERTIES LABELS "bench" TIMEOUT 600)
  endif()
endfunction()

# nivor_add_fuzz(<name> SOURCES ... [LIBS ...] [INCLUDES ...] [CORPUS dir])
# With clang and NIVOR_FUZZ a libFuzzer program run briefly by ctest; otherwise
# a replay program that feeds the seed corpus to the same entry point, so the
# seeds are checked under the sanitizers of the main build.
function(nivor_add_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(NIVOR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} nivor::options)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    add_dependencies(nivor_fuzzers ${name})
    if(NIVOR_TESTS)
      set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
      add_test(NAME ${name}_run
        COMMAND ${CMAKE_COMMAND} -E env ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.sh
                $<TARGET_FILE:${name}> ${ARG_CORPUS} ${work} ${NIVOR_FUZZ_SECONDS})
      set_tests_properties(${name}_run PROPERTIES LABELS "fuzz" TIMEOUT 600)
    endif()
  else()
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} nivor::options)
    target_include_directories(${name}_replay PRIVATE ${ARG_INCLUDES})
    if(NIVOR_TESTS)
      add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz;unit")
    endif()
  endif()
endfunction()
