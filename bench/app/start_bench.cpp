// The application's start and idle cost, measured from outside on a private
// Xvfb with a fresh profile:
//   cold_start_to_first_frame_ms  from spawning `nivor` to its window's first
//                                 frame (its "first frame" log line)
//   idle_rss_mb                   resident memory once idle
//   idle_wakeups_per_s            context switches of all its threads while
//                                 idle, per second
//
//   start_bench [--app=<path of nivor>] [--idle_seconds=N]
// Compass: first frame <= 400 ms, idle RSS <= 150 MB, wake-ups <= 2 per second.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_flags.h"
#include "nivor/test_services/xvfb.h"

// Spawns the program on a private X display with a throwaway profile and times it up to the text
// "first frame" on its standard error, which arrives over a pipe. After a short settling pause it
// reads resident memory from /proc, then sums the context switches of the threads before and after
// an idle window. The difference over the window's length is the wake-up rate. The figures are
// printed before the program is asked to quit and its profile is deleted.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstFrameLimit = std::chrono::seconds(60);
// Keeps work that trails the first frame out of both the memory figure and the idle window.
constexpr auto kSettle = std::chrono::seconds(2);

// The first `name=value` wins and is taken out of argv, with argc lowered to match. A bare name
// without '=' is passed over, and `name=` yields an empty string, not the fallback.
std::string take_text_flag(int& argc, char** argv, const char* name, std::string fallback) {
  const std::size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
      std::string value = argv[i] + length + 1;
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      return value;
    }
  }
  return fallback;
}

// The named field of /proc/<pid>/task/<tid>/status or /proc/<pid>/status.
long status_field(const fs::path& status, const std::string& name) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The match must start the line, or "voluntary_ctxt_switches" would also be found inside
    // "nonvoluntary_ctxt_switches". atol skips the padding and stops at the unit, so "VmRSS:
    // 153600 kB" gives 153600. A missing file or field gives 0.
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return 0;
}

// The counters in a status file cover a single thread, so the sum walks the task directory. If
// that directory cannot be opened, the result is 0.
long context_switches(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    total += status_field(task.path() / "status", "voluntary_ctxt_switches");
    total += status_field(task.path() / "status", "nonvoluntary_ctxt_switches");
  }
  return total;
}

fs::path fresh_profile() {
  std::string pattern = (fs::temp_directory_path() / "nivor-start-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fs::path dir = buffer.data();
  fs::create_directories(dir / "runtime");
  // A runtime directory must be open to its owner alone; create_directories leaves the mode to the
  // umask.
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 10;
  nivor::bench::take_flag(argc, argv, "--idle_seconds", idle_seconds);
  const std::string app = take_text_flag(argc, argv, "--app", NIVOR_APP_PATH);

  nivor::test_services::Xvfb xvfb({.width = 1280, .height = 800});
  const fs::path profile = fresh_profile();

  // This environment without what would tie the copy to the caller's
  // display, profile or bus.
  auto dropped = [](const std::string& entry) {
    for (const char* prefix : {"DISPLAY=", "XDG_", "NIVOR_", "QT_QPA_PLATFORM=", "DBUS_SESSION_BUS_ADDRESS="}) {
      if (entry.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + xvfb.display());
  env.push_back("XDG_RUNTIME_DIR=" + (profile / "runtime").string());
  env.push_back("XDG_CONFIG_HOME=" + (profile / "config").string());
  env.push_back("XDG_DATA_HOME=" + (profile / "data").string());
  env.push_back("QT_QPA_PLATFORM=xcb");
  // These pointers lead into the strings of `env`, which must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2];
  // Close-on-exec keeps both pipe ends out of the program, except for the copy that dup2 places on
  // descriptor 2.
  if (pipe2(err, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = app;
  char* child_argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const auto started = Clock::now();
  if (posix_spawn(&pid, app.c_str(), &actions, nullptr, child_argv, envp.data()) != 0) {
    std::cerr << "start_bench: cannot start " << app << "\n";
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read reports end of file once the program's side is gone,
  // and the loop below can stop early.
  close(err[1]);

  // Its log until the first frame.
  std::string log;
  bool framed = false;
  while (!framed && Clock::now() - started < kFirstFrameLimit) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    log.append(buffer, static_cast<std::size_t>(n));
    // The whole log is searched because the phrase may be split between two reads.
    framed = log.find("first frame") != std::string::npos;
  }
  const auto first_frame = Clock::now() - started;
  int status = 0;
  if (!framed) {
    std::cerr << "start_bench: no first frame; the program said:\n" << log;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 1;
  }

  std::this_thread::sleep_for(kSettle);
  const long rss_kb = status_field(fs::path("/proc") / std::to_string(pid) / "status", "VmRSS");
  const long before = context_switches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long after = context_switches(pid);

  std::printf("cold_start_to_first_frame_ms: %.1f\n",
              std::chrono::duration<double, std::milli>(first_frame).count());
  std::printf("idle_rss_mb: %.1f\n", static_cast<double>(rss_kb) / 1024.0);
  // For example, 400 switches before and 420 after a 10-second window give 2.00.
  std::printf("idle_wakeups_per_s: %.2f\n", static_cast<double>(after - before) / idle_seconds);
  std::fflush(stdout);

  kill(pid, SIGTERM);
  // Up to 50 waits of 100 ms, about five seconds, for a normal exit. Once waitpid has reaped the
  // program, the call after the loop returns -1 rather than 0, so SIGKILL goes only to a program
  // still running.
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Held open until the program has ended, so that its late log writes do not meet a closed pipe.
  close(err[0]);
  std::error_code ec;
  fs::remove_all(profile, ec);
  return 0;
}
