include_guard(GLOBAL)

# nivor_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; each test case becomes a ctest test with the labels.
function(nivor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  list(APPEND ARG_ENVIRONMENT ${NIVOR_TEST_ENVIRONMENT})
  add_executable(${name} ${ARG_SOURCES})
  set_source_files_properties(${ARG_SOURCES} PROPERTIES UNITY_GROUP ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nivor::options)
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list-valued PROPERTIES (LABELS "unit;wire"
  # would become the label "unit" and a stray property "wire"), so the labels
  # and environment are set by a script that ctest runs after discovery.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set_target_properties(${name} PROPERTIES NIVOR_TEST_SCRIPT ${script})
  # ctest adds labels rather than replacing them: the cases of later parts
  # (nivor_add_test_part) leave the list, and the rest get the program's
  # labels once the directory is done.
  file(WRITE ${script} "set(${name}_REST \${${name}_TESTS})\n")
  if(ARG_ENVIRONMENT)
    file(APPEND ${script}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
      "endif()\n")
  endif()
  # Cases that push whole paths through steady loss time their datagrams
  # against the clock: they share one lock, so two of them never crowd the
  # processors at once.
  file(APPEND ${script}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  if(t MATCHES [==[(PercentLoss|Loss[0-9]+)]==])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK lossy_paths)\n"
    "  endif()\n"
    "endforeach()\n")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _nivor_test_rest_labels [[${name}]] [[${ARG_LABELS}]])")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(_nivor_test_rest_labels name labels)
  get_target_property(script ${name} NIVOR_TEST_SCRIPT)
  file(APPEND ${script}
    "if(${name}_REST)\n"
    "  set_tests_properties(\${${name}_REST} PROPERTIES LABELS [==[${labels}]==])\n"
    "endif()\n")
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
  get_target_property(script ${name} NIVOR_TEST_SCRIPT)
  # One pattern at a time: a CMake regular expression holds few groups.
  foreach(pattern IN LISTS patterns)
    file(APPEND ${script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(t MATCHES [==[${pattern}]==])\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${ARG_LABELS}]==])\n"
      "    list(REMOVE_ITEM ${name}_REST \"\${t}\")\n"
      "  endif()\n"
      "endforeach()\n")
  endforeach()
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
