#pragma once

// A VNC client that costs next to nothing: it signs in with None, asks for
// the whole screen and only walks each update's bytes, asking for the next
// one as soon as the last byte of the one before is in. Benchmarks read a
// server's updates with it where a decoding client would add its own cost.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nivor::bench::rfb {

using namespace std::chrono_literals;

// The longest the wire floor waits on the server for its next bytes.
inline constexpr auto kWireFloorReadTimeout = 20s;
// How often a waiting wire floor looks whether its window has ended.
inline constexpr int kWireFloorPollMs = 50;

inline int listen_loopback(std::uint16_t& port) {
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

inline std::uint16_t free_port() {
  std::uint16_t port = 0;
  close(listen_loopback(port));
  return port;
}

inline int connect_loopback(std::uint16_t port) {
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

inline bool send_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

inline bool recv_all(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = recv(fd, data, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The pixel format and encodings our VNC client asks for; the wire floor asks
// for them itself.
inline constexpr std::uint8_t kOurPixelFormat[] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0};
inline constexpr std::uint8_t kOurEncodings[] = {2, 0, 0, 5, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0,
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

  // FramebufferUpdates read whole so far.
  std::uint64_t updates() const { return updates_.load(); }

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
        updates_.store(seen);
        if (!request(fd, true)) return "cannot send an update request";
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> updates_{0};
  std::string error_;
  std::string failure_;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::thread thread_;
};

}  // namespace nivor::bench::rfb
