#pragma once

// Flags of our own in front of Google Benchmark's: `--name=<n>` is taken out
// of argv, so Benchmark never sees it.

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace nivor::bench {

// Takes `<name>=<n>` out of argv into `value` (at least `least`).
inline void take_flag(int& argc, char** argv, const char* name, int& value, int least = 1) {
  const std::size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
      value = std::max(least, std::atoi(argv[i] + length + 1));
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      return;
    }
  }
}

}  // namespace nivor::bench
