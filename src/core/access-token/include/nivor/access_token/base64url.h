#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::access_token {

// Base64 with the URL- and file-safe alphabet, without padding.
std::string base64url_encode(ByteView bytes);

// Strict decoding: "=" padding, characters outside the alphabet, a length that
// leaves a single trailing character and non-zero trailing bits are all
// refused. The error is a short description of the first fault found.
std::expected<Bytes, std::string> base64url_decode(std::string_view text);

}  // namespace nivor::access_token
