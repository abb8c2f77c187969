// What a running share costs the processor, measured from outside: two
// copies of the built app, the local services and direct QUIC on loopback,
// started as window_latency_bench starts them, and in the same run x11vnc
// serving the same screen work to a client that reads its updates off the
// wire without decoding them. Each process's user and system time is read
// from /proc/<pid>/stat at the start and end of a fixed window. The copies
// write no diagnostic log, as a person's copy does not.
//   share_cpu_still_cores_sharer/_viewer   nothing changes on A's screen
//   share_cpu_typing_cores_sharer/_viewer  one character drawn on A's screen
//                                          ten times a second, as a terminal
//                                          draws what is typed into it
//   x11vnc_cpu_typing_cores                x11vnc for the same typing on a
//                                          screen of the same size
//   typing_ratio_vs_x11vnc                 the sharer's typing cost over
//                                          x11vnc's
//   whole_screen_fps_nivor                 pictures B's window shows per
//                                          second while A's whole screen
//                                          changes 60 times a second (each
//                                          picture carries a counter read
//                                          back from B's screen)
//   whole_screen_fps_x11vnc                updates per second x11vnc's client
//                                          receives for the same screen work
//   whole_screen_fps_ratio_vs_x11vnc       the first over the second
//   whole_screen_cores_sharer/_viewer,     what that screen work costs each
//   x11vnc_cpu_whole_screen_cores          side
//
//   share_cpu_bench [--cpu_seconds=N] [--fps_seconds=N]
//                   [--app=<another build's nivor>]
//                   [--services=<its nivor-local-services>]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_flags.h"
#include "share/drawn_counter.h"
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

// The whole screen redrawn at a screen's refresh rate: cells whose colours
// all move on with every picture, and over them a counter that numbers it.
constexpr std::chrono::microseconds kRepaintEvery{16667};
constexpr int kRepaintCell = 40;
// The counter lower than its usual place, clear of the viewer's tools.
constexpr std::int16_t kRepaintCounterDown = 272;
// Repainting before a whole-screen window, so that both sides run at their
// steady pace (x11vnc takes a second or two to leave its naps between polls).
constexpr std::chrono::milliseconds kRepaintWarmUp{3000};

class Repainter {
 public:
  explicit Repainter(const std::string& display) : window_(display, 0, 0, kScreenWidth, kScreenHeight, 0) {
    thread_ = std::thread([this] { run(); });
  }
  ~Repainter() {
    stop_ = true;
    thread_.join();
  }
  Repainter(const Repainter&) = delete;
  Repainter& operator=(const Repainter&) = delete;

 private:
  void run() {
    auto next = Clock::now();
    for (std::uint16_t n = 1; !stop_; ++n) {
      std::this_thread::sleep_until(next);
      next += kRepaintEvery;
      // A late picture is not made up for: the pace stays at most 60.
      if (next < Clock::now()) next = Clock::now();
      draw(n);
    }
  }

  void draw(std::uint16_t n) {
    std::vector<nivor::testing::TestWindow::Fill> fills;
    for (int y = 0; y < kScreenHeight; y += kRepaintCell) {
      for (int x = 0; x < kScreenWidth; x += kRepaintCell) {
        const unsigned cx = static_cast<unsigned>(x / kRepaintCell), cy = static_cast<unsigned>(y / kRepaintCell);
        // Every channel steps on by an odd amount each picture.
        const std::uint32_t rgb = ((cx * 37 + cy * 91 + n * 53u) & 0xFF) << 16 |
                                  ((cx * 11 + cy * 7 + n * 29u) & 0xFF) << 8 | ((cx * 5 + cy * 23 + n * 71u) & 0xFF);
        fills.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), kRepaintCell, kRepaintCell, rgb});
      }
    }
    nivor::bench::add_counter_fills(fills, n, kRepaintCounterDown);
    window_.fill(fills);
  }

  nivor::testing::TestWindow window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads the repainter's counter off a viewer's screen where the shared
// screen shows in `box`, and counts the different pictures seen.
class ShownPictures {
 public:
  ShownPictures(const std::string& display, const Region& box)
      : c_(xcb_connect(display.c_str(), nullptr)), box_(box) {
    if (xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      throw std::runtime_error("no X server at " + display);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~ShownPictures() { xcb_disconnect(c_); }
  ShownPictures(const ShownPictures&) = delete;
  ShownPictures& operator=(const ShownPictures&) = delete;

  // Pictures that showed a new counter value during `span`.
  int count_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    int pictures = 0;
    std::optional<std::uint16_t> last;
    while (Clock::now() < end) {
      if (const auto value = read(); value && value != last) {
        if (last) ++pictures;
        last = value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pictures;
  }

 private:
  // The counter's two rows as B's screen shows them, or none when the
  // rows disagree (a picture caught between two).
  std::optional<std::uint16_t> read() {
    const int width = box_.right - box_.left + 1;
    const double sx = static_cast<double>(width) / kScreenWidth;
    const double sy = static_cast<double>(box_.bottom - box_.top + 1) / kScreenHeight;
    const auto screen_y = [&](int y) { return box_.top + static_cast<int>((y + kRepaintCounterDown) * sy); };
    const int row = screen_y(nivor::bench::kCounterRowY + nivor::bench::kCounterBlock / 2);
    const int complement = screen_y(nivor::bench::kCounterComplementY + nivor::bench::kCounterBlock / 2);
    const auto ask = [&](int y) {
      return xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(box_.left),
                           static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), 1, ~0u);
    };
    // Both asked before either answer is awaited: one round trip.
    const auto first = ask(row), second = ask(complement);
    auto* a = xcb_get_image_reply(c_, first, nullptr);
    auto* b = xcb_get_image_reply(c_, second, nullptr);
    std::optional<std::uint16_t> value;
    const auto length = static_cast<int>(static_cast<std::size_t>(width) * 4);
    if (a && b && xcb_get_image_data_length(a) >= length && xcb_get_image_data_length(b) >= length) {
      const std::uint8_t* top = xcb_get_image_data(a);
      const std::uint8_t* bottom = xcb_get_image_data(b);
      value = nivor::bench::read_counter([&](int x, int y) {
        const auto at = static_cast<std::size_t>(x * sx) * 4 + 1;  // green
        return (y == nivor::bench::kCounterRowY + nivor::bench::kCounterBlock / 2 ? top : bottom)[at] >= 128;
      });
    }
    std::free(a);
    std::free(b);
    return value;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  Region box_;
};

struct Figures {
  double still_sharer = 0, still_viewer = 0;
  double typing_sharer = 0, typing_viewer = 0;
  double typing_x11vnc = 0;
  double fps_nivor = 0, fps_x11vnc = 0;
  double whole_sharer = 0, whole_viewer = 0, whole_x11vnc = 0;
};

void measure_share(Figures& figures, std::chrono::milliseconds window, std::chrono::milliseconds fps_window) {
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
  // Where B's window shows A's screen: the paper fills all of it.
  const Region box = region_of(grab_screen(viewer.display()), kPaper);
  const auto still = cores_during({sharer.pid(), viewer.pid()}, [&] { std::this_thread::sleep_for(window); });
  figures.still_sharer = still[0];
  figures.still_viewer = still[1];

  typist.type_for(kTypingWarmUp);
  const auto typing = cores_during({sharer.pid(), viewer.pid()}, [&] { typist.type_for(window); });
  figures.typing_sharer = typing[0];
  figures.typing_viewer = typing[1];

  ShownPictures shown_pictures(viewer.display(), box);
  Repainter repainter(sharer.display());
  std::this_thread::sleep_for(kRepaintWarmUp);
  int pictures = 0;
  const auto whole = cores_during({sharer.pid(), viewer.pid()}, [&] { pictures = shown_pictures.count_for(fps_window); });
  figures.fps_nivor = pictures * 1000.0 / static_cast<double>(fps_window.count());
  figures.whole_sharer = whole[0];
  figures.whole_viewer = whole[1];
}

void measure_x11vnc(Figures& figures, std::chrono::milliseconds window, std::chrono::milliseconds fps_window) {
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
  {
    Repainter repainter(xvfb.display());
    std::this_thread::sleep_for(kRepaintWarmUp);
    std::uint64_t updates = 0;
    figures.whole_x11vnc = cores_during({server.pid()}, [&] {
      const std::uint64_t before = client.updates();
      std::this_thread::sleep_for(fps_window);
      updates = client.updates() - before;
    })[0];
    figures.fps_x11vnc = static_cast<double>(updates) * 1000.0 / static_cast<double>(fps_window.count());
  }
  if (const std::string error = client.stop(); !error.empty()) throw std::runtime_error("wire floor: " + error);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 6;
  nivor::bench::take_flag(argc, argv, "--cpu_seconds", seconds, 1);
  int fps_seconds = seconds;
  nivor::bench::take_flag(argc, argv, "--fps_seconds", fps_seconds, 1);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--app=", 6) == 0) app_path() = argv[i] + 6;
    if (std::strncmp(argv[i], "--services=", 11) == 0) services_path() = argv[i] + 11;
  }
  diagnostic_logs() = false;
  const std::chrono::milliseconds window{seconds * 1000};
  const std::chrono::milliseconds fps_window{fps_seconds * 1000};
  Figures f;
  try {
    measure_share(f, window, fps_window);
    measure_x11vnc(f, window, fps_window);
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
  std::printf("fps_window_seconds: %d\n", fps_seconds);
  std::printf("whole_screen_fps_nivor: %.2f\n", f.fps_nivor);
  std::printf("whole_screen_fps_x11vnc: %.2f\n", f.fps_x11vnc);
  std::printf("whole_screen_fps_ratio_vs_x11vnc: %.3f\n", f.fps_x11vnc > 0 ? f.fps_nivor / f.fps_x11vnc : 0.0);
  std::printf("whole_screen_cores_sharer: %.4f\n", f.whole_sharer);
  std::printf("whole_screen_cores_viewer: %.4f\n", f.whole_viewer);
  std::printf("x11vnc_cpu_whole_screen_cores: %.4f\n", f.whole_x11vnc);
  return 0;
}
