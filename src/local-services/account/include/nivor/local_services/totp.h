#pragma once

// Authenticator codes: HMAC-SHA-1, 30 s steps, 6 digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::local_services::account {

inline constexpr std::int64_t kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;
// Steps either side of the current one that are still taken.
inline constexpr std::int64_t kTotpWindow = 1;

std::int64_t totp_step(std::int64_t unix_seconds);
// The code of one step, with leading zeros.
std::string totp_code(ByteView secret, std::int64_t step, int digits = kTotpDigits);
// The step within the window around `unix_seconds` whose code is `code`.
std::optional<std::int64_t> totp_match(ByteView secret, std::string_view code, std::int64_t unix_seconds);

}  // namespace nivor::local_services::account
