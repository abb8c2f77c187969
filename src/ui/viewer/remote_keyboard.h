#pragma once

// Where the special-keys panel sends its key events: a remote session that
// takes USB HID keyboard usages.

#include <cstdint>

namespace nivor::ui {

class RemoteKeyboard {
 public:
  virtual ~RemoteKeyboard() = default;
  // `usage`: page 7 written page << 16 | usage code; `down`: press or release.
  virtual void sendKeyboard(std::uint32_t usage, bool down) = 0;
};

}  // namespace nivor::ui
