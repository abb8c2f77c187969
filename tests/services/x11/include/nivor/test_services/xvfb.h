#pragma once
// A private Xvfb for one test or benchmark: started on a free display number
// (Xvfb picks it and reports it through -displayfd), stopped on destruction.
// Each ctest process gets its own server, so X11 tests can run in parallel.

#include <sys/types.h>

#include <string>
#include <vector>

namespace nivor::test_services {

struct XvfbOptions {
  int width = 1920;
  int height = 1080;
  int depth = 24;
  // Further server arguments, e.g. {"+extension", "RANDR"}.
  std::vector<std::string> extra_args;
};

class Xvfb {
 public:
  // Throws std::runtime_error when the server cannot be started or does not
  // report its display within ten seconds.
  explicit Xvfb(XvfbOptions options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY or xcb_connect.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Ends the server at once (SIGKILL) and reaps it: what a test needs to see
  // a client notice the server's death. Safe to call twice.
  void kill();

 private:
  std::string display_;
  pid_t pid_ = -1;
};

// Runs argv (argv[0] found on PATH) with DISPLAY set to `display`, feeding
// `input` to its standard input, and returns its standard output. Throws
// std::runtime_error when it cannot start, exits non-zero or runs longer than
// `timeout_ms`.
std::string run_on_display(const std::string& display, const std::vector<std::string>& argv,
                           const std::string& input = {}, int timeout_ms = 10'000);

}  // namespace nivor::test_services
