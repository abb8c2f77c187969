#pragma once
// A private Xvfb for one test or benchmark: started on a free display number
// (Xvfb picks it and reports it through -displayfd), stopped on destruction.
// Each ctest process gets its own server, so X11 tests can run in parallel.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace nivor::test_services {

// A program of the test's (argv[0] found on PATH) with /dev/null for its
// standard input and output, and for its standard error too unless
// NIVOR_TEST_VERBOSE is set. `env` entries ("NAME=value") are added to its
// environment; `keep_fd` stays open in it. Ended when dropped: SIGTERM, then
// SIGKILL if it has not exited within two seconds.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {}, int keep_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Ends it at once (SIGKILL) and reaps it. Safe to call twice.
  void kill();

 private:
  pid_t pid_ = -1;
};

// An X server (Xvfb, Xvnc) started with `argv` plus -displayfd, and the
// display it reported (":N"). Throws std::runtime_error when it does not
// report one within ten seconds.
struct XServer {
  std::unique_ptr<ChildProcess> process;
  std::string display;
};
XServer start_x_server(std::vector<std::string> argv);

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

  // ":N", for DISPLAY or xcb_connect.
  const std::string& display() const { return server_.display; }
  pid_t pid() const { return server_.process->pid(); }

  // Ends the server at once (SIGKILL) and reaps it: what a test needs to see
  // a client notice the server's death. The display number stays taken
  // until this object is dropped, so that no other test's server answers
  // on it meanwhile; holds_dead_display() says whether that worked (another
  // server may have started on it in the instant between). Safe to call
  // twice.
  void kill();
  bool holds_dead_display() const { return held_ != nullptr; }

 private:
  XServer server_;
  std::shared_ptr<const int> held_;  // a socket bound to the dead display's name
};

// Runs argv (argv[0] found on PATH) with DISPLAY set to `display`, feeding
// `input` to its standard input, and returns its standard output. Throws
// std::runtime_error when it cannot start, exits non-zero or runs longer than
// `timeout_ms`.
std::string run_on_display(const std::string& display, const std::vector<std::string>& argv,
                           const std::string& input = {}, int timeout_ms = 10'000);

}  // namespace nivor::test_services
