#pragma once

// Clipboard text on the wire: sent as ISO 8859-1 when every character allows
// it and as UTF-8 otherwise; read as UTF-8 when the bytes are valid UTF-8 and
// as ISO 8859-1 otherwise.

#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::protocol_vnc::cut_text {

// `text` is UTF-8 (invalid bytes are kept as they are). CR LF becomes LF.
// None when the result is longer than the protocol allows.
std::optional<Bytes> encode(std::string_view text);

// The text as UTF-8.
std::string decode(ByteView bytes);

}  // namespace nivor::protocol_vnc::cut_text
