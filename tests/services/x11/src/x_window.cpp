/*
 * Drives one X window through XCB. The constructor connects, creates the window and waits for it
 * to be mapped; the other methods then work on the connection, window and graphics context held in
 * State. XCB only queues requests, so an operation that must have taken effect ends with a round
 * trip, while events are taken one at a time from the connection's queue. Both kinds of wait use
 * XCB's polling calls and a steady-clock deadline, because its blocking calls have no time limit.
 * Running out of time is an exception, except when reading keys, where it is an empty result.
 */
#include "nivor/test_services/x_window.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace nivor::test_services {
namespace {

using Steady = std::chrono::steady_clock;

// XCB allocates events with malloc, so they must be released with free, not delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Waits until the connection has input or the deadline passes.
void wait_readable(xcb_connection_t* c, Steady::time_point deadline) {
  // The cast drops fractions: with 0.4 ms left this is 0 and the function returns at once, so
  // callers must check the deadline themselves in their loop.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  if (left <= 0) return;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(left));
}

// A round trip: true once every request sent before it has been handled.
bool round_trip(xcb_connection_t* c) {
  // The answer itself is of no interest. The server handles one connection's requests in order, so
  // a reply to this one proves that the earlier ones were processed, though not that they
  // succeeded.
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
  xcb_flush(c);
  const Steady::time_point deadline = Steady::now() + kXWait;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Non-zero means the outcome is settled, as a reply or an error; whichever did not come stays
    // null, which free accepts.
    if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error) != 0) {
      std::free(reply);
      std::free(error);
      return reply != nullptr;
    }
    if (xcb_connection_has_error(c) || Steady::now() >= deadline) return false;
    wait_readable(c, deadline);
  }
}

}  // namespace

struct XWindow::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  std::uint8_t depth = 0;

  // The server frees the window and graphics context when the connection closes. This also runs
  // when the XWindow constructor throws, since state_ is already built by then.
  ~State() {
    if (connection) xcb_disconnect(connection);
  }

  // The next event within the deadline, or null.
  std::unique_ptr<xcb_generic_event_t, Free> next_event(Steady::time_point deadline) {
    for (;;) {
      // The queue is asked before the socket: XCB may have read events into memory during an
      // earlier round trip, and poll would not report those.
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        return std::unique_ptr<xcb_generic_event_t, Free>(event);
      }
      if (xcb_connection_has_error(connection) || Steady::now() >= deadline) return nullptr;
      wait_readable(connection, deadline);
    }
  }
};

XWindow::XWindow(const std::string& display, XRect area, std::uint32_t rgb) : state_(std::make_unique<State>()) {
  int screen_number = 0;
  state_->connection = xcb_connect(display.c_str(), &screen_number);
  xcb_connection_t* c = state_->connection;
  if (xcb_connection_has_error(c)) throw std::runtime_error("cannot open X display " + display);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // ":5" selects screen 0 and skips nothing; ":5.1" steps forward once.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) throw std::runtime_error("no screen on X display " + display);
  const xcb_screen_t* screen = screens.data;

  state_->depth = screen->root_depth;
  state_->window = xcb_generate_id(c);
  // The values must follow the order of the mask bits: background, override-redirect, events.
  // Override-redirect keeps a window manager from intercepting the mapping, and the structure
  // events bring the map notification awaited below.
  const std::uint32_t values[] = {rgb, 1,
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                      XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state_->window, screen->root, area.x, area.y, area.width, area.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  state_->gc = xcb_generate_id(c);
  xcb_create_gc(c, state_->gc, state_->window, 0, nullptr);
  xcb_map_window(c, state_->window);
  xcb_flush(c);

  const Steady::time_point deadline = Steady::now() + kXWait;
  for (;;) {
    auto event = state_->next_event(deadline);
    if (!event) throw std::runtime_error("the test window was not mapped in time");
    // The top bit marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) break;
  }
}

XWindow::~XWindow() = default;

void XWindow::fill(const std::vector<XFill>& fills) {
  if (fills.empty()) return;
  xcb_connection_t* c = state_->connection;
  // The fills are drawn off screen over a copy of what the window shows in
  // their bounds, then copied back in one request: another client (a
  // capture) sees the window before or after them, never half of them.
  int left = fills.front().area.x, top = fills.front().area.y, right = left, bottom = top;
  // Finds the box around all fills. For 20x20 at (10,10) and 10x10 at (50,30) it runs from (10,10)
  // to (60,40), so the pixmap is 50x30.
  for (const XFill& f : fills) {
    left = std::min<int>(left, f.area.x);
    top = std::min<int>(top, f.area.y);
    right = std::max<int>(right, f.area.x + f.area.width);
    bottom = std::max<int>(bottom, f.area.y + f.area.height);
  }
  const auto width = static_cast<std::uint16_t>(right - left);
  const auto height = static_cast<std::uint16_t>(bottom - top);
  if (width == 0 || height == 0) return;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, state_->depth, pixmap, state_->window, width, height);
  xcb_copy_area(c, state_->window, pixmap, state_->gc, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                0, 0, width, height);
  for (const XFill& f : fills) {
    const std::uint32_t colour[] = {f.rgb};
    xcb_change_gc(c, state_->gc, XCB_GC_FOREGROUND, colour);
    // Window coordinates become pixmap coordinates: the fill at (50,30) in a box starting at
    // (10,10) lands at (40,20).
    const xcb_rectangle_t r{static_cast<std::int16_t>(f.area.x - left), static_cast<std::int16_t>(f.area.y - top),
                            f.area.width, f.area.height};
    xcb_poly_fill_rectangle(c, pixmap, state_->gc, 1, &r);
  }
  xcb_copy_area(c, pixmap, state_->window, state_->gc, 0, 0, static_cast<std::int16_t>(left),
                static_cast<std::int16_t>(top), width, height);
  xcb_free_pixmap(c, pixmap);
  if (!round_trip(c)) throw std::runtime_error("the X server did not draw in time");
}

void XWindow::focus() {
  xcb_set_input_focus(state_->connection, XCB_INPUT_FOCUS_POINTER_ROOT, state_->window, XCB_CURRENT_TIME);
  if (!round_trip(state_->connection)) throw std::runtime_error("the X server did not take the focus in time");
}

std::optional<std::uint8_t> XWindow::next_key_press(std::chrono::milliseconds limit) {
  // One deadline covers the whole call, so skipped events do not extend the limit.
  const Steady::time_point deadline = Steady::now() + limit;
  for (;;) {
    auto event = state_->next_event(deadline);
    if (!event) return std::nullopt;
    if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
      return reinterpret_cast<xcb_key_press_event_t*>(event.get())->detail;
    }
  }
}

}  // namespace nivor::test_services
