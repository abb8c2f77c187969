// Full-screen updates per second received and decoded from TigerVNC's Xvnc
// while its whole screen changes without pause, against the wire floor: a
// client written here that reads each update off the socket without decoding
// it and asks for the next one as soon as the last byte is in. The floor is
// the rate the server can deliver, so the ratio shows how close our decoding
// client comes to it.
//
// Both clients reach the server through the same kind of relay, which follows
// the server's messages and counts the FramebufferUpdates sent in full. The
// relay gives both the pixel format and encodings our client asks for (ZRLE,
// CopyRect, Raw, Cursor, DesktopSize), so the server does the same work for
// both and both ask for each update in turn. The clients take turns in short
// windows while the machine's load changes. Our client runs the whole
// session (decode, first picture, picture store).
//
// A ZRLE decoding benchmark of a fixed screen comes first, against a plain
// inflate of the same bytes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../bench_flags.h"
#include "nivor/bridge/api/vnc/session.h"
#include "nivor/bridge/video.h"
#include "nivor/protocol_vnc/zrle.h"
#include "nivor/test_services/xvfb.h"
#include "wire_floor.h"

namespace {

using namespace std::chrono_literals;

int g_seconds = 8;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// ---- ZRLE decoding of one fixed screen

// One screen of 64 × 64 tiles in ZRLE: a mix of solid, palette-RLE and raw
// tiles, deflated as one sync-flushed block.
struct ZrleScreen {
  nivor::Bytes inflated;
  nivor::Bytes compressed;
};

ZrleScreen make_screen() {
  ZrleScreen s;
  for (int ty = 0; ty < kHeight; ty += 64) {
    for (int tx = 0; tx < kWidth; tx += 64) {
      const int w = std::min(64, kWidth - tx), h = std::min(64, kHeight - ty);
      const int kind = (tx / 64 + ty / 64) % 3;
      if (kind == 0) {
        s.inflated.insert(s.inflated.end(), {1, static_cast<std::uint8_t>(tx), static_cast<std::uint8_t>(ty), 9});
      } else if (kind == 1) {
        s.inflated.insert(s.inflated.end(), {128 + 3, 10, 20, 30, 200, 210, 220, 250, 250, 250});
        int left = w * h;
        for (int i = 0; left > 0; ++i) {
          const int run = std::min(left, 1 + (i * 37) % 90);
          s.inflated.push_back(static_cast<std::uint8_t>(0x80 | (i % 3)));
          int rest = run - 1;
          while (rest >= 255) s.inflated.push_back(255), rest -= 255;
          s.inflated.push_back(static_cast<std::uint8_t>(rest));
          left -= run;
        }
      } else {
        s.inflated.push_back(0);
        for (int i = 0; i < w * h; ++i) {
          s.inflated.insert(s.inflated.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 4),
                                               static_cast<std::uint8_t>(tx + ty)});
        }
      }
    }
  }
  z_stream z{};
  deflateInit(&z, 6);
  s.compressed.resize(deflateBound(&z, s.inflated.size()) + 64);
  z.next_in = s.inflated.data();
  z.avail_in = static_cast<uInt>(s.inflated.size());
  z.next_out = s.compressed.data();
  z.avail_out = static_cast<uInt>(s.compressed.size());
  deflate(&z, Z_SYNC_FLUSH);
  s.compressed.resize(s.compressed.size() - z.avail_out);
  deflateEnd(&z);
  return s;
}

// Each iteration decodes the screen with a fresh stream (the payload begins
// a stream).
void BM_ZrleDecodeScreen(benchmark::State& state) {
  const ZrleScreen screen = make_screen();
  auto fb = nivor::protocol_vnc::Framebuffer::zeroed(kWidth, kHeight);
  for (auto _ : state) {
    nivor::protocol_vnc::zrle::Zrle zrle;
    if (!zrle.decode(screen.compressed, {0, 0, kWidth, kHeight}, fb)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(fb.pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZrleDecodeScreen)->Unit(benchmark::kMillisecond);

// The floor: inflating the same bytes alone.
void BM_InflateScreen(benchmark::State& state) {
  const ZrleScreen screen = make_screen();
  nivor::Bytes out(screen.inflated.size() + 1024);
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(screen.compressed.data());
    z.avail_in = static_cast<uInt>(screen.compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InflateScreen)->Unit(benchmark::kMillisecond);

// ---- Processes

using nivor::test_services::start_x_server;
using namespace nivor::bench::rfb;

// ---- The counting relay

// Relays one client to the server. Counts the client's update requests and
// replaces its SetPixelFormat and SetEncodings with ours. The client must sign in with None
// (3.8: 12 + 1 + 1 bytes before the first message).
class Relay {
 public:
  explicit Relay(std::uint16_t server_port) : server_port_(server_port) { listener_ = listen_loopback(port_); }
  ~Relay() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    for (const int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (const int fd : fds_) close(fd);
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t requests() const { return requests_.load(); }
  // FramebufferUpdates the server has sent in full.
  std::uint64_t updates() const { return counter_.updates(); }

  void accept_one() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20'000) <= 0) throw std::runtime_error("no client came to the relay");
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connect_loopback(server_port_);
    if (client < 0 || server < 0) throw std::runtime_error("relay cannot connect");
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fds_ = {client, server};
    threads_.emplace_back([=, this] { from_server(server, client); });
    threads_.emplace_back([=, this] { from_client(client, server); });
  }

 private:
  void from_server(int from, int to) {
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(n))) break;
      counter_.feed(buffer.data(), static_cast<std::size_t>(n));
    }
    shutdown(to, SHUT_WR);
  }

  void from_client(int client, int server) {
    // Version, security type, ClientInit: each waits for the server's turn.
    for (const std::size_t part : {12, 1, 1}) {
      std::uint8_t head[12];
      if (!recv_all(client, head, part) || !send_all(server, head, part)) return;
    }
    std::vector<std::uint8_t> m(1 << 16);
    while (!stopping_) {
      if (!recv_all(client, m.data(), 1)) break;
      std::size_t rest = 0;
      switch (m[0]) {
        case 0: {
          // The same pixel format as ours, so the server does the same work
          // for both clients.
          std::uint8_t format[20];
          if (!recv_all(client, format + 1, 19)) return;
          if (!send_all(server, kOurPixelFormat, sizeof kOurPixelFormat)) return;
          continue;
        }
        case 3: rest = 9; break;
        case 4: rest = 7; break;
        case 5: rest = 5; break;
        case 2: {
          if (!recv_all(client, m.data() + 1, 3)) return;
          const std::size_t count = m[2] << 8 | m[3];
          std::vector<std::uint8_t> skip(count * 4);
          if (!recv_all(client, skip.data(), skip.size())) return;
          if (!send_all(server, kOurEncodings, sizeof kOurEncodings)) return;
          continue;
        }
        case 6: {
          if (!recv_all(client, m.data() + 1, 7)) return;
          const std::size_t length = static_cast<std::size_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7];
          std::vector<std::uint8_t> text(length);
          if (!recv_all(client, text.data(), length) || !send_all(server, m.data(), 8) ||
              !send_all(server, text.data(), length)) {
            return;
          }
          continue;
        }
        default:
          std::fprintf(stderr, "relay: client message %d not understood\n", m[0]);
          return;
      }
      if (!recv_all(client, m.data() + 1, rest)) break;
      if (m[0] == 3) requests_.fetch_add(1);
      if (!send_all(server, m.data(), rest + 1)) break;
    }
  }

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> requests_{0};
  UpdateCounter counter_;
};


// ---- The screen that never stops changing

// Draws a new full-screen picture on the display as fast as the server
// takes them, until stopped.
class Animator {
 public:
  explicit Animator(const std::string& display) : thread_([this, display] { run(display); }) {}
  ~Animator() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t frames() const { return frames_.load(); }

 private:
  void run(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const std::uint32_t max_bytes = xcb_get_maximum_request_length(c) * 4 - 64;
    const int rows_per_request = std::max<int>(1, static_cast<int>(max_bytes / (kWidth * 4)));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::uint32_t f = 0; !stop_; ++f) {
      // Blocks of colour that drift, with a fine pattern in some: runs,
      // palettes and raw tiles all occur, as on a real desktop.
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const std::uint32_t bx = (x + f * 5) >> 5, by = (y + f * 3) >> 5;
          std::uint32_t v = ((bx * 73) ^ (by * 151)) * 0x010203u;
          if (((bx + by) & 7) == 0) v ^= ((x * 3) ^ (y * 5) ^ f) & 0x3F3F3F;
          pixels[static_cast<std::size_t>(y) * kWidth + x] = v & 0xFFFFFF;
        }
      }
      for (int y = 0; y < kHeight; y += rows_per_request) {
        const int rows = std::min(rows_per_request, kHeight - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(y), 0, 24, static_cast<std::uint32_t>(rows) * kWidth * 4,
                      reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * kWidth));
      }
      // One round trip per frame keeps the server from being flooded.
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      frames_.fetch_add(1);
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::thread thread_;
};

struct Figures {
  double ours = 0;
  double ours_shown = 0;
  double wire_floor = 0;
  double screen_frames = 0;
};

// What one client took in during its windows.
struct Tally {
  std::uint64_t updates = 0;
  std::uint64_t shown = 0;
  double seconds = 0;
};

// Counts the updates the server sent over one window after a warm-up second.
void measure(const Relay& relay, double seconds, Tally& tally, const std::function<std::uint64_t()>& shown = {}) {
  std::this_thread::sleep_for(1s);
  const auto begin = relay.updates();
  const auto shown_begin = shown ? shown() : 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  tally.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  tally.updates += relay.updates() - begin;
  if (shown) tally.shown += shown() - shown_begin;
}

// Our client: the whole session on a runtime of its own.
void window_ours(std::uint16_t port, double seconds, Tally& tally) {
  Relay relay(port);
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto started = boost::asio::co_spawn(
      io, nivor::bridge::api::vnc::start_session({"127.0.0.1", relay.port(), std::nullopt, std::nullopt, false}),
      boost::asio::use_future);
  relay.accept_one();
  auto handle = started.get();
  if (!handle) throw std::runtime_error("our client could not connect: " + std::to_string(static_cast<int>(handle.error())));
  measure(relay, seconds, tally, [&] { return (*handle)->updates_shown(); });
  (*handle)->stop();
  handle->reset();
  guard.reset();
  runner.join();
}

// The wire floor: the same relay, no decoding.
void window_wire_floor(std::uint16_t port, double seconds, Tally& tally) {
  Relay relay(port);
  WireFloor floor(relay.port());
  relay.accept_one();
  measure(relay, seconds, tally);
  if (const std::string error = floor.stop(); !error.empty()) throw std::runtime_error("wire floor: " + error);
}

Figures compare() {
  const std::uint16_t port = free_port();
  auto [xvnc, display] = start_x_server({"Xvnc", "-rfbport", std::to_string(port), "-localhost", "-geometry",
                                  std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "24",
                                  "-SecurityTypes", "None", "-AlwaysShared", "-nolisten", "tcp"});
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_loopback(port);
    if (fd >= 0) {
      close(fd);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  Animator animator(display);
  const auto t0 = std::chrono::steady_clock::now();

  // The machine's load changes while we measure: the clients take turns in
  // short windows, in alternating order, and their windows are summed.
  const int rounds = std::max(1, g_seconds / 2);
  const double window = static_cast<double>(g_seconds) / rounds;
  Tally ours, wire_floor;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      window_ours(port, window, ours);
      window_wire_floor(port, window, wire_floor);
    } else {
      window_wire_floor(port, window, wire_floor);
      window_ours(port, window, ours);
    }
  }
  Figures figures;
  figures.ours = static_cast<double>(ours.updates) / ours.seconds;
  figures.ours_shown = static_cast<double>(ours.shown) / ours.seconds;
  figures.wire_floor = static_cast<double>(wire_floor.updates) / wire_floor.seconds;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  figures.screen_frames = static_cast<double>(animator.frames()) / elapsed;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--vnc_seconds", g_seconds, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cout << std::endl;
  nivor::bridge::video::reset_for_test();
  const Figures f = compare();
  std::printf("screen_frames_per_second: %.2f\n", f.screen_frames);
  std::printf("updates_per_second_ours: %.2f\n", f.ours);
  std::printf("pictures_shown_per_second_ours: %.2f\n", f.ours_shown);
  std::printf("updates_per_second_wire_floor: %.2f\n", f.wire_floor);
  std::printf("updates_ratio_vs_wire_floor: %.3f\n", f.wire_floor > 0 ? f.ours / f.wire_floor : 0.0);
  return 0;
}
