/*
 * Decides whether the values of a decoded input body are acceptable and maps relative positions to
 * pixels. input_accepted picks the check by the kind of body, while is_typed_key_usage and
 * place_on_display stand apart for callers to use on their own.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include "nivor/protocol_share/input.h"

namespace nivor::protocol_share {

// Both ends are included, so 1.0 is valid and means the far edge; infinities fail the range test.
bool position_accepted(float x, float y) {
  if (std::isnan(x) || std::isnan(y)) return false;
  return x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
}

bool wheel_accepted(const Wheel& wheel) {
  // Comparing with both bounds avoids taking an absolute value, which would overflow for
  // INT32_MIN.
  auto ok = [](std::int32_t d) { return d >= -kMaxWheelDelta && d <= kMaxWheelDelta; };
  return ok(wheel.delta_x) && ok(wheel.delta_y);
}

bool text_accepted(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // Must come first: the loop trusts the lead byte for the length and reads s[i + 1] without a
  // bounds check.
  if (!is_utf8(s, text.size())) return false;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t c = s[i];
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      // Decoded in full because U+0080 to U+009F are control characters: C2 85 gives 0x85 (133)
      // and is refused, C3 A9 gives 233 and passes.
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if (c < 0xF0) {
      cp = 0x10000;  // three-byte forms start at U+0800: never a control character
      len = 3;
    } else {
      cp = 0x10000;
      len = 4;
    }
    // Tab and newline are below 32 and so refused as well.
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
    // Counts code points rather than bytes. Empty text never gets here and is accepted.
    if (++chars > kMaxTypedChars) return false;
    i += len;
  }
  return true;
}

// The high 16 bits hold the usage page and the low 16 the usage: 0x00070004 splits into page 7 and
// id 4.
bool is_typed_key_usage(std::uint32_t usb_hid) {
  const std::uint32_t page = usb_hid >> 16;
  const std::uint32_t id = usb_hid & 0xFFFF;
  return page == kKeyboardUsagePage && id >= kFirstKeyboardUsage && id <= kLastKeyboardUsage;
}

bool input_accepted(const InputBody& body) {
  struct Check {
    // A body that was never set is refused.
    bool operator()(const std::monostate&) const { return false; }
    bool operator()(const Touch& t) const { return position_accepted(t.x, t.y); }
    bool operator()(const Mouse& m) const { return position_accepted(m.x, m.y); }
    bool operator()(const Wheel& w) const { return wheel_accepted(w); }
    bool operator()(const Key&) const { return true; }
    bool operator()(const Text& t) const { return text_accepted(t.text); }
    bool operator()(const GlobalAction&) const { return true; }
  };
  return std::visit(Check{}, body);
}

PixelPosition place_on_display(float x, float y, std::uint32_t width, std::uint32_t height) {
  auto place = [](float f, std::uint32_t size) -> std::int32_t {
    // Written as a negation so that NaN lands on 0 together with negative values.
    if (size == 0 || !(f >= 0.0f)) return 0;
    const double span = static_cast<double>(size) - 1.0;
    // Scaling by size - 1 keeps 1.0 on the last pixel: for a width of 1920, 1.0 gives 1919 and 0.5
    // gives 959.5, rounded to 960.
    const double v = std::round(std::min(1.0, static_cast<double>(f)) * span);
    // A size above 2^31 could exceed int32_t, and casting such a double would be undefined
    // behaviour.
    return static_cast<std::int32_t>(std::min(v, static_cast<double>(INT32_MAX)));
  };
  return {place(x, width), place(y, height)};
}

}  // namespace nivor::protocol_share
