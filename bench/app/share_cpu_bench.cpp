// What a running share costs the processor, measured from outside: two
// copies of the built app, the local services and direct QUIC on loopback,
// started as window_latency_bench starts them, and in the same run x11vnc
// serving the same screen work to a client that reads its updates off the
// wire without decoding them. Each process's user and system time is read
// from /proc/<pid>/stat at the start and end of a fixed window.
//   share_cpu_still_cores_sharer/_viewer   nothing changes on A's screen
//   share_cpu_typing_cores_sharer/_viewer  one character drawn on A's screen
//                                          ten times a second, as a terminal
//                                          draws what is typed into it
//   x11vnc_cpu_typing_cores                x11vnc for the same typing on a
//                                          screen of the same size
//   typing_ratio_vs_x11vnc                 the sharer's typing cost over
//                                          x11vnc's
//
//   share_cpu_bench [--cpu_seconds=N] [--app=<another build's nivor>]
//                   [--services=<its nivor-local-services>]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_flags.h"
#include "support/x_window.h"
#include "two_copies.h"
#include "vnc_bench/wire_floor.h"

namespace {

using namespace nivor::app_testing;
using Clock = std::chrono::steady_clock;

// The first picture after the approval.
constexpr std::chrono::milliseconds kFirstPictureWait{30000};
// After the last change, time for refinement to make the picture exact and
// for both sides to go quiet before a still window is measured.
constexpr std::chrono::milliseconds kQuietAfter{3000};
// Typing before a typing window, so that it measures the steady state.
constexpr std::chrono::milliseconds kTypingWarmUp{1000};
constexpr std::chrono::milliseconds kKeyEvery{100};
// x11vnc's port to open, and the client's first connection.
constexpr std::chrono::milliseconds kServerWait{15000};

// A terminal's colours, neither of them a colour of the UI.
constexpr std::uint32_t kPaper = 0x00C0C0, kInk = 0x400040;
constexpr int kCell = 8, kLine = 16, kColumns = 80, kMargin = 32;

// Processor time of a process so far: user and system, all its threads.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are numbers.
  const auto end = all.rfind(')');
  if (end == std::string::npos) throw std::runtime_error("no process " + std::to_string(pid));
  std::istringstream fields(all.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Cores used by each process while `work` runs: processor seconds over
// elapsed seconds.
template <class Work>
std::vector<double> cores_during(const std::vector<pid_t>& pids, Work&& work) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(cpu_seconds(pid));
  const auto t0 = Clock::now();
  work();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> cores;
  for (std::size_t i = 0; i < pids.size(); ++i) cores.push_back((cpu_seconds(pids[i]) - before[i]) / elapsed);
  return cores;
}

// A terminal over a whole display: each key draws a glyph in the cell under
// the cursor and moves the cursor on, one small change per key.
class Typist {
 public:
  explicit Typist(const std::string& display)
      : window_(display, 0, 0, kScreenWidth, kScreenHeight, kPaper) {}

  void type_for(std::chrono::milliseconds span) {
    auto next = Clock::now();
    const auto end = next + span;
    while (next < end) {
      std::this_thread::sleep_until(next);
      key();
      next += kKeyEvery;
    }
  }

 private:
  void key() {
    const int column = typed_ % kColumns;
    const int line = (typed_ / kColumns) % ((kScreenHeight - 2 * kMargin) / kLine);
    const auto x = static_cast<std::int16_t>(kMargin + column * kCell);
    const auto y = static_cast<std::int16_t>(kMargin + line * kLine);
    // A glyph of two strokes that differ from key to key, then the cursor
    // block in the next cell.
    const auto h = static_cast<std::uint16_t>(2 + typed_ % 5);
    std::vector<nivor::testing::TestWindow::Fill> fills{
        {x, y, kCell, kLine, kPaper},
        {static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 3), 2, 10, kInk},
        {static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 3 + h), 6, 2, kInk}};
    if (column + 1 < kColumns) fills.push_back({static_cast<std::int16_t>(x + kCell), y, kCell, kLine, kInk});
    window_.fill(fills);
    ++typed_;
  }

  nivor::testing::TestWindow window_;
  int typed_ = 0;
};

struct Figures {
  double still_sharer = 0, still_viewer = 0;
  double typing_sharer = 0, typing_viewer = 0;
  double typing_x11vnc = 0;
};

void measure_share(Figures& figures, std::chrono::milliseconds window) {
  ScratchDir scratch;
  LocalServices services(scratch.path / "services");
  Copy sharer(scratch.path / "a", services.ca_file());
  Copy viewer(scratch.path / "b", services.ca_file());
  sign_in_by_email(viewer, services, "viewer@example.com", true);
  viewer.click("page-back");
  share_and_join(sharer, viewer);

  Typist typist(sharer.display());
  // The paper whole in B's window: a large region of its colour.
  const bool shown = wait_until(
      [&] { return region_of(grab_screen(viewer.display()), kPaper).count > kScreenWidth * kScreenHeight / 4 / 10; },
      kFirstPictureWait, kSettleStep);
  if (!shown) throw std::runtime_error("B's window does not show A's screen");

  std::this_thread::sleep_for(kQuietAfter);
  const auto still = cores_during({sharer.pid(), viewer.pid()}, [&] { std::this_thread::sleep_for(window); });
  figures.still_sharer = still[0];
  figures.still_viewer = still[1];

  typist.type_for(kTypingWarmUp);
  const auto typing = cores_during({sharer.pid(), viewer.pid()}, [&] { typist.type_for(window); });
  figures.typing_sharer = typing[0];
  figures.typing_viewer = typing[1];
}

void measure_x11vnc(Figures& figures, std::chrono::milliseconds window) {
  namespace ts = nivor::test_services;
  namespace rfb = nivor::bench::rfb;
  ts::Xvfb xvfb(ts::XvfbOptions{kScreenWidth, kScreenHeight});
  Typist typist(xvfb.display());
  const std::uint16_t port = rfb::free_port();
  ts::ChildProcess server({"x11vnc", "-display", xvfb.display(), "-rfbport", std::to_string(port), "-localhost",
                           "-nopw", "-forever", "-shared", "-quiet"});
  const bool listening = wait_until(
      [&] {
        const int fd = rfb::connect_loopback(port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      kServerWait, std::chrono::milliseconds(50));
  if (!listening) throw std::runtime_error("x11vnc did not start");
  rfb::WireFloor client(port);
  typist.type_for(kTypingWarmUp);
  figures.typing_x11vnc = cores_during({server.pid()}, [&] { typist.type_for(window); })[0];
  if (const std::string error = client.stop(); !error.empty()) throw std::runtime_error("wire floor: " + error);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 6;
  nivor::bench::take_flag(argc, argv, "--cpu_seconds", seconds, 1);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--app=", 6) == 0) app_path() = argv[i] + 6;
    if (std::strncmp(argv[i], "--services=", 11) == 0) services_path() = argv[i] + 11;
  }
  const std::chrono::milliseconds window{seconds * 1000};
  Figures f;
  try {
    measure_share(f, window);
    measure_x11vnc(f, window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "share_cpu_bench: %s\n", e.what());
    return 1;
  }
  std::printf("app: %s\n", app_path().c_str());
  std::printf("window_seconds: %d\n", seconds);
  std::printf("share_cpu_still_cores_sharer: %.4f\n", f.still_sharer);
  std::printf("share_cpu_still_cores_viewer: %.4f\n", f.still_viewer);
  std::printf("share_cpu_typing_cores_sharer: %.4f\n", f.typing_sharer);
  std::printf("share_cpu_typing_cores_viewer: %.4f\n", f.typing_viewer);
  std::printf("x11vnc_cpu_typing_cores: %.4f\n", f.typing_x11vnc);
  std::printf("typing_ratio_vs_x11vnc: %.3f\n", f.typing_x11vnc > 0 ? f.typing_sharer / f.typing_x11vnc : 0.0);
  return 0;
}
