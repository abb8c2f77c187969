#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nivor/access_token/token_error.h"
#include "nivor/base/bytes.h"

namespace nivor::access_token {

// Fixed values of every token the account service issues.
inline constexpr std::string_view kIssuer = "nivor-account-api";
inline constexpr std::string_view kAccessAudience = "nivor";
inline constexpr std::string_view kTicketAudience = "nivor-unattended";
inline constexpr std::string_view kStaffAudience = "nivor-staff";

// Times are seconds since 1970-01-01 UTC.

// The body of an account access token.
struct Body {
  std::string iss;
  std::string aud;
  std::string sub;  // account
  std::string did;  // device the token was issued for
  std::uint64_t iat = 0;
  std::uint64_t exp = 0;
  friend bool operator==(const Body&, const Body&) = default;
};

// The body of an unattended-access ticket.
struct TicketBody {
  std::string iss;
  std::string aud;
  std::string sub;  // account
  std::string did;  // device the ticket was issued for
  std::string tgt;  // device the ticket admits its holder to
  std::string jti;  // the ticket's own id
  std::uint64_t iat = 0;
  std::uint64_t exp = 0;
  friend bool operator==(const TicketBody&, const TicketBody&) = default;
};

// The body of a staff badge.
struct StaffBody {
  std::string iss;
  std::string aud;
  std::string sub;   // account
  std::string name;  // staff member's name to show to the sharer
  std::string join;  // join id the badge was issued for
  std::uint64_t iat = 0;
  std::uint64_t exp = 0;
  friend bool operator==(const StaffBody&, const StaffBody&) = default;
};

// Strict readers of a body's JSON. An object may list its keys in any order and
// carry unknown keys (skipped whatever their value); a key given twice, a
// missing key, a value of the wrong JSON type (times must be integers from 0 to
// 2^64-1, so 1.0 and 1e3 are refused) or anything but white space after the
// value is Malformed. An array holding exactly the values in key order is also
// accepted. Nothing is checked beyond the shape.
std::expected<Body, TokenError> read_body(ByteView json);
std::expected<TicketBody, TokenError> read_ticket_body(ByteView json);
std::expected<StaffBody, TokenError> read_staff_body(ByteView json);

}  // namespace nivor::access_token
