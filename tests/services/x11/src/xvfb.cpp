/*
 * Runs the helper programs of the X11 tests and makes sure they end. An X server is started as a
 * ChildProcess that inherits the write end of a pipe and reports its display number there; Xvfb
 * keeps that process and can hold the number after killing it. Clients take a separate path, with
 * pipes on standard input and output and one loop that feeds, reads and watches them. Both paths
 * build arguments and environment before fork, and they open their pipes close-on-exec so that
 * unrelated children do not keep them open.
 */
#include "nivor/test_services/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace nivor::test_services {
namespace {

constexpr int kStartTimeoutMs = 10'000;
constexpr int kStopTimeoutMs = 2'000;

// Reads errno, so it must be called straight after the failing call.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The result points into the strings of `args`, which must stay alive and unchanged until exec.
// The null at the end is how exec finds the end of the list.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// The child's environment, this process's with `env` ("NAME=value") put
// over it. Made before fork: after it only async-signal-safe calls are
// allowed, and other threads may hold the allocator's or environment's lock.
std::vector<std::string> child_environment(const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Whole names are compared: "DISPLAY=:7" in `env` drops an inherited "DISPLAY=:0" but leaves
    // "DISPLAY_X=1" alone. Dropping the old entry avoids having two with one name.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
      return std::string_view(mine).substr(0, mine.find('=')) == name;
    });
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  return environment;
}

// Never negative, because poll takes a negative timeout as waiting for ever.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Blocks until the child is gone, so it is called only after SIGKILL. A wait interrupted by a
// signal is repeated; any other error ends it.
void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv_in, std::vector<std::string> env, int keep_fd) {
  auto argv = c_args(argv_in);
  const bool verbose = std::getenv("NIVOR_TEST_VERBOSE") != nullptr;
  std::vector<std::string> environment = child_environment(env);
  auto envp = c_args(environment);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Clears close-on-exec in the child alone, so the descriptor survives this exec while other
    // children started at the same time still lose theirs.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      if (!verbose) dup2(null, STDERR_FILENO);
    }
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the constructor has succeeded by then, so the failure shows only as the child
    // ending.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  // Zero means still running. A reaped child or an error ends the loop, so SIGKILL is used only
  // after the two seconds are over.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (remaining_ms(deadline) == 0) {
      kill();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

void ChildProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
    // Makes a second call do nothing and keeps a reused process number from being signalled.
    // Xvfb::kill also reads it as "not running".
    pid_ = -1;
  }
}

XServer start_x_server(std::vector<std::string> argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  const std::string name = argv.front();
  // The descriptor has the same number in the child after fork: if it is 5, the command becomes
  // "Xvfb -displayfd 5 ...".
  argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  XServer server;
  try {
    server.process = std::make_unique<ChildProcess>(std::move(argv), std::vector<std::string>{}, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // With the parent's copy closed, a server that dies early causes end of file on the pipe, and
  // the loop stops at once instead of waiting out the timeout.
  close(fds[1]);

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    char buf[32];
    ssize_t n = ready > 0 ? read(fds[0], buf, sizeof buf) : 0;
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    // The number may arrive in pieces, such as "1" and then "2\n"; the newline marks it complete.
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    server.process->kill();
    throw std::runtime_error(name + " did not report a display");
  }
  server.display = ":" + number;
  return server;
}

Xvfb::Xvfb(XvfbOptions options)
    : server_(start_x_server([&] {
        // With the defaults the screen argument is "1920x1080x24". -noreset keeps the server from
        // resetting itself when its last client disconnects, which happens between short client
        // runs.
        std::vector<std::string> args{"Xvfb", "-screen", "0",
                                      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                          std::to_string(options.depth),
                                      "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        return args;
      }())) {}

void Xvfb::kill() {
  // Read before the kill, which sets the pid to -1. A second call therefore finds nothing running
  // and leaves the held name as it is.
  const bool was_running = server_.process->pid() > 0;
  server_.process->kill();
  if (!was_running || held_) return;
  // Servers started with -displayfd take the first number whose abstract
  // socket name is free. Bound here and never listened on, the name keeps
  // them off this number, and a client connecting to it is refused at once
  // (as it is on the socket file the killed server left behind).
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string name = "/tmp/.X11-unix/X" + display().substr(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The zero byte before the name makes the address abstract. Every byte within the length belongs
  // to such a name, so for display ":7" it covers that zero and "/tmp/.X11-unix/X7" exactly,
  // without padding.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return;
  }
  held_ = std::shared_ptr<const int>(new int(fd), [](const int* held) {
    close(*held);
    delete held;
  });
}

std::string run_on_display(const std::string& display, const std::vector<std::string>& argv_in,
                           const std::string& input, int timeout_ms) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  auto args = argv_in;
  auto argv = c_args(args);
  std::vector<std::string> environment = child_environment({"DISPLAY=" + display});
  auto envp = c_args(environment);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Neither pipe may block the loop below: the program could be waiting for its output to be read
  // while the parent waits to write its input.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);

  std::string output;
  size_t written = 0;
  int stdin_fd = in[1];
  if (input.empty()) {
    close(stdin_fd);
    stdin_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  bool exited = false;
  // Reads all there is now. True means end of file; false means nothing more for the moment, or an
  // error.
  auto drain = [&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) return n == 0;
      output.append(buf, static_cast<size_t>(n));
    }
  };
  // Wait for the program itself, not for end of output: programs such as
  // xclip leave a child behind that keeps the pipe open.
  while (!exited) {
    pollfd p[2] = {{out[0], POLLIN, 0}, {stdin_fd, POLLOUT, 0}};
    // The 10 ms limit makes the loop return regularly to the exit and deadline checks even when no
    // pipe is active.
    poll(p, stdin_fd >= 0 ? 2 : 1, 10);
    drain();
    if (stdin_fd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(stdin_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(stdin_fd);
        stdin_fd = -1;
      }
    }
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) exited = true;
    if (!exited && remaining_ms(deadline) == 0) {
      ::kill(pid, SIGKILL);
      reap(pid);
      if (stdin_fd >= 0) close(stdin_fd);
      close(out[0]);
      throw std::runtime_error(argv_in.front() + " ran too long");
    }
  }
  // A little more time for output still in flight after the exit.
  for (int i = 0; i < 5 && !drain(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (stdin_fd >= 0) close(stdin_fd);
  close(out[0]);
  // Also catches a program that could not be executed, which exits with 127, and one ended by a
  // signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv_in.front() + " failed");
  }
  return output;
}

}  // namespace nivor::test_services
