#pragma once

// An invariant a fuzz target checks on every input: a broken one aborts, so
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace nivor::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace nivor::fuzz

#define CHECK(condition)                               \
  do {                                                 \
    if (!(condition)) ::nivor::fuzz::broken(#condition); \
  } while (0)
