/*
 * Translates keyboard changes given as HID usages into X11 keysyms and lists the steps that send
 * them. steps_typed() walks the outputs in order, and key() turns each change into at most one
 * step while recording the held modifiers and the keysym sent for each pressed key. That record
 * decides between the typed character, the shifted form and the plain keysym, so changes must
 * arrive in the order they happened. A language switch becomes a fixed, paced chord and leaves the
 * record alone.
 */
#include "nivor/protocol_vnc/keys.h"

#include <algorithm>

namespace nivor::protocol_vnc {

namespace keysym {

std::optional<std::uint32_t> from_hid(std::uint32_t code) {
  // The upper 16 bits are the HID usage page, and only page 7, the keyboard, is mapped: 0x00070004
  // is usage 4.
  if (code >> 16 != 7) return std::nullopt;
  const std::uint32_t usage = code & 0xFFFF;
  // Where both numberings rise in step an offset is enough: usage 4 gives 97 ('a'), 30 gives 49
  // ('1'), 58 gives 0xFFBE (F1) and 89 gives 0xFFB1 (keypad 1). HID puts zero after nine, so
  // usages 39 and 98 need their own cases below.
  if (usage >= 4 && usage <= 29) return usage + 93;
  if (usage >= 30 && usage <= 38) return usage + 19;
  if (usage >= 58 && usage <= 69) return usage + 65'412;
  if (usage >= 89 && usage <= 97) return usage + 65'368;
  switch (usage) {
    case 39: return 0x30;
    case 40: return 0xFF0D;
    case 41: return 0xFF1B;
    case 42: return 0xFF08;
    case 43: return 0xFF09;
    case 44: return 0x20;
    case 45: return 0x2D;
    case 46: return 0x3D;
    case 47: return 0x5B;
    case 48: return 0x5D;
    case 49: return 0x5C;
    case 51: return 0x3B;
    case 52: return 0x27;
    case 53: return 0x60;
    case 54: return 0x2C;
    case 55: return 0x2E;
    case 56: return 0x2F;
    case 57: return 0xFFE5;
    case 70: return 0xFF61;
    case 71: return 0xFF14;
    case 72: return 0xFF13;
    case 73: return 0xFF63;
    case 74: return 0xFF50;
    case 75: return 0xFF55;
    case 76: return 0xFFFF;
    case 77: return 0xFF57;
    case 78: return 0xFF56;
    case 79: return 0xFF53;
    case 80: return 0xFF51;
    case 81: return 0xFF54;
    case 82: return 0xFF52;
    case 83: return 0xFF7F;
    case 84: return 0xFFAF;
    case 85: return 0xFFAA;
    case 86: return 0xFFAD;
    case 87: return 0xFFAB;
    case 88: return 0xFF8D;
    case 98: return 0xFFB0;
    case 99: return 0xFFAE;
    case 101: return 0xFF67;
    case 224: return kControlL;
    case 225: return kShiftL;
    case 226: return kAltL;
    case 227: return kSuperL;
    case 228: return kControlR;
    case 229: return kShiftR;
    case 230: return kAltR;
    case 231: return kSuperR;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> for_character(char32_t c) {
  // Control characters give no keysym, which makes key() fall back to the key itself.
  if (c < 32 || (c >= 127 && c <= 159)) return std::nullopt;
  if (c <= 255) return static_cast<std::uint32_t>(c);
  // Latin-1 characters equal their keysyms; beyond them the Unicode value carries a marker bit, so
  // U+20AC becomes 0x10020AC.
  return 0x1000000u | static_cast<std::uint32_t>(c);
}

}  // namespace keysym

namespace {

// US layout: the character Shift gives on the same key.
std::uint32_t shifted(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return keysym - 0x20;
  static constexpr std::pair<std::uint32_t, std::uint32_t> kShifted[] = {
      {0x27, 0x22}, {0x2C, 0x3C}, {0x2D, 0x5F}, {0x2E, 0x3E}, {0x2F, 0x3F}, {0x30, 0x29}, {0x31, 0x21},
      {0x32, 0x40}, {0x33, 0x23}, {0x34, 0x24}, {0x35, 0x25}, {0x36, 0x5E}, {0x37, 0x26}, {0x38, 0x2A},
      {0x39, 0x28}, {0x3B, 0x3A}, {0x3D, 0x2B}, {0x5B, 0x7B}, {0x5C, 0x7C}, {0x5D, 0x7D}, {0x60, 0x7E}};
  for (const auto& [plain, with_shift] : kShifted) {
    if (plain == keysym) return with_shift;
  }
  // Keysyms without a shifted form, such as function keys, stay as they are.
  return keysym;
}

void hold(std::vector<std::uint32_t>& held, std::uint32_t usage, bool down) {
  // Removing the usage first keeps it in the list at most once, so a single release clears it even
  // after repeated presses.
  held.erase(std::remove(held.begin(), held.end(), usage), held.end());
  if (down) held.push_back(usage);
}

}  // namespace

std::vector<VncStep> VncKeyboard::steps_typed(const std::vector<protocol_share::keymap::KeyOutput>& outputs,
                                              std::optional<char32_t> typed, std::uint32_t typed_usage) {
  std::vector<VncStep> steps;
  for (const auto& output : outputs) {
    if (std::holds_alternative<protocol_share::keymap::NextInputLanguage>(output)) {
      const std::uint32_t modifier = is_mac_ ? keysym::kControlL : keysym::kSuperL;
      // The modifier goes down first and comes up last so that Space falls inside the chord, with
      // a pause before each change. These steps bypass key(), so shifts_, others_ and pressed_
      // don't see them.
      steps.push_back({VncStep::Pause{kChordPause}});
      steps.push_back({VncStep::Key{modifier, true}});
      steps.push_back({VncStep::Pause{kChordPause}});
      steps.push_back({VncStep::Key{keysym::kSpace, true}});
      steps.push_back({VncStep::Pause{kChordPause}});
      steps.push_back({VncStep::Key{keysym::kSpace, false}});
      steps.push_back({VncStep::Pause{kChordPause}});
      steps.push_back({VncStep::Key{modifier, false}});
      continue;
    }
    const auto& change = std::get<protocol_share::keymap::KeyChange>(output);
    key(steps, change.key, change.down, typed, typed_usage);
  }
  return steps;
}

void VncKeyboard::key(std::vector<VncStep>& steps, std::uint32_t usage, bool down, std::optional<char32_t> typed,
                      std::uint32_t typed_usage) {
  const auto sym = keysym::from_hid(usage);
  if (!sym) return;
  switch (*sym) {
    case keysym::kShiftL:
    case keysym::kShiftR:
      hold(shifts_, usage, down);
      steps.push_back({VncStep::Key{*sym, down}});
      return;
    case keysym::kControlL:
    case keysym::kControlR:
    case keysym::kAltL:
    case keysym::kAltR:
    case keysym::kSuperL:
    case keysym::kSuperR:
      // These are kept apart from Shift because holding one of them rules out the typed character
      // below, so a shortcut goes out as the key's own keysym.
      hold(others_, usage, down);
      steps.push_back({VncStep::Key{*sym, down}});
      return;
    default:
      break;
  }
  if (!down) {
    std::uint32_t sent = *sym;
    // The release must name the keysym the press sent. If A went down with Shift as 0x41 and Shift
    // came up first, releasing 0x61 would leave 0x41 held on the other side. Without a recorded
    // press the plain keysym is released.
    if (const auto at = pressed_.find(usage); at != pressed_.end()) {
      sent = at->second;
      pressed_.erase(at);
    }
    steps.push_back({VncStep::Key{sent, false}});
    return;
  }
  std::uint32_t sent = *sym;
  // The typed character belongs to one key only, the one whose usage is typed_usage. It already
  // reflects Shift and the layout, so shifted() is applied only when there is no such character.
  const auto from_typed = typed && usage == typed_usage && others_.empty() ? keysym::for_character(*typed)
                                                                           : std::nullopt;
  if (from_typed) {
    sent = *from_typed;
  } else if (!shifts_.empty()) {
    sent = shifted(sent);
  }
  pressed_[usage] = sent;
  steps.push_back({VncStep::Key{sent, true}});
}

}  // namespace nivor::protocol_vnc
