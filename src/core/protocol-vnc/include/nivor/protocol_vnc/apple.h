#pragma once

// The two sign-in methods spoken after the security type is chosen: VNC
// authentication (a DES answer to the server's challenge) and the
// Diffie-Hellman method of Mac screen sharing (type 30), which sends the user
// name and password encrypted under the agreed key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/protocol_vnc/input_stream.h"

namespace nivor::protocol_vnc {

// Fills a buffer with secure random bytes; false when none can be had.
using RandomFill = std::function<bool(MutableByteView)>;

// The system's secure random source, at most 256 bytes per request.
bool random(MutableByteView buffer);

// The 16-byte answer of VNC authentication: the challenge encrypted with
// single DES (ECB, two blocks) under the first 8 password bytes, zero-padded,
// each byte's bits reversed. None when DES is not available.
std::optional<std::array<std::uint8_t, 16>> vnc_response(ByteView password,
                                                          const std::array<std::uint8_t, 16>& challenge);

// `value`, a big-endian unsigned number, as exactly `width` bytes: leading
// zeros dropped, then left-padded with zeros. The value must fit.
Bytes to_fixed_bytes(ByteView value, std::size_t width);

// Copies at most field.size() - 1 bytes of `text` to the start of `field` and
// a zero byte after them; the rest of the field is left as it is.
void put_field(MutableByteView field, std::string_view text);

namespace apple {

// Largest key length in bytes a server may announce.
inline constexpr std::uint16_t kMaxKeyLength = 512;

// Runs the type-30 method up to and including the flush of the answer: reads
// the server's parameters and key, writes the encrypted credentials and this
// side's public key. The SecurityResult is the caller's.
AsyncVnc<void> sign_in(InputStream& in, channel::ByteStream& out, std::string_view user_name,
                       std::string_view password, RandomFill fill = &random);

}  // namespace apple

}  // namespace nivor::protocol_vnc
