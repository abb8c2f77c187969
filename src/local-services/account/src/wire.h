#pragma once

// Small encodings of the account service's wire: standard Base64, times,
// query strings and form bodies, Base32 for authenticator secrets.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::local_services::account {

// Standard Base64 with padding.
std::string base64_encode(ByteView bytes);
// Strict: padding required, no other characters, no stray bits.
std::optional<Bytes> base64_decode(std::string_view text);

// RFC 4648 Base32 without padding (authenticator apps read it).
std::string base32_encode(ByteView bytes);

// Milliseconds since 1970 as extended ISO-8601 UTC with milliseconds and "Z".
std::string iso_time(std::int64_t ms);

// "%XX" and "+" (a blank, in forms) decoded; nothing on a bad escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank);
// Percent-encodes everything but unreserved characters.
std::string percent_encode(std::string_view text);

// "a=1&b=2": each name's first value; nothing when an escape is bad.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view text);

// SHA-256 of the bytes.
Bytes sha256(ByteView bytes);
// Base64url without padding.
std::string base64url(ByteView bytes);

// Random bytes as lower-case hexadecimal, for ids and secrets.
std::string random_hex(std::size_t bytes);

}  // namespace nivor::local_services::account
