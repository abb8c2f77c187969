#pragma once

// Keys as USB HID keyboard usages (page 7 << 16 | usage), the form both the
// sessions and the VNC client send.

#include <cstdint>

namespace nivor::ui {

inline constexpr std::uint32_t kKeyboardPage = 0x7 << 16;

// The usage of a Linux evdev key code; 0 when the key has none.
std::uint32_t hid_usage_of_evdev(std::uint32_t code);
// The same for an X keycode, which is the evdev code + 8.
std::uint32_t hid_usage_of_x_keycode(std::uint32_t keycode);
// The same by the toolkit's key (Qt::Key), for events without a key code.
std::uint32_t hid_usage_of_qt_key(int key);

}  // namespace nivor::ui
