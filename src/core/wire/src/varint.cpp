/*
 * Decodes a base-128 varint, lowest 7 bits first: AC 02 gives 0x2c | 2 << 7 = 300 with size 2.
 */
#include "nivor/wire/varint.h"

namespace nivor::wire {

std::expected<Varint, DecodeError> read_varint(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (i == bytes.size()) return std::unexpected(DecodeError::buffer_underflow);
    const std::uint8_t b = bytes[i];
    // Nine bytes fill bits 0 to 62, so the tenth has only bit 63 left.
    if (i == kMaxVarintBytes - 1 && b > 1) return std::unexpected(DecodeError::invalid_varint);
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return Varint{value, i + 1};
  }
  return std::unexpected(DecodeError::invalid_varint);
}

}  // namespace nivor::wire
