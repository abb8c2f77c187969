#pragma once

// The RFB 3.x handshake: version, security type and sign-in, SecurityResult,
// ClientInit and ServerInit. Strictly sequential on one task; nothing is kept
// when it fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/protocol_vnc/apple.h"
#include "nivor/protocol_vnc/input_stream.h"

namespace nivor::protocol_vnc {

// Longest text (refusal reason, desktop name) a server may send.
inline constexpr std::uint32_t kMaxTextLength = 0x10000;
// Largest screen: each side at most 16,384 and at most 7,680 × 4,320 pixels.
inline constexpr std::uint32_t kMaxSide = 16'384;
inline constexpr std::uint64_t kMaxPixels = 33'177'600;

inline constexpr std::uint8_t kSecurityNone = 1;
inline constexpr std::uint8_t kSecurityVnc = 2;
inline constexpr std::uint8_t kSecurityApple = 30;

struct Credentials {
  std::optional<std::string> user_name;  // only the Apple method uses it
  std::optional<std::string> password;
};

struct ServerInit {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::string name;
};

namespace handshake {

// The minor version to speak (3, 7 or 8) for the server's 12-byte
// announcement.
VncResult<std::uint32_t> parse_version(ByteView announcement);

// Whether a screen size is one the client accepts.
bool screen_size_ok(std::uint32_t width, std::uint32_t height);

// The security type to ask for among those a 3.7 or later server offers, or
// the failure when none fits.
VncResult<std::uint8_t> choose_security(ByteView offered, const Credentials& credentials);

// A length-prefixed text: at most kMaxTextLength bytes, decoded as UTF-8 with
// each invalid sequence replaced by U+FFFD.
AsyncVnc<std::string> read_text(InputStream& in);

// Everything from the version exchange to ServerInit.
AsyncVnc<ServerInit> run(InputStream& in, channel::ByteStream& out, const Credentials& credentials,
                         RandomFill fill = &random);

}  // namespace handshake

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(ByteView bytes);

}  // namespace nivor::protocol_vnc
