#pragma once

// The viewer's input (`InputMessage`, input channel) and the sharer's checks
// that decide whether a received input body is acted on.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "nivor/wire/message.h"

namespace nivor::protocol_share {

enum class TouchAction : std::int32_t { Unspecified = 0, Down = 1, Move = 2, Up = 3, Cancel = 4 };
constexpr std::string_view wire_enum_name(TouchAction v) {
  return wire::enum_name(v, {"Unspecified", "Down", "Move", "Up", "Cancel"});
}

enum class GlobalActionKey : std::int32_t {
  Unspecified = 0,
  Back = 1,
  Home = 2,
  Recents = 3,
  NextInputLanguage = 4,
  CtrlAltDel = 5,
};
constexpr std::string_view wire_enum_name(GlobalActionKey v) {
  return wire::enum_name(v, {"Unspecified", "Back", "Home", "Recents", "NextInputLanguage", "CtrlAltDel"});
}

enum class MouseAction : std::int32_t { Unspecified = 0, Move = 1, Down = 2, Up = 3 };
constexpr std::string_view wire_enum_name(MouseAction v) {
  return wire::enum_name(v, {"Unspecified", "Move", "Down", "Up"});
}

enum class MouseButtonKind : std::int32_t { Unspecified = 0, Left = 1, Right = 2, Middle = 3 };
constexpr std::string_view wire_enum_name(MouseButtonKind v) {
  return wire::enum_name(v, {"Unspecified", "Left", "Right", "Middle"});
}

// Positions are fractions of the shown display: 0 at the left/top edge, 1 at
// the right/bottom edge.
struct Touch : wire::Message<Touch> {
  std::uint32_t pointer = 0;
  TouchAction action{};
  std::uint32_t display = 0;
  float x = 0;
  float y = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Touch",
                        wire::field(1, "pointer", &Touch::pointer),
                        wire::field(2, "action", &Touch::action),
                        wire::field(3, "display", &Touch::display),
                        wire::field(4, "x", &Touch::x),
                        wire::field(5, "y", &Touch::y));
  }
};

struct GlobalAction : wire::Message<GlobalAction> {
  GlobalActionKey key{};

  static constexpr auto wire_schema() {
    return wire::schema("GlobalAction", wire::field(1, "key", &GlobalAction::key));
  }
};

struct Mouse : wire::Message<Mouse> {
  MouseAction action{};
  MouseButtonKind button{};  // Unspecified for a move
  std::uint32_t display = 0;
  float x = 0;
  float y = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Mouse",
                        wire::field(1, "action", &Mouse::action),
                        wire::field(2, "button", &Mouse::button),
                        wire::field(3, "display", &Mouse::display),
                        wire::field(4, "x", &Mouse::x),
                        wire::field(5, "y", &Mouse::y));
  }
};

// Scroll amounts in twelfths of the sharer's scroll unit.
struct Wheel : wire::Message<Wheel> {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;

  static constexpr auto wire_schema() {
    return wire::schema("Wheel",
                        wire::field(1, "delta_x", &Wheel::delta_x),
                        wire::field(2, "delta_y", &Wheel::delta_y));
  }
};

// usb_hid: usage page in the upper 16 bits, usage ID in the lower 16.
struct Key : wire::Message<Key> {
  std::uint32_t usb_hid = 0;
  bool down = false;

  static constexpr auto wire_schema() {
    return wire::schema("Key", wire::field(1, "usb_hid", &Key::usb_hid), wire::field(2, "down", &Key::down));
  }
};

struct Text : wire::Message<Text> {
  std::string text;

  static constexpr auto wire_schema() { return wire::schema("Text", wire::field(1, "text", &Text::text)); }
};

// Absent (monostate) or one of the six kinds; alternative i + 1 has tag i + 1.
using InputBody = std::variant<std::monostate, Touch, GlobalAction, Mouse, Wheel, Key, Text>;

struct InputMessage : wire::Message<InputMessage> {
  InputBody body;

  InputMessage() = default;
  template <class B>
    requires(!std::is_same_v<std::remove_cvref_t<B>, InputMessage> && std::is_constructible_v<InputBody, B &&>)
  explicit InputMessage(B&& b) : body(std::forward<B>(b)) {}

  bool has_body() const { return body.index() != 0; }

  static constexpr auto wire_schema() {
    return wire::schema("InputMessage",
                        wire::oneof("body", &InputMessage::body,
                                    {{1, "Touch"}, {2, "GlobalAction"}, {3, "Mouse"}, {4, "Wheel"}, {5, "Key"},
                                     {6, "Text"}}));
  }
};

// ---- The sharer's acceptance checks ------------------------------------------

inline constexpr std::int32_t kMaxWheelDelta = 12'000;  // twelfths of a scroll unit
inline constexpr std::size_t kMaxTypedChars = 1'000;    // code points of one Text
inline constexpr std::uint32_t kKeyboardUsagePage = 7;
inline constexpr std::uint32_t kFirstKeyboardUsage = 0x04;
inline constexpr std::uint32_t kLastKeyboardUsage = 0xE7;

// 0 <= x <= 1 and 0 <= y <= 1; NaN is refused.
bool position_accepted(float x, float y);
// Each delta within -12,000 to 12,000.
bool wheel_accepted(const Wheel& wheel);
// Valid UTF-8 of at most 1,000 code points, none below 32 nor 127 to 159.
bool text_accepted(std::string_view text);
// Whether a body passes the check for its kind (Key and GlobalAction always
// do; an absent body never does).
bool input_accepted(const InputBody& body);
// Page-7 usages with IDs 4 to 231: the keys the sharer types.
bool is_typed_key_usage(std::uint32_t usb_hid);

struct PixelPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
// Places an accepted fractional position on a display of width x height
// pixels: x scaled by width - 1, y by height - 1, rounded to the nearest pixel.
PixelPosition place_on_display(float x, float y, std::uint32_t width, std::uint32_t height);

}  // namespace nivor::protocol_share

extern template class nivor::wire::Message<nivor::protocol_share::InputMessage>;
