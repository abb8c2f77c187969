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

namespace {

using namespace std::chrono_literals;

int g_seconds = 8;
// The longest the wire floor waits on the server for its next bytes.
constexpr auto kWireFloorReadTimeout = 20s;
// How often a waiting wire floor looks whether its window has ended.
constexpr int kWireFloorPollMs = 50;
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

int listen_loopback(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    throw std::runtime_error("cannot listen");
  }
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  close(listen_loopback(port));
  return port;
}

int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool recv_all(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = recv(fd, data, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// ---- The counting relay

// The pixel format and encodings our client asks for: the relay gives them to
// every client, and the wire floor asks for them itself.
constexpr std::uint8_t kOurPixelFormat[] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0};
constexpr std::uint8_t kOurEncodings[] = {2, 0, 0, 5, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0,
                                          0xff, 0xff, 0xff, 0x11, 0xff, 0xff, 0xff, 0x21};

// Follows the server's side of one connection and counts the completed
// FramebufferUpdates. It knows the encodings both clients are given and
// assumes 32 bits per pixel, which both ask for.
class UpdateCounter {
 public:
  void feed(const std::uint8_t* data, std::size_t n) {
    while (n > 0 && !lost_) {
      if (skip_ > 0) {
        const std::size_t k = std::min<std::size_t>(skip_, n);
        skip_ -= k, data += k, n -= k;
      } else {
        const std::size_t k = std::min(need_ - have_.size(), n);
        have_.insert(have_.end(), data, data + k);
        data += k, n -= k;
        if (have_.size() == need_) step();
      }
      settle();
    }
  }
  // FramebufferUpdates whose last byte has been fed.
  std::uint64_t updates() const { return updates_.load(); }
  // The stream held something this walker does not know.
  bool lost() const { return lost_; }

 private:
  enum class State { version, type_count, types, result, init, name, message, update, rect, zrle_length, cut_text, colours };
  static std::uint32_t be(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
  }
  void expect(State state, std::size_t need) {
    state_ = state;
    need_ = need;
    have_.clear();
  }
  void next_message() {
    if (rects_ > 0) {
      expect(State::rect, 12);
    } else {
      expect(State::message, 1);
    }
  }
  // An update is complete only once the last rectangle's payload is in too.
  void settle() {
    if (finishing_ && skip_ == 0 && state_ == State::message && have_.empty()) {
      finishing_ = false;
      updates_.fetch_add(1);
    }
  }
  void step() {
    const std::uint8_t* h = have_.data();
    switch (state_) {
      case State::version: return expect(State::type_count, 1);
      case State::type_count: return expect(State::types, h[0]);
      case State::types: return expect(State::result, 4);
      case State::result: return expect(State::init, 24);
      case State::init: skip_ = be(h + 20, 4); return expect(State::message, 1);
      case State::name: return expect(State::message, 1);
      case State::message:
        switch (h[0]) {
          case 0: return expect(State::update, 3);
          case 1: return expect(State::colours, 5);
          case 2: return expect(State::message, 1);
          case 3: return expect(State::cut_text, 7);
          default: lost_ = true; return;
        }
      case State::update:
        rects_ = be(h + 1, 2);
        if (rects_ == 0) updates_.fetch_add(1);
        return next_message();
      case State::rect: {
        const std::uint64_t w = be(h + 4, 2), hh = be(h + 6, 2);
        const auto encoding = static_cast<std::int32_t>(be(h + 8, 4));
        if (--rects_ == 0) finishing_ = true;
        if (encoding == 16) return expect(State::zrle_length, 4);
        if (encoding == 0) skip_ = w * hh * 4;
        else if (encoding == 1) skip_ = 4;
        else if (encoding == -239) skip_ = w * hh * 4 + (w + 7) / 8 * hh;
        else if (encoding != -223) lost_ = true;
        return next_message();
      }
      case State::zrle_length: skip_ = be(h, 4); return next_message();
      case State::cut_text: skip_ = be(h + 3, 4); return expect(State::message, 1);
      case State::colours: skip_ = std::uint64_t{be(h + 3, 2)} * 6; return expect(State::message, 1);
    }
  }

  State state_ = State::version;
  std::size_t need_ = 12;
  std::vector<std::uint8_t> have_;
  std::uint64_t skip_ = 0;
  std::uint32_t rects_ = 0;
  bool finishing_ = false;
  bool lost_ = false;
  std::atomic<std::uint64_t> updates_{0};
};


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

// ---- The wire floor

// The cost-free client: signs in with None, then asks for the whole screen
// and only walks each update's bytes, asking for the next one as soon as the
// last byte of the one before is in. Runs on a thread of its own until
// stopped; what went wrong is kept for the caller.
class WireFloor {
 public:
  explicit WireFloor(std::uint16_t port) : thread_([this, port] { run(port); }) {}
  ~WireFloor() { stop(); }
  WireFloor(const WireFloor&) = delete;
  WireFloor& operator=(const WireFloor&) = delete;

  // Ends the client; returns what went wrong, empty if nothing did.
  std::string stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  enum class Read { ok, stopped, failed };

  // Longest server name taken; anything longer is not a server we test.
  static constexpr std::uint32_t kMaxNameLength = 1 << 16;

  void run(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
      error_ = "cannot connect to the relay";
      return;
    }
    // Writes are bounded too: a server that stops reading ends the run.
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kWireFloorReadTimeout).count();
    const timeval send_limit{static_cast<time_t>(limit / 1'000'000), static_cast<suseconds_t>(limit % 1'000'000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    error_ = session(fd);
    close(fd);
  }

  // Reads what has arrived, waiting at most the read time-out for it.
  Read read_some(int fd, std::uint8_t* data, std::size_t capacity, std::size_t& got) {
    const auto deadline = std::chrono::steady_clock::now() + kWireFloorReadTimeout;
    for (;;) {
      if (stop_) return Read::stopped;
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_ = "the server sent nothing in time";
        return Read::failed;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, kWireFloorPollMs);
      if (ready < 0 && errno != EINTR) {
        failure_ = std::string("poll failed: ") + std::strerror(errno);
        return Read::failed;
      }
      if (ready <= 0) continue;
      const ssize_t k = recv(fd, data, capacity, 0);
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (k <= 0) {
        failure_ = k == 0 ? "the server closed the connection" : std::string("recv failed: ") + std::strerror(errno);
        return Read::failed;
      }
      got = static_cast<std::size_t>(k);
      return Read::ok;
    }
  }

  // Reads exactly n bytes and shows them to the walker.
  Read read_exact(int fd, std::uint8_t* data, std::size_t n, UpdateCounter& walker) {
    for (std::size_t done = 0; done < n;) {
      std::size_t got = 0;
      if (const Read r = read_some(fd, data + done, n - done, got); r != Read::ok) return r;
      done += got;
    }
    walker.feed(data, n);
    return Read::ok;
  }

  bool request(int fd, bool incremental) const {
    const std::uint8_t message[10] = {3, static_cast<std::uint8_t>(incremental ? 1 : 0), 0, 0, 0, 0,
                                      static_cast<std::uint8_t>(width_ >> 8), static_cast<std::uint8_t>(width_),
                                      static_cast<std::uint8_t>(height_ >> 8), static_cast<std::uint8_t>(height_)};
    return send_all(fd, message, sizeof message);
  }

  // The whole connection; the text of what failed, empty when stopped.
  std::string session(int fd) {
    UpdateCounter walker;
    // A stop during the handshake is no failure; a failed read says why.
    const auto ended = [this](Read r) { return r == Read::stopped ? std::string() : failure_; };

    std::uint8_t version[12];
    if (const Read r = read_exact(fd, version, sizeof version, walker); r != Read::ok) return ended(r);
    if (std::memcmp(version, "RFB 003.", 8) != 0) return "not an RFB server";
    static constexpr char kVersion[] = "RFB 003.008\n";
    if (!send_all(fd, reinterpret_cast<const std::uint8_t*>(kVersion), 12)) return "cannot send the version";

    std::uint8_t count = 0;
    if (const Read r = read_exact(fd, &count, 1, walker); r != Read::ok) return ended(r);
    if (count == 0) return "the server refused the connection";
    std::vector<std::uint8_t> types(count);
    if (const Read r = read_exact(fd, types.data(), types.size(), walker); r != Read::ok) return ended(r);
    if (std::find(types.begin(), types.end(), std::uint8_t{1}) == types.end()) return "the server does not offer None";
    const std::uint8_t none = 1;
    if (!send_all(fd, &none, 1)) return "cannot choose the security type";

    std::uint8_t result[4];
    if (const Read r = read_exact(fd, result, sizeof result, walker); r != Read::ok) return ended(r);
    if (result[0] != 0 || result[1] != 0 || result[2] != 0 || result[3] != 0) return "the server refused None";
    const std::uint8_t shared = 1;
    if (!send_all(fd, &shared, 1)) return "cannot send ClientInit";

    std::uint8_t init[24];
    if (const Read r = read_exact(fd, init, sizeof init, walker); r != Read::ok) return ended(r);
    width_ = static_cast<std::uint16_t>(init[0] << 8 | init[1]);
    height_ = static_cast<std::uint16_t>(init[2] << 8 | init[3]);
    const std::uint32_t name_length =
        static_cast<std::uint32_t>(init[20]) << 24 | init[21] << 16 | init[22] << 8 | init[23];
    if (name_length > kMaxNameLength) return "the server name is too long";
    std::vector<std::uint8_t> name(name_length);
    if (const Read r = read_exact(fd, name.data(), name.size(), walker); r != Read::ok) return ended(r);

    if (!send_all(fd, kOurPixelFormat, sizeof kOurPixelFormat) || !send_all(fd, kOurEncodings, sizeof kOurEncodings) ||
        !request(fd, false)) {
      return "cannot send the first request";
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t seen = walker.updates();
    for (;;) {
      std::size_t got = 0;
      if (const Read r = read_some(fd, buffer.data(), buffer.size(), got); r != Read::ok) return ended(r);
      walker.feed(buffer.data(), got);
      if (walker.lost()) return "the server sent a message the walker does not know";
      if (walker.updates() != seen) {
        seen = walker.updates();
        if (!request(fd, true)) return "cannot send an update request";
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::string error_;
  std::string failure_;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::thread thread_;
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
