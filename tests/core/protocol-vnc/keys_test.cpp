// Keysyms, the session keyboard and clipboard text.

#include <gtest/gtest.h>

#include "nivor/protocol_vnc/cut_text.h"
#include "nivor/protocol_vnc/keys.h"

namespace nivor::protocol_vnc {
namespace {

using protocol_share::keymap::KeyChange;
using protocol_share::keymap::KeyOutput;
using protocol_share::keymap::NextInputLanguage;

// The HID keyboard page, 0x07, sits in the upper 16 bits, so hid(4) is 0x70004. The cases 0x80004
// and a bare 4 below carry another page or none and must give no keysym.
constexpr std::uint32_t hid(std::uint32_t usage) { return 0x70000 | usage; }

TEST(Keysym, FromHid) {
  // An empty second value means that the key has no keysym. Many entries sit at the ends of a run,
  // such as usages 4 and 29 for a and z. Digit 0 is listed apart because HID places it after 9.
  const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
      {hid(4), 0x61},     {hid(29), 0x7A},   {hid(30), 0x31},   {hid(38), 0x39},  {hid(39), 0x30},
      {hid(40), 0xFF0D},  {hid(44), 0x20},   {hid(49), 0x5C},   {hid(50), {}},    {hid(57), 0xFFE5},
      {hid(58), 0xFFBE},  {hid(69), 0xFFC9}, {hid(76), 0xFFFF}, {hid(89), 0xFFB1}, {hid(97), 0xFFB9},
      {hid(98), 0xFFB0},  {hid(99), 0xFFAE}, {hid(100), {}},    {hid(101), 0xFF67}, {hid(102), {}},
      {hid(224), 0xFFE3}, {hid(227), 0xFFEB}, {hid(231), 0xFFEC}, {hid(232), {}},  {hid(3), {}},
      {0x80004, {}},      {4, {}},
  };
  for (const auto& [code, sym] : cases) EXPECT_EQ(keysym::from_hid(code), sym) << std::hex << code;
}

struct Step {
  std::uint32_t sym;
  bool down;
};
std::vector<VncStep> keys(std::initializer_list<Step> steps) {
  std::vector<VncStep> out;
  for (const auto& s : steps) out.push_back({VncStep::Key{s.sym, s.down}});
  return out;
}
std::vector<KeyOutput> change(std::uint32_t usage, bool down) { return {KeyChange{hid(usage), down}}; }

TEST(VncKeyboard, ShiftedKeysKeepTheirKeysymUntilRelease) {
  VncKeyboard keyboard(false);
  EXPECT_EQ(keyboard.steps_for(change(225, true)), keys({{0xFFE1, true}}));
  EXPECT_EQ(keyboard.steps_for(change(31, true)), keys({{0x40, true}}));  // Shift + 2: at sign
  EXPECT_EQ(keyboard.steps_for(change(225, false)), keys({{0xFFE1, false}}));
  // Shift is already up here, yet the release must name the keysym that was pressed. Sending 0x32
  // for a plain 2 would leave 0x40 held down on the server.
  EXPECT_EQ(keyboard.steps_for(change(31, false)), keys({{0x40, false}}));
  EXPECT_EQ(keyboard.steps_for(change(229, true)), keys({{0xFFE2, true}}));
  EXPECT_EQ(keyboard.steps_for(change(4, true)), keys({{0x41, true}}));
  // Right Shift from the step above is still down, so the grave key gives a tilde.
  EXPECT_EQ(keyboard.steps_for(change(53, true)), keys({{0x7E, true}}));
  EXPECT_EQ(keyboard.steps_for(change(40, true)), keys({{0xFF0D, true}}));  // not in the table
}

TEST(VncKeyboard, TypedCharacters) {
  VncKeyboard keyboard(false);
  // The character wins over the keysym of the key.
  EXPECT_EQ(keyboard.steps_typed(change(8, true), U'é', hid(8)), keys({{0xE9, true}}));
  // A release brings no character and usage 0, so 0xE9 can only come from what the keyboard kept
  // at the press.
  EXPECT_EQ(keyboard.steps_typed(change(8, false), std::nullopt, 0), keys({{0xE9, false}}));
  // Latin-1 characters are their own keysym, as 0xE9 was. Beyond them the keysym is 0x1000000 plus
  // the code point, here U+20AC.
  EXPECT_EQ(keyboard.steps_typed(change(8, true), U'€', hid(8)), keys({{0x10020AC, true}}));
  // Not for another usage, not for control characters.
  EXPECT_EQ(keyboard.steps_typed(change(9, true), U'x', hid(8)), keys({{0x66, true}}));
  EXPECT_EQ(keyboard.steps_typed(change(40, true), U'\r', hid(40)), keys({{0xFF0D, true}}));
  // Ignored while Control is held: Control with C sends c.
  keyboard.steps_for(change(224, true));
  EXPECT_EQ(keyboard.steps_typed(change(6, true), U'\x03', hid(6)), keys({{0x63, true}}));
  EXPECT_EQ(keyboard.steps_typed(change(7, true), U'd', hid(7)), keys({{0x64, true}}));
}

TEST(VncKeyboard, LanguageChordByServerKind) {
  for (const bool mac : {true, false}) {
    VncKeyboard keyboard(mac);
    const std::uint32_t modifier = mac ? 0xFFE3 : 0xFFEB;
    // The modifier goes down first and up last, so the space falls inside it, and a pause comes
    // before each of the four key events.
    const std::vector<VncStep> expected = {
        {VncStep::Pause{kChordPause}}, {VncStep::Key{modifier, true}}, {VncStep::Pause{kChordPause}},
        {VncStep::Key{0x20, true}},    {VncStep::Pause{kChordPause}},  {VncStep::Key{0x20, false}},
        {VncStep::Pause{kChordPause}}, {VncStep::Key{modifier, false}}};
    EXPECT_EQ(keyboard.steps_for({NextInputLanguage{}}), expected);
  }
}

TEST(CutText, EncodeAndDecode) {
  // A character that Latin-1 holds becomes one byte. The euro sign on the next line is not in
  // Latin-1, so its UTF-8 bytes go out unchanged.
  EXPECT_EQ(cut_text::encode("\xC3\xA9"), (Bytes{0xE9}));
  EXPECT_EQ(cut_text::encode("\xE2\x82\xAC"), (Bytes{0xE2, 0x82, 0xAC}));
  // Only the pair CR LF shrinks to LF; a lone CR stays.
  EXPECT_EQ(cut_text::encode("a\r\nb\rc\n"), to_bytes("a\nb\rc\n"));
  EXPECT_EQ(cut_text::encode(std::string(1'048'576, 'a'))->size(), 1'048'576u);
  EXPECT_FALSE(cut_text::encode(std::string(2 * 1'048'576, 'a')));
  // A lone 0xE9 is not valid UTF-8, so it is read as Latin-1, while the valid sequence below is
  // kept as UTF-8.
  EXPECT_EQ(cut_text::decode(Bytes{0xE9}), "\xC3\xA9");
  EXPECT_EQ(cut_text::decode(Bytes{0xE2, 0x82, 0xAC, '\n'}), "\xE2\x82\xAC\n");
}

}  // namespace
}  // namespace nivor::protocol_vnc
