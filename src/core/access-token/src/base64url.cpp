/*
 * Converts between bytes and unpadded base64url text, three bytes to four characters at a time
 * through a 24-bit group. Both directions share one alphabet; decoding inverts it through a table
 * built at compile time. The decoder first checks the characters and the length of the whole text,
 * so its later steps look up only valid characters.
 */
#include "nivor/access_token/base64url.h"

#include <array>
#include <cstdint>

namespace nivor::access_token {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot clash with a real entry, since those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast keeps the index within 0 to 255 where char is signed.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kTable = make_table();

std::string at_offset(std::string_view what, std::size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64url_encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 32 bytes reserve 44 characters and use 43.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // The missing low bits are sent as zeros: the single byte 0xff becomes the values 63 and 48,
  // "_w".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::expected<Bytes, std::string> base64url_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kTable[static_cast<unsigned char>(text[i])] == kInvalid) {
      return std::unexpected(at_offset("invalid base64url character", i));
    }
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid base64url length"));

  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  auto value = [&](std::size_t i) -> std::uint32_t { return kTable[static_cast<unsigned char>(text[i])]; };
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  std::size_t rest = text.size() - i;
  if (rest == 2) {
    // Two characters hold 12 bits, of which 8 are used. "_w" gives 0xff, while "_x" (49, low bit
    // set) is refused at offset 1, so each byte string has one accepted spelling.
    if ((value(i + 1) & 0x0f) != 0) return std::unexpected(at_offset("non-zero trailing bits", i + 1));
    std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
  } else if (rest == 3) {
    // Here 18 bits hold two bytes, leaving two bits that must be zero.
    if ((value(i + 2) & 0x03) != 0) return std::unexpected(at_offset("non-zero trailing bits", i + 2));
    std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace nivor::access_token
