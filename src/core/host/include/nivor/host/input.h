#pragma once

// Injection of the viewer's input on the sharing computer: pointer moves
// placed on the display being shown, buttons with click counting, wheel
// scrolling in accumulated steps, keys given as USB HID usages (page 7),
// Unicode text, and a switch to the next keyboard layout. The performer
// keeps what is held and releases it when dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "nivor/base/clock.h"
#include "nivor/host/screen_share.h"

namespace nivor::host {

enum class MouseButton : std::uint8_t { left = 0, right = 1, middle = 2 };

struct PointerMove {
  float x = 0;  // fraction 0..1 of the shown display
  float y = 0;
};
struct Button {
  MouseButton button = MouseButton::left;
  bool down = false;
  float x = 0;
  float y = 0;
};
struct Wheel {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
};
struct Key {
  bool down = false;
  std::uint32_t usage = 0;  // page << 16 | usage id
};
struct TextUnit {
  char16_t unit = 0;  // one UTF-16 code unit
};
struct NextInputLanguage {};
struct CtrlAltDel {};

using InputEvent = std::variant<PointerMove, Button, Wheel, Key, TextUnit, NextInputLanguage, CtrlAltDel>;

// One wheel step is this many delta units.
inline constexpr std::int32_t kWheelStep = 12;
// Presses closer than this in time and distance count as one multi-click.
inline constexpr std::chrono::milliseconds kMultiClickTime{500};
inline constexpr double kMultiClickDistance = 4;
// Steps posted for one wheel event at most; a larger delta is a bogus one.
inline constexpr std::int64_t kMostWheelSteps = 100;

// The window system's side. Calls come from the performer's thread, one at a
// time. Positions are global pixels.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // The main display's bounds, for when nothing is shown.
  virtual std::optional<DisplayArea> main_display() = 0;
  virtual void move(double x, double y) = 0;
  virtual void button(MouseButton button, bool down, std::uint32_t clicks) = 0;
  // Positive vertical steps scroll up, positive horizontal steps scroll right.
  virtual void scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
  // A Linux input-event key code (evdev).
  virtual void key(std::uint16_t evdev, bool down) = 0;
  // One Unicode character, typed without the held modifiers.
  virtual void text(char32_t character) = 0;
  virtual void next_input_source() = 0;
  // The pointer's current position; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
};

// The evdev key code of a page-7 usage, or none for usages without one.
std::optional<std::uint16_t> evdev_of_usage(std::uint32_t usage);

class InputPerformer {
 public:
  explicit InputPerformer(std::unique_ptr<InputSink> sink, std::shared_ptr<const Clock> clock = system_clock_ptr());
  // Releases every key and button still held.
  ~InputPerformer();
  InputPerformer(const InputPerformer&) = delete;
  InputPerformer& operator=(const InputPerformer&) = delete;

  void perform(const InputEvent& event);

  // Click count of the last press or release.
  std::uint32_t last_click_count() const { return last_clicks_; }

 private:
  std::pair<double, double> place(float x, float y);
  void press(MouseButton button, bool down, double x, double y);

  struct Click {
    Clock::time_point at;
    double x = 0;
    double y = 0;
    std::uint32_t count = 0;
    MouseButton button = MouseButton::left;
  };

  std::unique_ptr<InputSink> sink_;
  std::shared_ptr<const Clock> clock_;
  std::optional<Click> last_click_;
  std::uint32_t last_clicks_ = 0;
  std::set<std::uint16_t> keys_held_;
  std::set<MouseButton> buttons_held_;
  std::int32_t wheel_x_ = 0;
  std::int32_t wheel_y_ = 0;
  std::optional<char16_t> high_surrogate_;
};

}  // namespace nivor::host
