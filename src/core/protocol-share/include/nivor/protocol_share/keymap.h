#pragma once

// Translation of the viewer's key events (USB HID page 7 values) into what the
// sharer should see: Control and Command swapped between a Mac and another
// system, the next-input-language chord, the application-switcher chord, and
// the set of held keys so that all can be released at once.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "nivor/protocol_share/input.h"

namespace nivor::protocol_share::keymap {

inline constexpr std::uint32_t kTab = 0x7002B;
inline constexpr std::uint32_t kSpace = 0x7002C;
inline constexpr std::uint32_t kLeftControl = 0x700E0;
inline constexpr std::uint32_t kLeftShift = 0x700E1;
inline constexpr std::uint32_t kLeftAlt = 0x700E2;
inline constexpr std::uint32_t kLeftGui = 0x700E3;
inline constexpr std::uint32_t kRightControl = 0x700E4;
inline constexpr std::uint32_t kRightShift = 0x700E5;
inline constexpr std::uint32_t kRightAlt = 0x700E6;
inline constexpr std::uint32_t kRightGui = 0x700E7;

// This computer is not a Mac.
inline constexpr bool kThisComputerIsMac = false;

struct KeyChange {
  std::uint32_t key = 0;
  bool down = false;
  friend bool operator==(const KeyChange&, const KeyChange&) = default;
};
struct NextInputLanguage {
  friend bool operator==(const NextInputLanguage&, const NextInputLanguage&) = default;
};
using KeyOutput = std::variant<KeyChange, NextInputLanguage>;

// The input body the sender puts on the wire for one output.
protocol_share::InputBody to_input(const KeyOutput& output);

// Whether the sharer's operating-system text names a Mac.
bool is_mac_system(std::string_view os);

class KeyTranslator {
 public:
  KeyTranslator(bool viewer_is_mac, bool sharer_is_mac) : viewer_mac_(viewer_is_mac), sharer_mac_(sharer_is_mac) {}
  // A translator on this computer towards a sharer with that system text.
  static KeyTranslator towards(std::string_view sharer_os) {
    return KeyTranslator(kThisComputerIsMac, is_mac_system(sharer_os));
  }

  std::vector<KeyOutput> translate(std::uint32_t key, bool down);
  std::vector<KeyOutput> on_up(std::uint32_t key);
  std::vector<KeyOutput> release_all();
  bool is_held(std::uint32_t first, std::uint32_t second) const;

 private:
  std::uint32_t swapped(std::uint32_t key) const;
  bool contains(const std::vector<std::uint32_t>& keys, std::uint32_t key) const;
  void remove(std::vector<std::uint32_t>& keys, std::uint32_t key);

  std::vector<std::uint32_t> held_;
  std::vector<std::uint32_t> swallowed_;
  std::uint32_t switch_active_ = 0;
  std::uint32_t switch_modifier_ = 0;  // the viewer's held modifier
  std::uint32_t switch_target_ = 0;    // the sharer's switcher modifier
  bool viewer_mac_;
  bool sharer_mac_;
  bool chord_armed_ = false;
};

}  // namespace nivor::protocol_share::keymap

namespace nivor::protocol_share::input {

// Whether a received input body may be injected.
bool is_valid(const protocol_share::InputBody& body);

}  // namespace nivor::protocol_share::input
