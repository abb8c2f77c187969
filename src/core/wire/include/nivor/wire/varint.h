#pragma once

// Low-level pieces of the Protocol Buffers wire format, shared by the message
// codec and by stream framing (length prefixes).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "nivor/base/bytes.h"
#include "nivor/wire/error.h"
#include "nivor/base/utf8.h"

namespace nivor::wire {

enum class WireType : std::uint8_t {
  varint = 0,
  fixed64 = 1,
  length_delimited = 2,
  start_group = 3,
  end_group = 4,
  fixed32 = 5,
};

inline constexpr std::size_t kMaxVarintBytes = 10;
// Nested messages and skipped groups below the top-level message.
inline constexpr std::uint32_t kMaxDepth = 100;
inline constexpr std::uint32_t kMaxTag = (1u << 29) - 1;

// Bytes the base-128 varint of v takes: 1 below 128, one more per further 7 bits.
constexpr std::size_t varint_size(std::uint64_t v) {
  return static_cast<std::size_t>(((std::bit_width(v | 1) - 1) * 9 + 73) / 64);
}

// Writes the varint of v at out, which must have varint_size(v) bytes; returns
// the position after it.
inline std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

inline void append_varint(Bytes& out, std::uint64_t v) {
  std::uint8_t buf[kMaxVarintBytes];
  out.insert(out.end(), buf, put_varint(buf, v));
}

struct Varint {
  std::uint64_t value = 0;
  std::size_t size = 0;  // bytes the varint took
};

// Reads the varint at the start of bytes. buffer_underflow: the bytes end
// before the varint does (fewer than 10 bytes, all with the high bit set);
// invalid_varint: it cannot end within 10 bytes or does not fit in 64 bits.
std::expected<Varint, DecodeError> read_varint(ByteView bytes);

using nivor::is_utf8;

}  // namespace nivor::wire
