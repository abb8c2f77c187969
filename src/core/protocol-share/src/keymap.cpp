/*
 * Turns the viewer's key events into what the sharer's system expects. translate records presses
 * in held_ under the viewer's own codes and passes releases to on_up; swapped maps the codes on
 * output. Two chords, next input language and the application switcher, replace the plain keys,
 * and swallowed_ lists keys whose coming release must send nothing. to_input wraps an output as a
 * message body, and is_valid checks such bodies.
 */
#include "nivor/protocol_share/keymap.h"

#include <algorithm>

namespace nivor::protocol_share::keymap {

protocol_share::InputBody to_input(const KeyOutput& output) {
  if (const auto* change = std::get_if<KeyChange>(&output)) {
    protocol_share::Key key;
    key.usb_hid = change->key;
    key.down = change->down;
    return key;
  }
  protocol_share::GlobalAction action;
  action.key = protocol_share::GlobalActionKey::NextInputLanguage;
  return action;
}

bool is_mac_system(std::string_view os) { return os == "macOS" || os == "iOS"; }

bool KeyTranslator::contains(const std::vector<std::uint32_t>& keys, std::uint32_t key) const {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void KeyTranslator::remove(std::vector<std::uint32_t>& keys, std::uint32_t key) {
  keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

bool KeyTranslator::is_held(std::uint32_t first, std::uint32_t second) const {
  return contains(held_, first) || contains(held_, second);
}

// Exchanges Control and Gui, side for side, when just one end is a Mac. A release must be mapped
// like its press, or the sharer is left with a key down.
std::uint32_t KeyTranslator::swapped(std::uint32_t key) const {
  if (viewer_mac_ == sharer_mac_) return key;
  switch (key) {
    case kLeftControl: return kLeftGui;
    case kLeftGui: return kLeftControl;
    case kRightControl: return kRightGui;
    case kRightGui: return kRightControl;
    default: return key;
  }
}

std::vector<KeyOutput> KeyTranslator::translate(std::uint32_t key, bool down) {
  if (!down) return on_up(key);
  // A swallowed key that repeats while still down stays silent too.
  if (contains(swallowed_, key)) return {};
  // For Alt+Shift the second key of the pair arms the chord, a press of some other key disarms it,
  // and on_up fires it on the first release.
  if (!viewer_mac_ && sharer_mac_) {
    if (key == kLeftShift || key == kRightShift) {
      chord_armed_ = is_held(kLeftAlt, kRightAlt);
    } else if (key == kLeftAlt || key == kRightAlt) {
      chord_armed_ = is_held(kLeftShift, kRightShift);
    } else {
      chord_armed_ = false;
    }
  }
  std::vector<KeyOutput> out;
  // The viewer's chord for the next input language.
  const std::uint32_t left_lang = viewer_mac_ ? kLeftControl : kLeftGui;
  const std::uint32_t right_lang = viewer_mac_ ? kRightControl : kRightGui;
  if (key == kSpace && is_held(left_lang, right_lang)) {
    // The sharer has already seen the modifier go down, so it is released there under its swapped
    // code and moves from held_ to swallowed_; the user's own release then sends nothing.
    for (std::uint32_t modifier : {left_lang, right_lang}) {
      if (!contains(held_, modifier)) continue;
      out.push_back(KeyChange{swapped(modifier), false});
      remove(held_, modifier);
      if (!contains(swallowed_, modifier)) swallowed_.push_back(modifier);
    }
    if (!contains(swallowed_, kSpace)) swallowed_.push_back(kSpace);
    out.push_back(NextInputLanguage{});
    return out;
  }
  if (!contains(held_, key)) held_.push_back(key);
  // The application switcher.
  const std::uint32_t left_switch = viewer_mac_ ? kLeftGui : kLeftAlt;
  const std::uint32_t right_switch = viewer_mac_ ? kRightGui : kRightAlt;
  if (key == kTab && viewer_mac_ != sharer_mac_ && is_held(left_switch, right_switch)) {
    // From a Mac viewer to another system, left Gui+Tab sends left Control up, left Alt down, Tab
    // down. A further Tab sends just Tab, and letting go of Gui sends left Alt up through on_up.
    if (switch_active_ == 0) {
      switch_active_ = 1;
      switch_modifier_ = contains(held_, left_switch) ? left_switch : right_switch;
      switch_target_ = sharer_mac_ ? kLeftGui : kLeftAlt;
      std::uint32_t release = switch_modifier_;
      if (release == kLeftGui) release = kLeftControl;
      if (release == kRightGui) release = kRightControl;
      out.push_back(KeyChange{release, false});
      out.push_back(KeyChange{switch_target_, true});
      out.push_back(KeyChange{kTab, true});
    } else {
      out.push_back(KeyChange{kTab, true});
    }
    return out;
  }
  out.push_back(KeyChange{swapped(key), true});
  return out;
}

std::vector<KeyOutput> KeyTranslator::on_up(std::uint32_t key) {
  if (contains(swallowed_, key)) {
    remove(swallowed_, key);
    return {};
  }
  remove(held_, key);
  std::vector<KeyOutput> out;
  if (switch_active_ != 0 && key == switch_modifier_) {
    switch_active_ = 0;
    out.push_back(KeyChange{switch_target_, false});
    return out;
  }
  out.push_back(KeyChange{swapped(key), false});
  const bool chord_key = key == kLeftShift || key == kLeftAlt || key == kRightShift || key == kRightAlt;
  if (chord_key && chord_armed_) {
    chord_armed_ = false;
    out.push_back(NextInputLanguage{});
  }
  return out;
}

// Disarms the chord first, so that releasing Alt or Shift here does not switch the language. The
// keys are swapped out of held_ because on_up erases from it during the loop.
std::vector<KeyOutput> KeyTranslator::release_all() {
  chord_armed_ = false;
  std::vector<std::uint32_t> held;
  held.swap(held_);
  std::vector<KeyOutput> out;
  for (std::uint32_t key : held) {
    auto released = on_up(key);
    out.insert(out.end(), released.begin(), released.end());
  }
  swallowed_.clear();
  return out;
}

}  // namespace nivor::protocol_share::keymap

namespace nivor::protocol_share::input {

bool is_valid(const protocol_share::InputBody& body) {
  if (std::holds_alternative<std::monostate>(body)) return false;
  return protocol_share::input_accepted(body);
}

}  // namespace nivor::protocol_share::input
