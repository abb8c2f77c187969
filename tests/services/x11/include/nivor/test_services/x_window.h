#pragma once

// A window of the test's own on an X display (a private Xvfb): painted in
// solid colours, given the keyboard focus and read for key presses. Its own
// X connection; every wait on the server is bounded. Not thread-safe: one
// thread uses it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nivor::test_services {

// Every wait on the X server, and the wait for the window to be mapped.
inline constexpr std::chrono::seconds kXWait{10};

struct XRect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// One rectangle to fill and its colour, 0xRRGGBB.
struct XFill {
  XRect area;
  std::uint32_t rgb = 0;
};

class XWindow {
 public:
  // A window at `area` on the root window of `display` (":N"), with the
  // background `rgb` (0xRRGGBB; a 24-bit TrueColor screen, as Xvfb's),
  // mapped and shown before the constructor returns. Throws
  // std::runtime_error when the display cannot be opened or the window is not
  // mapped within kXWait.
  XWindow(const std::string& display, XRect area, std::uint32_t rgb);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  // Fills the rectangles (window coordinates) in order, shown all at once:
  // another client sees the window before or after them, never in between.
  // Returns once the server has drawn them; throws when it does not answer in
  // time.
  void fill(const std::vector<XFill>& fills);
  // Gives the window the keyboard focus; returns once the server took it.
  void focus();
  // The keycode of the next key press in the window, or none when none comes
  // within `limit`. Other events are skipped.
  std::optional<std::uint8_t> next_key_press(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nivor::test_services
