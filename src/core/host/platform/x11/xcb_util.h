#pragma once

// Small helpers over xcb: owned connections and replies, and reply waits
// with a time limit (xcb's own waits have none).

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "nivor/host/host_error.h"

namespace nivor::host::x11 {

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct Connected {
  ConnectionPtr connection;
  xcb_screen_t* screen = nullptr;
};

// Connects to `display` (empty: $DISPLAY) and finds its default screen.
std::expected<Connected, HostError> connect(const std::string& display);

// Waits at most `bound` for the answer to request `sequence`. The error, if
// the server sent one, goes to `error` (owned by the caller). Fails with a
// HostError when the connection broke or the time ran out.
std::expected<void*, HostError> wait_reply_raw(xcb_connection_t* c, unsigned int sequence,
                                               std::chrono::milliseconds bound, xcb_generic_error_t** error);

// The typed form: `Reply` is the reply type of the cookie's request. A server
// error becomes the HostError "<step> failed with <error code>".
template <class Reply, class Cookie>
std::expected<Owned<Reply>, HostError> reply(xcb_connection_t* c, Cookie cookie, const char* step,
                                             std::chrono::milliseconds bound) {
  xcb_generic_error_t* error = nullptr;
  auto raw = wait_reply_raw(c, cookie.sequence, bound, &error);
  if (!raw) return std::unexpected(raw.error());
  if (error) {
    const int code = error->error_code;
    std::free(error);
    std::free(*raw);
    return std::unexpected(HostError::failed(step, code));
  }
  if (!*raw) return std::unexpected(HostError(std::string(step) + " gave no answer"));
  return Owned<Reply>(static_cast<Reply*>(*raw));
}

// Whether the answer (or error) to request `sequence` has come, or the
// connection broke; looks without waiting and drops the answer.
bool reply_arrived(xcb_connection_t* c, unsigned int sequence);

// A round trip: every request sent before it has been handled when it
// returns. False when the connection broke or the time ran out.
bool sync(xcb_connection_t* c, std::chrono::milliseconds bound);

// Waits until the connection has input or `bound` passes.
void wait_readable(xcb_connection_t* c, std::chrono::milliseconds bound);

HostError connection_lost();
HostError no_answer();
// The server is gone or stuck (rather than refusing one request).
bool unreachable(const HostError& error);

}  // namespace nivor::host::x11

#include <vector>

#include "nivor/host/x11.h"

namespace nivor::host::x11 {

// The server's RandR monitors; the whole screen as one when it lists none.
std::vector<Monitor> read_monitors(xcb_connection_t* c, xcb_screen_t* screen);

}  // namespace nivor::host::x11
