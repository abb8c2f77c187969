#include "xcb_util.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>

namespace nivor::host::x11 {

std::expected<Connected, HostError> connect(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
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
    if (left.count() <= 0) return std::unexpected(HostError("the X server did not answer"));
    wait_readable(c, left);
  }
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
