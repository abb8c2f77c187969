#pragma once

// A window of the test's own on a private X server: painted in one colour,
// placed without a window manager, recording the events it selects, and
// filled with rectangles that appear all at once.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nivor::testing {

class TestWindow {
 public:
  TestWindow(const std::string& display, int x, int y, int width, int height, std::uint32_t rgb,
             std::uint32_t events = 0) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {rgb, 1, events};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, window_);
    sync();
  }
  ~TestWindow() { xcb_disconnect(c_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  struct Event {
    std::uint8_t type;
    std::uint8_t detail;
    std::uint16_t state;
  };
  // The key and button events that arrived within `wait` (after a sync).
  std::vector<Event> events(std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    sync();
    std::vector<Event> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const std::uint8_t type = e->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_BUTTON_PRESS ||
            type == XCB_BUTTON_RELEASE) {
          const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
          out.push_back(Event{type, k->detail, k->state});
        }
        std::free(e);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // The keysym in the first column of `keycode` now.
  std::uint32_t keysym_of(std::uint8_t keycode) {
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, keycode, 1), nullptr);
    if (!r) return 0;
    const std::uint32_t sym = r->keysyms_per_keycode > 0 ? xcb_get_keyboard_mapping_keysyms(r)[0] : 0;
    std::free(r);
    return sym;
  }

  // One rectangle in window coordinates and its colour, 0xRRGGBB.
  struct Fill {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t rgb = 0;
  };
  // Fills the rectangles in order, drawn off screen over a copy of what the
  // window shows in their bounds and copied back in one request: another
  // client (a capture) sees the window before or after them, never half of
  // them. Returns once the server has drawn them.
  void fill(const std::vector<Fill>& fills) {
    if (fills.empty()) return;
    int left = fills.front().x, top = fills.front().y, right = left, bottom = top;
    for (const Fill& f : fills) {
      left = std::min<int>(left, f.x);
      top = std::min<int>(top, f.y);
      right = std::max<int>(right, f.x + f.width);
      bottom = std::max<int>(bottom, f.y + f.height);
    }
    const auto width = static_cast<std::uint16_t>(right - left);
    const auto height = static_cast<std::uint16_t>(bottom - top);
    if (width == 0 || height == 0) return;
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, window_, 0, nullptr);
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, pixmap, window_, width, height);
    xcb_copy_area(c_, window_, pixmap, gc, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), 0, 0,
                  width, height);
    for (const Fill& f : fills) {
      const std::uint32_t colour[] = {f.rgb};
      xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, colour);
      const xcb_rectangle_t r{static_cast<std::int16_t>(f.x - left), static_cast<std::int16_t>(f.y - top), f.width,
                              f.height};
      xcb_poly_fill_rectangle(c_, pixmap, gc, 1, &r);
    }
    xcb_copy_area(c_, pixmap, window_, gc, 0, 0, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                  width, height);
    xcb_free_pixmap(c_, pixmap);
    xcb_free_gc(c_, gc);
    sync();
  }

  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_window_t window() const { return window_; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace nivor::testing
