/*
 * Converts clipboard text between UTF-8 and the bytes of an RFB cut-text message. Both directions
 * prefer one form and fall back to the other: encode tries Latin-1 first, decode UTF-8.
 */
#include "nivor/protocol_vnc/cut_text.h"

#include "nivor/base/utf8.h"
#include "nivor/protocol_vnc/client.h"

namespace nivor::protocol_vnc::cut_text {

std::optional<Bytes> encode(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only a CR directly before an LF; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  Bytes out;
  bool latin1 = is_utf8(lf);
  if (latin1) {
    // Every character at most U+00FF: one byte each.
    out.reserve(lf.size());
    for (std::size_t i = 0; i < lf.size() && latin1; ++i) {
      const auto b = static_cast<std::uint8_t>(lf[i]);
      if (b < 0x80) {
        out.push_back(b);
      } else if ((b == 0xC2 || b == 0xC3) && i + 1 < lf.size()) {
        // The lead byte gives the top two bits: C3 A9 becomes 0xC0 | 0x29 = 0xE9.
        out.push_back(static_cast<std::uint8_t>(((b & 0x03) << 6) | (static_cast<std::uint8_t>(lf[i + 1]) & 0x3F)));
        ++i;
      } else {
        latin1 = false;
      }
    }
  }
  // Replaces any partly converted output with the whole text.
  if (!latin1) out = to_bytes(lf);
  if (out.size() > kMaxCutText) return std::nullopt;
  return out;
}

std::string decode(ByteView bytes) {
  if (is_utf8(bytes.data(), bytes.size())) return std::string(as_text(bytes));
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // Reverses the Latin-1 step: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace nivor::protocol_vnc::cut_text
