# Run by ctest (a directory's TEST_INCLUDE_FILES) for one GoogleTest program,
# after the settings nivor_add_test wrote: registers the program's cases.
#
# The cases of a part labelled `unit` and none of _nivor_grouped_not run in
# one process: one ctest test named <program>:<first source of the part>
# whose --gtest_filter selects exactly those cases. Every other case is a ctest
# test of its own, named as gtest_discover_tests names it. Disabled cases
# and cases that push paths through steady loss are always on their own.
#
# Settings: _nivor_name, _nivor_exe, _nivor_dir, _nivor_env, _nivor_timeout,
# _nivor_grouped_not, _nivor_parts, and per part i _nivor_part_<i>_labels,
# _nivor_part_<i>_patterns (regular expressions over the case names) and
# _nivor_part_<i>_tag. Index 0 holds the cases no other part claims.
# Leaves the names of the tests registered in <program>_TESTS.

set(${_nivor_name}_TESTS)
if(NOT EXISTS "${_nivor_exe}")
  add_test("${_nivor_name}_NOT_BUILT" "${_nivor_name}_NOT_BUILT")
  return()
endif()

# The list of cases, taken again whenever the program is newer.
set(_nivor_listed "${_nivor_dir}/${_nivor_name}_cases.txt")
if(NOT EXISTS "${_nivor_listed}" OR "${_nivor_exe}" IS_NEWER_THAN "${_nivor_listed}")
  execute_process(COMMAND "${_nivor_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${_nivor_dir}"
    TIMEOUT ${_nivor_timeout}
    OUTPUT_VARIABLE _nivor_output
    RESULT_VARIABLE _nivor_result)
  if(NOT _nivor_result EQUAL 0)
    message(FATAL_ERROR "listing the cases of ${_nivor_exe} failed (${_nivor_result}):\n${_nivor_output}")
  endif()
  file(WRITE "${_nivor_listed}" "${_nivor_output}")
else()
  file(READ "${_nivor_listed}" _nivor_output)
endif()

# Brackets and semicolons would break the lists below.
string(REPLACE "[" "__nivor_osb" _nivor_output "${_nivor_output}")
string(REPLACE "]" "__nivor_csb" _nivor_output "${_nivor_output}")
string(REPLACE ";" "__nivor_semi" _nivor_output "${_nivor_output}")
string(REPLACE "\n" ";" _nivor_lines "${_nivor_output}")

function(_nivor_restore out text)
  string(REPLACE "__nivor_osb" "[" text "${text}")
  string(REPLACE "__nivor_csb" "]" text "${text}")
  string(REPLACE "__nivor_semi" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Per case (index n): _nivor_real_<n> (the gtest name), _nivor_pretty_<n>
# (the ctest name), _nivor_suite_<n>.
set(_nivor_count 0)
set(_nivor_suite "")
foreach(_nivor_line IN LISTS _nivor_lines)
  if(_nivor_line MATCHES "^[^ ].*\\.( *#.*)?$")
    string(REGEX REPLACE "\\.( *#.*)?$" "" _nivor_suite "${_nivor_line}")
    if(_nivor_line MATCHES "#")
      string(REGEX REPLACE "/.*" "" _nivor_pretty_suite "${_nivor_line}")
      string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "<\\1>" _nivor_type "${_nivor_line}")
    else()
      set(_nivor_pretty_suite "${_nivor_suite}")
      set(_nivor_type "")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" _nivor_pretty_suite "${_nivor_pretty_suite}")
  elseif(_nivor_line MATCHES "^  [^ ]" AND NOT _nivor_suite STREQUAL "")
    string(STRIP "${_nivor_line}" _nivor_case)
    if(_nivor_case MATCHES "#")
      string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" _nivor_pretty_case "${_nivor_case}")
    else()
      set(_nivor_pretty_case "${_nivor_case}")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" _nivor_pretty_case "${_nivor_pretty_case}")
    string(REGEX REPLACE " +#.*" "" _nivor_case "${_nivor_case}")
    set(_nivor_real_${_nivor_count} "${_nivor_suite}.${_nivor_case}")
    set(_nivor_pretty_${_nivor_count} "${_nivor_pretty_suite}.${_nivor_pretty_case}${_nivor_type}")
    set(_nivor_suite_${_nivor_count} "${_nivor_suite}")
    set(_nivor_disabled_${_nivor_count} FALSE)
    if(_nivor_suite MATCHES "^DISABLED_" OR _nivor_case MATCHES "^DISABLED_")
      set(_nivor_disabled_${_nivor_count} TRUE)
    endif()
    math(EXPR _nivor_count "${_nivor_count} + 1")
  endif()
endforeach()

foreach(_nivor_part IN LISTS _nivor_parts)
  set(_nivor_group_${_nivor_part})
endforeach()
set(_nivor_suite_sizes)

if(_nivor_count GREATER 0)
  math(EXPR _nivor_last "${_nivor_count} - 1")
  foreach(_nivor_n RANGE ${_nivor_last})
    _nivor_restore(_nivor_pretty "${_nivor_pretty_${_nivor_n}}")
    _nivor_restore(_nivor_real "${_nivor_real_${_nivor_n}}")
    # Labels: those of every later part that claims the case, else the
    # program's own.
    set(_nivor_labels)
    set(_nivor_owner "")
    foreach(_nivor_part IN LISTS _nivor_parts)
      if(_nivor_part EQUAL 0)
        continue()
      endif()
      foreach(_nivor_pattern IN LISTS _nivor_part_${_nivor_part}_patterns)
        if(_nivor_pretty MATCHES "${_nivor_pattern}")
          list(APPEND _nivor_labels ${_nivor_part_${_nivor_part}_labels})
          if(_nivor_owner STREQUAL "")
            set(_nivor_owner ${_nivor_part})
          endif()
          break()
        endif()
      endforeach()
    endforeach()
    if(_nivor_owner STREQUAL "")
      set(_nivor_owner 0)
      set(_nivor_labels ${_nivor_part_0_labels})
    endif()
    list(REMOVE_DUPLICATES _nivor_labels)
    set(_nivor_lossy FALSE)
    if(_nivor_pretty MATCHES "(PercentLoss|Loss[0-9]+)")
      set(_nivor_lossy TRUE)
    endif()

    # (No policies hold here, so list(FIND) rather than IN_LIST.)
    set(_nivor_grouped FALSE)
    list(FIND _nivor_labels unit _nivor_at)
    if(_nivor_at GREATER -1 AND NOT _nivor_lossy AND NOT _nivor_disabled_${_nivor_n})
      set(_nivor_grouped TRUE)
      foreach(_nivor_label IN LISTS _nivor_grouped_not)
        list(FIND _nivor_labels ${_nivor_label} _nivor_at)
        if(_nivor_at GREATER -1)
          set(_nivor_grouped FALSE)
        endif()
      endforeach()
    endif()
    # How many cases each suite has, to name whole suites in the filters.
    string(MAKE_C_IDENTIFIER "${_nivor_suite_${_nivor_n}}" _nivor_key)
    if(NOT DEFINED _nivor_size_${_nivor_key})
      set(_nivor_size_${_nivor_key} 0)
      list(APPEND _nivor_suite_sizes _nivor_size_${_nivor_key})
    endif()
    math(EXPR _nivor_size_${_nivor_key} "${_nivor_size_${_nivor_key}} + 1")

    if(_nivor_grouped)
      # The group of one part has one set of labels unless another part
      # claims some of its cases too.
      string(MAKE_C_IDENTIFIER "${_nivor_owner} ${_nivor_labels}" _nivor_group)
      if(NOT DEFINED _nivor_group_cases_${_nivor_group})
        list(APPEND _nivor_group_${_nivor_owner} ${_nivor_group})
        set(_nivor_group_labels_${_nivor_group} "${_nivor_labels}")
        set(_nivor_group_cases_${_nivor_group})
      endif()
      list(APPEND _nivor_group_cases_${_nivor_group} ${_nivor_n})
      if(NOT DEFINED _nivor_in_${_nivor_group}_${_nivor_key})
        set(_nivor_in_${_nivor_group}_${_nivor_key} 0)
        list(APPEND _nivor_suite_sizes _nivor_in_${_nivor_group}_${_nivor_key})
      endif()
      math(EXPR _nivor_in_${_nivor_group}_${_nivor_key} "${_nivor_in_${_nivor_group}_${_nivor_key}} + 1")
      continue()
    endif()

    add_test("${_nivor_pretty}" "${_nivor_exe}" "--gtest_filter=${_nivor_real}" "--gtest_also_run_disabled_tests")
    list(APPEND ${_nivor_name}_TESTS "${_nivor_pretty}")
    if(_nivor_disabled_${_nivor_n})
      set_tests_properties("${_nivor_pretty}" PROPERTIES DISABLED TRUE)
    endif()
    set_tests_properties("${_nivor_pretty}" PROPERTIES
      WORKING_DIRECTORY "${_nivor_dir}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      LABELS "${_nivor_labels}")
    if(_nivor_env)
      set_tests_properties("${_nivor_pretty}" PROPERTIES ENVIRONMENT "${_nivor_env}")
    endif()
    # Cases that push whole paths through steady loss time their datagrams
    # against the clock: they share one lock, so two of them never crowd the
    # processors at once.
    if(_nivor_lossy)
      set_tests_properties("${_nivor_pretty}" PROPERTIES RESOURCE_LOCK lossy_paths)
    endif()
  endforeach()
endif()

# One test per group: whole suites where the group holds all their cases,
# else the cases one by one.
foreach(_nivor_part IN LISTS _nivor_parts)
  set(_nivor_index 0)
  foreach(_nivor_group IN LISTS _nivor_group_${_nivor_part})
    set(_nivor_filter)
    set(_nivor_named)
    foreach(_nivor_n IN LISTS _nivor_group_cases_${_nivor_group})
      string(MAKE_C_IDENTIFIER "${_nivor_suite_${_nivor_n}}" _nivor_key)
      if(_nivor_in_${_nivor_group}_${_nivor_key} EQUAL _nivor_size_${_nivor_key})
        list(FIND _nivor_named ${_nivor_key} _nivor_at)
        if(_nivor_at EQUAL -1)
          list(APPEND _nivor_named ${_nivor_key})
          list(APPEND _nivor_filter "${_nivor_suite_${_nivor_n}}.*")
        endif()
      else()
        list(APPEND _nivor_filter "${_nivor_real_${_nivor_n}}")
      endif()
    endforeach()
    list(JOIN _nivor_filter ":" _nivor_filter)
    _nivor_restore(_nivor_filter "${_nivor_filter}")
    set(_nivor_test "${_nivor_name}:${_nivor_part_${_nivor_part}_tag}")
    if(_nivor_index GREATER 0)
      set(_nivor_test "${_nivor_test}.${_nivor_index}")
    endif()
    math(EXPR _nivor_index "${_nivor_index} + 1")
    add_test("${_nivor_test}" "${_nivor_exe}" "--gtest_filter=${_nivor_filter}")
    list(APPEND ${_nivor_name}_TESTS "${_nivor_test}")
    set_tests_properties("${_nivor_test}" PROPERTIES
      WORKING_DIRECTORY "${_nivor_dir}"
      LABELS "${_nivor_group_labels_${_nivor_group}}")
    if(_nivor_env)
      set_tests_properties("${_nivor_test}" PROPERTIES ENVIRONMENT "${_nivor_env}")
    endif()
    unset(_nivor_group_cases_${_nivor_group})
  endforeach()
endforeach()

foreach(_nivor_size IN LISTS _nivor_suite_sizes)
  unset(${_nivor_size})
endforeach()
