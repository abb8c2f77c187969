# One interface target carries warnings and sanitizers; every target of ours links it.
add_library(nivor_options INTERFACE)
add_library(nivor::options ALIAS nivor_options)
target_compile_options(nivor_options INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports Asio's coroutine frame allocator as a mismatched new/delete,
  # and sees uninitialized bytes in moved coroutine results (the mpsc's
  # error-and-optional receive result among them).
  target_compile_options(nivor_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete> $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  # Its flow analysis at -O2 and above, without sanitizers, flags null and
  # out-of-bounds accesses on paths it cannot see are dead (inside libstdc++'s
  # own algorithms); they stay warnings so that release builds go through.
  target_compile_options(nivor_options INTERFACE
    -Wno-error=nonnull -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread
    -Wno-error=restrict)
  # g++ 12 reports them only in optimised builds, where every report so far
  # lay inside libstdc++'s inlined copies (a vector's insert, a string's
  # concatenation, copy_n of a span): the plain build a person runs stays
  # quiet, while the sanitized build of the tests keeps them.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT NIVOR_SANITIZE AND NOT NIVOR_TSAN)
    target_compile_options(nivor_options INTERFACE
      -Wno-nonnull -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
  # In a unity build several files share one unit, and g++ then flags every
  # coroutine frame that names a type of an anonymous namespace.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(nivor_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(nivor_options INTERFACE -Wthread-safety)
  # libstdc++ 12 hides <expected> unless __cpp_concepts says 202002; clang 16
  # implements what it needs but still reports 201907.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

if(NIVOR_SANITIZE AND NIVOR_TSAN)
  message(FATAL_ERROR "NIVOR_SANITIZE and NIVOR_TSAN cannot be combined")
endif()
if(NIVOR_SANITIZE)
  # UBSan's pointer checks are left to ASan, which stops a null or
  # out-of-bounds access where it happens; checking every dereference for
  # null and alignment, and every pointer sum and object size, took about a
  # third of each compile. The arithmetic, enum, bool, bounds and vptr checks
  # stay.
  set(NIVOR_SANITIZER_FLAGS -fsanitize=address,undefined
                            -fno-sanitize=null,alignment,object-size,pointer-overflow
                            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(NIVOR_TSAN)
  set(NIVOR_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # g++ 12 warns that ThreadSanitizer does not model std::atomic_thread_fence,
  # which Asio's reference counts use; those reports are suppressed at run
  # time (tests/tsan.supp), so the warning is only noise under -Werror.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  # Every test program runs with the suppressions of what the sanitizer
  # cannot see into (Asio's fences, uninstrumented GLib); a report fails the
  # test through the sanitizer's exit code.
  set(NIVOR_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:history_size=4")
endif()
if(NIVOR_SANITIZER_FLAGS)
  # Applied to everything, third-party compilation units included, so that
  # container annotations and vptr checks agree across the program.
  add_compile_options(${NIVOR_SANITIZER_FLAGS})
  add_link_options(${NIVOR_SANITIZER_FLAGS})
endif()

if(NIVOR_FUZZ)
  # Coverage for the libraries a target calls, not only for the target's own file.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
