include_guard(GLOBAL)

# nivor_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; each test case becomes a ctest test with the labels.
function(nivor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  list(APPEND ARG_ENVIRONMENT ${NIVOR_TEST_ENVIRONMENT})
  add_executable(${name} ${ARG_SOURCES})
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
  file(WRITE ${script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==])\n")
  if(ARG_ENVIRONMENT)
    file(APPEND ${script}
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
  endif()
  file(APPEND ${script} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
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
