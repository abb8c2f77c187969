#include "xcb_util.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace nivor::host::x11 {

namespace {

// The X server's own socket for a display: the local one for ":N", TCP port
// 6000 + N for "host:N". -1 when it cannot be reached.
int open_display_socket(const std::string& host, int number) {
  if (host.empty() || host == "unix") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // The abstract name first, as xcb does, then the file.
    for (const bool abstract : {true, false}) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::size_t offset = abstract ? 1 : 0;
      if (path.size() + offset >= sizeof address.sun_path) break;
      std::memcpy(address.sun_path + offset, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    }
    ::close(fd);
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, static_cast<int>(kReplyTimeout.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// xcb_connect waits for the server's greeting without a limit. A server that
// does not greet a connection of our own within the limit is taken for
// frozen. Another kind of display name is left to xcb.
bool server_answers(const std::string& display) {
  char* host = nullptr;
  int number = 0;
  if (xcb_parse_display(display.empty() ? nullptr : display.c_str(), &host, &number, nullptr) == 0) return true;
  const std::string host_name = host ? host : "";
  std::free(host);
  if (host_name.find('/') != std::string::npos) return true;  // a socket path: xcb's own
  const int fd = open_display_socket(host_name, number);
  if (fd < 0) return true;  // xcb reports what is wrong
  // A connection set-up without authorisation: byte order, protocol 11.0.
  const std::uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool answered = false;
  if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup)) {
    pollfd p{fd, POLLIN, 0};
    answered = ::poll(&p, 1, static_cast<int>(kReplyTimeout.count())) == 1;
  }
  ::close(fd);
  return answered;
}

}  // namespace

std::expected<Connected, HostError> connect(const std::string& display) {
  // xcb_connect reads the authority file through libXau, whose state is
  // global: connections are opened one at a time in the process. A server
  // that does not greet holds the others up for the greeting check's limit.
  static std::mutex opening;
  std::unique_lock lock(opening);
  if (!server_answers(display)) return std::unexpected(no_answer());
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  lock.unlock();
  ConnectionPtr connection(c);
  if (const int status = xcb_connection_has_error(c); status != 0) {
    return std::unexpected(HostError::failed("connecting to the X server", status));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::unexpected(HostError("the X server has no screen"));
  return Connected{std::move(connection), it.data};
}

HostError connection_lost() { return HostError("the X server connection was lost"); }
HostError no_answer() { return HostError("the X server did not answer"); }
bool unreachable(const HostError& error) { return error == connection_lost() || error == no_answer(); }

std::expected<void*, HostError> wait_reply_raw(xcb_connection_t* c, unsigned int sequence,
                                               std::chrono::milliseconds bound, xcb_generic_error_t** error) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + bound;
  xcb_flush(c);
  for (;;) {
    void* answer = nullptr;
    *error = nullptr;
    // Reads what the socket holds without blocking.
    if (xcb_poll_for_reply(c, sequence, &answer, error) != 0) {
      if (!answer && !*error && xcb_connection_has_error(c)) return std::unexpected(connection_lost());
      return answer;
    }
    if (xcb_connection_has_error(c)) return std::unexpected(connection_lost());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return std::unexpected(no_answer());
    wait_readable(c, left);
  }
}

bool reply_arrived(xcb_connection_t* c, unsigned int sequence) {
  void* answer = nullptr;
  xcb_generic_error_t* error = nullptr;
  const bool arrived = xcb_poll_for_reply(c, sequence, &answer, &error) != 0;
  std::free(answer);
  std::free(error);
  return arrived || xcb_connection_has_error(c);
}

void wait_readable(xcb_connection_t* c, std::chrono::milliseconds bound) {
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  const int ms = static_cast<int>(std::clamp<std::int64_t>(bound.count(), 0, 60'000));
  ::poll(&fd, 1, ms);
}

bool sync(xcb_connection_t* c, std::chrono::milliseconds bound) {
  auto answer = reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), "syncing", bound);
  return answer.has_value();
}

}  // namespace nivor::host::x11
