#pragma once

// Captures the debug log: while it lives, NIVOR_DEBUG_LOG names a temporary
// file of its own; on destruction the variable is unset and the file removed.
// Only one at a time per process (the variable is process-wide).

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace nivor::test_services {

class ScopedDebugLog {
 public:
  explicit ScopedDebugLog(std::string_view stem = "nivor-debug-log")
      : path_(std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(next_number()) + ".log")) {
    clear();
    ::setenv("NIVOR_DEBUG_LOG", path_.c_str(), 1);
  }
  ~ScopedDebugLog() {
    ::unsetenv("NIVOR_DEBUG_LOG");
    clear();
  }
  ScopedDebugLog(const ScopedDebugLog&) = delete;
  ScopedDebugLog& operator=(const ScopedDebugLog&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Everything logged so far (since the last clear()).
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Starts the log afresh.
  void clear() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  static int next_number() {
    static std::atomic<int> n{0};
    return ++n;
  }

  std::filesystem::path path_;
};

}  // namespace nivor::test_services
