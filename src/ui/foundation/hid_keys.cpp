/*
 * Turns key codes from Linux evdev, X and Qt into one 32-bit form of a keyboard usage, with 0 as
 * the answer for a key that has none. X keycodes are shifted to evdev codes and share that path, a
 * look-up in a table indexed by the code. Qt keys take a separate path of two ranges and a switch,
 * because Qt::Key values are no evdev codes. Nothing here changes at run time, so the functions
 * can be called in any order.
 */
#include "hid_keys.h"

#include <QtCore/qnamespace.h>

#include <array>
#include <cstddef>

namespace nivor::ui {

namespace {

// X keycodes start at 8, so evdev code 1 arrives as 9.
constexpr std::uint32_t kXKeycodeOffset = 8;

// The usage fits in a byte because the page is added only on look-up. The evdev code serves as an
// index and must stay below kEvdevCodes.
struct KeyPair {
  std::uint16_t evdev;
  std::uint8_t usage;
};

// Linux input key codes and the keyboard-page usages of the same keys.
constexpr KeyPair kKeyPairs[] = {
    {30, 0x04},  {48, 0x05},  {46, 0x06},  {32, 0x07},  {18, 0x08},  {33, 0x09},  {34, 0x0A},  {35, 0x0B},
    {23, 0x0C},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {50, 0x10},  {49, 0x11},  {24, 0x12},  {25, 0x13},
    {16, 0x14},  {19, 0x15},  {31, 0x16},  {20, 0x17},  {22, 0x18},  {47, 0x19},  {17, 0x1A},  {45, 0x1B},
    {21, 0x1C},  {44, 0x1D},  {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},
    {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},  {28, 0x28},  {1, 0x29},   {14, 0x2A},  {15, 0x2B},
    {57, 0x2C},  {12, 0x2D},  {13, 0x2E},  {26, 0x2F},  {27, 0x30},  {43, 0x31},  {39, 0x33},  {40, 0x34},
    {41, 0x35},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},
    {62, 0x3D},  {63, 0x3E},  {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {87, 0x44},
    {88, 0x45},  {99, 0x46},  {70, 0x47},  {119, 0x48}, {110, 0x49}, {102, 0x4A}, {104, 0x4B}, {111, 0x4C},
    {107, 0x4D}, {109, 0x4E}, {106, 0x4F}, {105, 0x50}, {108, 0x51}, {103, 0x52}, {69, 0x53},  {98, 0x54},
    {55, 0x55},  {74, 0x56},  {78, 0x57},  {96, 0x58},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {75, 0x5C},
    {76, 0x5D},  {77, 0x5E},  {71, 0x5F},  {72, 0x60},  {73, 0x61},  {82, 0x62},  {83, 0x63},  {86, 0x64},
    {127, 0x65}, {116, 0x66}, {117, 0x67}, {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C},
    {188, 0x6D}, {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73}, {138, 0x75},
    {113, 0x7F}, {115, 0x80}, {114, 0x81}, {121, 0x85}, {89, 0x87},  {93, 0x88},  {124, 0x89}, {92, 0x8A},
    {94, 0x8B},  {122, 0x90}, {123, 0x91}, {29, 0xE0},  {42, 0xE1},  {56, 0xE2},  {125, 0xE3}, {97, 0xE4},
    {54, 0xE5},  {100, 0xE6}, {126, 0xE7},
};

// The largest code in the pairs is 194. A pair at or above this bound would stop the build, as the
// table is computed in a constant expression.
constexpr std::size_t kEvdevCodes = 256;

// Codes without a pair keep the 0 of the initialisation, which the look-up reads as "no usage". Of
// two pairs with the same evdev code, the later would win.
constexpr std::array<std::uint8_t, kEvdevCodes> evdev_table() {
  std::array<std::uint8_t, kEvdevCodes> table{};
  for (const KeyPair& pair : kKeyPairs) table[pair.evdev] = pair.usage;
  return table;
}
constexpr std::array<std::uint8_t, kEvdevCodes> kEvdevToUsage = evdev_table();

}  // namespace

std::uint32_t hid_usage_of_evdev(std::uint32_t code) {
  // The bound comes first so that the index is valid. Code 30 finds 0x04 and gives 0x70004; code
  // 84 has no pair and gives 0.
  if (code >= kEvdevCodes || kEvdevToUsage[code] == 0) return 0;
  return kKeyboardPage | kEvdevToUsage[code];
}

std::uint32_t hid_usage_of_x_keycode(std::uint32_t keycode) {
  // Below the offset the unsigned subtraction would wrap to a huge number. Keycode 38 becomes code
  // 30.
  if (keycode < kXKeycodeOffset) return 0;
  return hid_usage_of_evdev(keycode - kXKeycodeOffset);
}

std::uint32_t hid_usage_of_qt_key(int key) {
  // Letters, and the digits 1 to 9, are consecutive in both numberings, so an offset is enough:
  // Key_C gives 0x04 + 2 = 0x06. Zero sits before 1 in Qt but after 9 in the usages, hence its own
  // case below.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return kKeyboardPage | std::uint32_t(0x04 + (key - Qt::Key_A));
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return kKeyboardPage | std::uint32_t(0x1E + (key - Qt::Key_1));
  switch (key) {
    case Qt::Key_0: return kKeyboardPage | 0x27;
    case Qt::Key_Return: return kKeyboardPage | 0x28;
    case Qt::Key_Escape: return kKeyboardPage | 0x29;
    case Qt::Key_Backspace: return kKeyboardPage | 0x2A;
    case Qt::Key_Tab: return kKeyboardPage | 0x2B;
    case Qt::Key_Space: return kKeyboardPage | 0x2C;
    case Qt::Key_Right: return kKeyboardPage | 0x4F;
    case Qt::Key_Left: return kKeyboardPage | 0x50;
    case Qt::Key_Down: return kKeyboardPage | 0x51;
    case Qt::Key_Up: return kKeyboardPage | 0x52;
    // These Qt keys do not tell left from right, so they give the left-hand usages.
    case Qt::Key_Control: return kKeyboardPage | 0xE0;
    case Qt::Key_Shift: return kKeyboardPage | 0xE1;
    case Qt::Key_Alt: return kKeyboardPage | 0xE2;
    case Qt::Key_Meta: return kKeyboardPage | 0xE3;
    default: return 0;
  }
}

}  // namespace nivor::ui
