// The VNC session against real servers: TigerVNC's Xvnc and x11vnc on a
// private Xvfb, checked from their side with xdotool, xclip and xrandr.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/video.h"
#include "nivor/host/x11.h"
#include "nivor/test_services/debug_log.h"
#include "nivor/test_services/xvfb.h"
#include "vnc_runtime.h"

namespace nivor::bridge::api::vnc {
namespace {

using namespace std::chrono_literals;
using test_services::run_on_display;

// Starts a server as a child process, opens a client session to it through the runtime, and
// compares what each side reports. Server, session and X tools all work asynchronously, so the
// test bodies poll with a deadline rather than expect an instant effect. The picture check rests
// on one formula, used both to paint the remote root window and to judge the pixels received. The
// picture on show is shared by the whole process, so the fixture clears it before each test.
constexpr auto kWait = 60s;

// Gives up by returning false, so the caller decides whether that is fatal. The deadline is
// checked between calls: a predicate that runs an external program can overrun it by the length of
// one call.
template <class F>
bool eventually(F f, std::chrono::seconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
// lets the server started next bind that number.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

using test_services::ChildProcess;

// TigerVNC's Xvnc on a free display and a free port.
class Xvnc {
 public:
  // The security arguments go last and replace the default as a whole, so a caller that wants a
  // password passes the complete set.
  explicit Xvnc(std::vector<std::string> security = {"-SecurityTypes", "None"}) : port_(free_port()) {
    std::vector<std::string> args = {"Xvnc", "-rfbport", std::to_string(port_), "-localhost", "-geometry", "640x480",
                                     "-depth", "24", "-AlwaysShared", "-nolisten", "tcp"};
    args.insert(args.end(), security.begin(), security.end());
    auto server = test_services::start_x_server(std::move(args));
    child_ = std::move(server.process);
    display_ = std::move(server.display);
    // The RFB port opens after the display; wait until it takes connections.
    eventually([&] {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      // The error_code overload turns a refused connection into another try instead of an
      // exception. The probe socket closes when the lambda returns, so no extra client stays
      // connected.
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
      return !ec;
    }, 20s);
  }

  const std::string& display() const { return display_; }
  std::uint16_t port() const { return port_; }
  void kill() { child_->kill(); }

 private:
  std::uint16_t port_;
  std::string display_;
  std::unique_ptr<ChildProcess> child_;
};

using testing::Runtime;

// A 16 × 16 bitmap the root window is tiled with: red where a bit is set,
// blue elsewhere.
constexpr int kTile = 16;
// Modulo 5 the sum equals 2(x - y), so red forms diagonal stripes where x and y leave the same
// remainder: (6, 1) gives 45 and is red, (1, 0) gives 7 and is blue. A picture shifted sideways by
// one pixel therefore no longer matches.
bool tile_bit(int x, int y) { return ((x * 7 + y * 3) % 5 == 0) || (x == y); }

// The process id in the name keeps test processes running side by side from overwriting each
// other's file.
std::string write_bitmap() {
  const auto path = std::filesystem::temp_directory_path() / ("nivor-vnc-tile-" + std::to_string(getpid()) + ".xbm");
  std::ofstream out(path);
  out << "#define t_width 16\n#define t_height 16\nstatic unsigned char t_bits[] = {\n";
  for (int y = 0; y < kTile; ++y) {
    for (int byte = 0; byte < 2; ++byte) {
      // Each row is two bytes. Row 0 has bits set at x = 0, 5, 10 and 15, which gives 0x21 and
      // then 0x84.
      unsigned v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (tile_bit(byte * 8 + bit, y)) v |= 1u << bit;  // XBM: least significant bit first
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", v);
      // The sum binds tighter than the conditional, so a comma precedes each byte except the very
      // first, where y and byte are both 0.
      out << (y + byte ? ", " : "") << hex;
    }
  }
  out << " };\n";
  return path;
}

void paint_root(const std::string& display) {
  const std::string bitmap = write_bitmap();
  // Set bits take the foreground colour and clear bits the background, which has to agree with the
  // colours mismatches() expects.
  run_on_display(display, {"xsetroot", "-bitmap", bitmap, "-fg", "#ff0000", "-bg", "#0000ff"});
  std::filesystem::remove(bitmap);
}

// Pixels of the picture that differ from the painted root.
std::size_t mismatches(const viewer::Picture& picture) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Pixels are four bytes each, in rows without padding: (1, 2) in a picture 640 wide starts
      // at (2 × 640 + 1) × 4 = 5124. Widening y first keeps the product out of 32-bit arithmetic.
      const std::uint8_t* p = picture.pixels.data() + (std::size_t{y} * picture.width + x) * 4;
      const bool red = tile_bit(static_cast<int>(x % kTile), static_cast<int>(y % kTile));
      const std::uint8_t want[4] = {static_cast<std::uint8_t>(red ? 255 : 0), 0, static_cast<std::uint8_t>(red ? 0 : 255), 255};
      if (std::memcmp(p, want, 4) != 0) ++wrong;
    }
  }
  return wrong;
}

// No picture yet counts as "not shown", which lets callers poll this. The size test matters on its
// own: an empty picture has no mismatching pixels.
bool shows_painted_root(std::uint32_t width, std::uint32_t height) {
  const auto picture = video::picture_on_show();
  return picture && picture->width == width && picture->height == height && mismatches(*picture) == 0;
}

StartParams local(std::uint16_t port) { return {"127.0.0.1", port, std::nullopt, std::nullopt, false}; }

class VncE2e : public ::testing::Test {
 protected:
  // Without this, a picture left by an earlier test could satisfy shows_painted_root before the
  // new session has drawn anything.
  void SetUp() override { video::reset_for_test(); }
  // Outlives the runtime: a session may log until it has ended.
  test_services::ScopedDebugLog log_{"nivor-vnc-log"};
  Runtime runtime;
};

TEST_F(VncE2e, XvncWithoutSignIn) {
  Xvnc server;
  test_services::Xvfb here({320, 240});
  paint_root(server.display());

  StartOptions options;
  // The session's clipboard is opened on a display of its own. On the server's display, text would
  // be found there without ever crossing the connection.
  auto clipboard = host::x11::open_clipboard(here.display());
  ASSERT_TRUE(clipboard) << clipboard.error().text();
  options.clipboard = std::shared_ptr<ClipboardAccess>(std::move(*clipboard));
  auto started = runtime.start(local(server.port()), options);
  ASSERT_TRUE(started) << static_cast<int>(started.error());
  auto handle = *started;
  EXPECT_TRUE(eventually([] { return shows_painted_root(640, 480); }));
  EXPECT_GE(handle->updates_shown(), 1u);

  // Pointer: 0.25 × 639 and 0.75 × 479, halves away from zero.
  handle->send_pointer(0.25f, 0.75f, 0);
  EXPECT_TRUE(eventually([&] {
    // 159.75 rounds to 160 and 359.25 to 359. The trailing space in the prefix stops a longer y,
    // such as 3590, from matching.
    return run_on_display(server.display(), {"xdotool", "getmouselocation"}).starts_with("x:160 y:359 ");
  })) << run_on_display(server.display(), {"xdotool", "getmouselocation"});

  // Clipboard from here to the server and back (Latin-1 text: the server
  // sends its clipboard as Latin-1).
  run_on_display(here.display(), {"xclip", "-selection", "clipboard", "-i"}, "from here \xC3\xA9");
  EXPECT_TRUE(eventually([&] {
    // An exception from the tool counts as "not there yet", so the poll goes on until the text
    // arrives or time runs out.
    try {
      return run_on_display(server.display(), {"xclip", "-selection", "clipboard", "-o"}) == "from here \xC3\xA9";
    } catch (const std::exception&) {
      return false;
    }
  }));
  // The text differs from the one sent the other way, so a leftover of the first transfer cannot
  // pass for the second.
  run_on_display(server.display(), {"xclip", "-selection", "clipboard", "-i"}, "from there \xC3\xA9");
  EXPECT_TRUE(eventually([&] {
    try {
      return run_on_display(here.display(), {"xclip", "-selection", "clipboard", "-o"}) == "from there \xC3\xA9";
    } catch (const std::exception&) {
      return false;
    }
  }));

  // A resize: a new first picture of the new size is waited for.
  run_on_display(server.display(), {"xrandr", "--fb", "800x600"});
  // The old picture was already complete, so "not waiting" alone would hold before the resize is
  // noticed; the new width rules that out.
  EXPECT_TRUE(eventually([&] { return handle->screen_width() == 800 && !handle->waiting_for_picture(); }));
  EXPECT_TRUE(eventually([] { return shows_painted_root(800, 600); }));
  const std::string lines = log_.text();
  // This wording is logged for a picture drawn in full. One put up at the deadline is logged as
  // "shown before complete" and would not match.
  EXPECT_NE(lines.find("vnc first picture complete: 640x480"), std::string::npos) << lines;
  EXPECT_NE(lines.find("vnc first picture complete: 800x600"), std::string::npos) << lines;

  handle->stop();
  EXPECT_TRUE(runtime.wait_end(handle->shared()));
}

TEST_F(VncE2e, KillingTheServerEndsWithNetwork) {
  Xvnc server;
  auto started = runtime.start(local(server.port()));
  ASSERT_TRUE(started);
  // A first update proves the handshake is over, so the kill hits a running session and not the
  // start.
  EXPECT_TRUE(eventually([&] { return (*started)->updates_shown() >= 1; }));
  server.kill();
  EXPECT_EQ(runtime.wait_end((*started)->shared()), std::unexpected(VncFailure::network));
}

TEST_F(VncE2e, XvncWithVncAuthentication) {
  const auto file = std::filesystem::temp_directory_path() / ("nivor-vnc-passwd-" + std::to_string(getpid()));
  {
    // With -f the tool is a filter: the plain password goes in on standard input and the form the
    // server reads comes out.
    const std::string obfuscated = run_on_display(":0", {"vncpasswd", "-f"}, "right-pw\n");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server is pointed at it.
    std::ofstream(file, std::ios::binary) << obfuscated;
  }
  Xvnc server({"-SecurityTypes", "VncAuth", "-rfbauth", file.string()});
  auto params = local(server.port());
  // Each start opens a connection of its own to the same server, and a failed one yields no handle
  // to stop.
  EXPECT_EQ(runtime.start(params), std::unexpected(VncFailure::password_required));
  params.password = "wrong-pw";
  EXPECT_EQ(runtime.start(params), std::unexpected(VncFailure::sign_in_refused));
  params.password = "right-pw";
  auto started = runtime.start(params);
  ASSERT_TRUE(started);
  EXPECT_TRUE(eventually([&] { return (*started)->updates_shown() >= 1; }));
  (*started)->stop();
  EXPECT_TRUE(runtime.wait_end((*started)->shared()));
  std::filesystem::remove(file);
}

TEST_F(VncE2e, X11vncOnXvfb) {
  test_services::Xvfb screen({640, 480});
  paint_root(screen.display());
  const std::uint16_t port = free_port();
  // Declared after the screen, so it is destroyed before the display it serves. With -forever it
  // keeps listening after a client has left.
  ChildProcess x11vnc({"x11vnc", "-display", screen.display(), "-rfbport", std::to_string(port), "-localhost", "-nopw",
                "-forever", "-shared", "-quiet"});
  std::expected<std::shared_ptr<VncHandle>, VncFailure> started = std::unexpected(VncFailure::could_not_connect);
  ASSERT_TRUE(eventually([&] {
    started = runtime.start(local(port));
    // Retries only while nothing accepts the connection, which is expected until x11vnc listens.
    // Any other failure ends the wait at once and is printed by the assertion below.
    return started.has_value() || started.error() != VncFailure::could_not_connect;
  }));
  ASSERT_TRUE(started) << static_cast<int>(started.error());
  EXPECT_TRUE(eventually([] { return shows_painted_root(640, 480); }));
  (*started)->send_pointer(0.5f, 0.5f, 0);
  EXPECT_TRUE(eventually([&] {
    // 0.5 × 639 = 319.5 and 0.5 × 479 = 239.5 both round up, giving 320 and 240.
    return run_on_display(screen.display(), {"xdotool", "getmouselocation"}).starts_with("x:320 y:240 ");
  }));
  (*started)->stop();
  EXPECT_TRUE(runtime.wait_end((*started)->shared()));
}

}  // namespace
}  // namespace nivor::bridge::api::vnc
