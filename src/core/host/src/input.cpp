/*
 * Turns a viewer's input events into calls on an input sink: pointer, buttons, wheel, keys and
 * text. Positions arrive as fractions of the shown display and keys as HID usages, which are
 * mapped to evdev codes. State carries over between events: held keys and buttons, the last click,
 * wheel remainders and a pending high surrogate, so events must be performed in the order they
 * came. Destruction releases whatever is still held.
 */
#include "nivor/host/input.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nivor::host {

namespace {

constexpr std::uint32_t kKeyboardPage = 7;

// Usage ids 4..100 in order; 0 where the usage has no key.
constexpr std::array<std::uint16_t, 97> kUsage4To100 = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0,
    KEY_ENTER, KEY_ESC, KEY_BACKSPACE, KEY_TAB, KEY_SPACE, KEY_MINUS, KEY_EQUAL, KEY_LEFTBRACE,
    KEY_RIGHTBRACE, KEY_BACKSLASH,
    KEY_BACKSLASH,  // non-US hash shares the backslash key
    KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE, KEY_COMMA, KEY_DOT, KEY_SLASH, KEY_CAPSLOCK,
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
    KEY_SYSRQ, KEY_SCROLLLOCK, KEY_PAUSE, KEY_INSERT, KEY_HOME, KEY_PAGEUP, KEY_DELETE, KEY_END,
    KEY_PAGEDOWN, KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP,
    KEY_NUMLOCK, KEY_KPSLASH, KEY_KPASTERISK, KEY_KPMINUS, KEY_KPPLUS, KEY_KPENTER,
    KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9, KEY_KP0, KEY_KPDOT,
    KEY_102ND,
};

// Usage ids 224..231: the modifiers.
constexpr std::array<std::uint16_t, 8> kModifiers = {
    KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_LEFTALT, KEY_LEFTMETA, KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_RIGHTALT, KEY_RIGHTMETA,
};

bool is_modifier(std::uint16_t evdev) {
  return std::find(kModifiers.begin(), kModifiers.end(), evdev) != kModifiers.end();
}

}  // namespace

// The upper 16 bits are the usage page and the lower 16 the id: 0x00070004 is page 7, id 4, hence
// the first table entry, KEY_A.
std::optional<std::uint16_t> evdev_of_usage(std::uint32_t usage) {
  if ((usage >> 16) != kKeyboardPage) return std::nullopt;
  const std::uint32_t id = usage & 0xFFFF;
  if (id >= 4 && id <= 100) return kUsage4To100[id - 4];
  if (id == 103) return static_cast<std::uint16_t>(KEY_KPEQUAL);
  if (id >= 224 && id <= 231) return kModifiers[id - 224];
  return std::nullopt;
}

InputPerformer::InputPerformer(std::unique_ptr<InputSink> sink, std::shared_ptr<const Clock> clock)
    : sink_(std::move(sink)), clock_(std::move(clock)) {}

InputPerformer::~InputPerformer() {
  const std::set<std::uint16_t> keys = std::exchange(keys_held_, {});
  for (std::uint16_t key : keys) sink_->key(key, false);
  const auto at = sink_->pointer().value_or(std::pair<double, double>{0, 0});
  // Iterates over a copy, because press() erases from buttons_held_ and would invalidate the
  // loop's iterator.
  const std::set<MouseButton> buttons = buttons_held_;
  for (MouseButton button : buttons) press(button, false, at.first, at.second);
}

std::pair<double, double> InputPerformer::place(float x, float y) {
  std::optional<DisplayArea> area = shown_area();
  if (!area) area = sink_->main_display();
  if (!area) area = DisplayArea{};
  // NaN would pass through clamp unchanged, so it is turned into 0 first.
  const float fx = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  const float fy = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, 1.0f);
  // Scaling by width - 1 keeps 1.0 on the last pixel: an area at x 0 with width 1920 gives 1919.
  return {area->x + fx * std::max(area->width - 1, 0.0), area->y + fy * std::max(area->height - 1, 0.0)};
}

void InputPerformer::press(MouseButton button, bool down, double x, double y) {
  std::uint32_t count = 1;
  if (down) {
    buttons_held_.insert(button);
    const Clock::time_point now = clock_->now();
    // Time and distance are measured from the previous press, not the first of the series, so
    // three quick presses in one place count 1, 2, 3.
    if (last_click_ && last_click_->button == button && now - last_click_->at <= kMultiClickTime &&
        std::abs(x - last_click_->x) <= kMultiClickDistance && std::abs(y - last_click_->y) <= kMultiClickDistance) {
      count = last_click_->count + 1;
    }
    last_click_ = Click{now, x, y, count, button};
  } else {
    buttons_held_.erase(button);
    // A release repeats the count of the last press, so both halves of a double click carry 2.
    count = last_click_ ? last_click_->count : 1;
  }
  last_clicks_ = count;
  sink_->button(button, down, count);
}

void InputPerformer::perform(const InputEvent& event) {
  if (const auto* move = std::get_if<PointerMove>(&event)) {
    const auto [x, y] = place(move->x, move->y);
    sink_->move(x, y);
  } else if (const auto* button = std::get_if<Button>(&event)) {
    const auto [x, y] = place(button->x, button->y);
    // The pointer moves first, so that the button acts at the event's own position.
    sink_->move(x, y);
    press(button->button, button->down, x, y);
  } else if (const auto* wheel = std::get_if<Wheel>(&event)) {
    // Wrapping sums, as the remainders are signed 32-bit.
    const auto sum_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(wheel_x_) + static_cast<std::uint32_t>(wheel->delta_x));
    const auto sum_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(wheel_y_) + static_cast<std::uint32_t>(wheel->delta_y));
    // The part below a whole step is kept for the next event: two deltas of three quarters of
    // kWheelStep give no step, then one, with half a step left over. The remainder keeps its sign,
    // so scrolling back cancels it.
    wheel_x_ = sum_x % kWheelStep;
    wheel_y_ = sum_y % kWheelStep;
    // Steps beyond the bound are dropped, not carried over, as the remainder was taken before.
    const std::int64_t steps_x = std::clamp<std::int64_t>(sum_x / kWheelStep, -kMostWheelSteps, kMostWheelSteps);
    const std::int64_t steps_y = std::clamp<std::int64_t>(sum_y / kWheelStep, -kMostWheelSteps, kMostWheelSteps);
    if (steps_x == 0 && steps_y == 0) return;
    sink_->scroll(static_cast<std::int32_t>(steps_y), static_cast<std::int32_t>(steps_x));
  } else if (const auto* key = std::get_if<Key>(&event)) {
    const std::optional<std::uint16_t> evdev = evdev_of_usage(key->usage);
    if (!evdev || *evdev == 0) return;
    // This set decides what the destructor releases and which modifiers are lifted around text.
    if (key->down) keys_held_.insert(*evdev);
    else keys_held_.erase(*evdev);
    sink_->key(*evdev, key->down);
  } else if (const auto* text = std::get_if<TextUnit>(&event)) {
    const char16_t unit = text->unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Nothing is typed until the next text unit arrives; a second high surrogate replaces the
      // first.
      high_surrogate_ = unit;
      return;
    }
    char32_t character = unit;
    if (high_surrogate_ && unit >= 0xDC00 && unit <= 0xDFFF) {
      // Each half supplies 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      character = 0x10000 + ((static_cast<char32_t>(*high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      high_surrogate_.reset();
      return;  // a lone low surrogate is no character
    }
    // A high surrogate followed by an ordinary unit is discarded here, and that unit is typed
    // alone.
    high_surrogate_.reset();
    // Text is typed without the modifiers the viewer holds.
    std::vector<std::uint16_t> modifiers;
    for (std::uint16_t held : keys_held_) {
      if (is_modifier(held)) modifiers.push_back(held);
    }
    // Only the sink sees these releases; keys_held_ stays as it is, so the modifiers pressed again
    // below still match it.
    for (std::uint16_t held : modifiers) sink_->key(held, false);
    sink_->text(character);
    for (std::uint16_t held : modifiers) sink_->key(held, true);
  } else if (std::holds_alternative<NextInputLanguage>(event)) {
    sink_->next_input_source();
  }
}

}  // namespace nivor::host
