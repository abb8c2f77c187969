#pragma once

// Keys for RFB: X keysyms for USB HID usages, and the keyboard state of one
// session that turns the key translator's outputs into KeyEvents.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "nivor/protocol_share/keymap.h"

namespace nivor::protocol_vnc {

namespace keysym {

inline constexpr std::uint32_t kShiftL = 0xFFE1;
inline constexpr std::uint32_t kShiftR = 0xFFE2;
inline constexpr std::uint32_t kControlL = 0xFFE3;
inline constexpr std::uint32_t kControlR = 0xFFE4;
inline constexpr std::uint32_t kAltL = 0xFFE9;
inline constexpr std::uint32_t kAltR = 0xFFEA;
inline constexpr std::uint32_t kSuperL = 0xFFEB;
inline constexpr std::uint32_t kSuperR = 0xFFEC;
inline constexpr std::uint32_t kSpace = 0x20;

// The keysym of a HID code (page << 16 | usage); only page 7 has any.
std::optional<std::uint32_t> from_hid(std::uint32_t code);

// The keysym that types one character: Latin-1 characters are their own
// keysym, others 0x1000000 | character; none for control characters.
std::optional<std::uint32_t> for_character(char32_t c);

}  // namespace keysym

// The pause between the steps of the keyboard-language chord.
inline constexpr std::chrono::milliseconds kChordPause{80};

struct VncStep {
  struct Key {
    std::uint32_t keysym = 0;
    bool down = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Pause {
    std::chrono::milliseconds duration{0};
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  std::variant<Key, Pause> value;
  friend bool operator==(const VncStep&, const VncStep&) = default;
};

// One session's keyboard: the modifiers held and the keysym each held key
// went down with, so its release sends the same keysym. Not thread-safe; the
// session keeps it under its key-state lock.
class VncKeyboard {
 public:
  explicit VncKeyboard(bool is_mac) : is_mac_(is_mac) {}

  // The steps for the translator's outputs. `typed` is the character the key
  // produced on this computer (for `typed_usage`), when known.
  std::vector<VncStep> steps_typed(const std::vector<protocol_share::keymap::KeyOutput>& outputs,
                                   std::optional<char32_t> typed, std::uint32_t typed_usage);
  std::vector<VncStep> steps_for(const std::vector<protocol_share::keymap::KeyOutput>& outputs) {
    return steps_typed(outputs, std::nullopt, 0);
  }

 private:
  void key(std::vector<VncStep>& steps, std::uint32_t usage, bool down, std::optional<char32_t> typed,
           std::uint32_t typed_usage);

  bool is_mac_;
  std::vector<std::uint32_t> shifts_;
  std::vector<std::uint32_t> others_;
  std::map<std::uint32_t, std::uint32_t> pressed_;
};

}  // namespace nivor::protocol_vnc
