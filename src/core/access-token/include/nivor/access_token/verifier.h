#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nivor/access_token/body.h"
#include "nivor/access_token/token_error.h"
#include "nivor/base/bytes.h"

namespace nivor::access_token {

using PublicKey = std::array<std::uint8_t, 32>;

// The header part every token starts with: base64url of
// {"alg":"EdDSA","typ":"JWT"}. Any other spelling is refused.
inline constexpr std::string_view kHeaderPart = "eyJhbGciOiJFZERTQSIsInR5cCI6IkpXVCJ9";

// How long after its expiry a token is still taken, to absorb clock skew
// between this computer and the account service.
inline constexpr std::chrono::seconds kExpiryAllowance{300};

// The `now` to pass to the checks: wall-clock seconds since 1970 minus the
// allowance, or 0 when the clock reads earlier than that.
std::uint64_t verification_now(std::chrono::system_clock::time_point wall);

// The public key as base64url text without padding (43 characters).
std::string public_key_text(const PublicKey& key);

// Checks compact EdDSA tokens of the account service offline against its
// 32-byte Ed25519 public key. Immutable: any number of threads may use one
// verifier at once. Reads no clock; `now` is seconds since 1970.
class Verifier {
 public:
  explicit Verifier(const PublicKey& key) : key_(key) {}

  // Loads the key from base64url text (white space around it is ignored). The
  // error is a text for the caller's log: the decoder's fault, or
  // "an Ed25519 public key is 32 bytes".
  static std::expected<Verifier, std::string> from_text(std::string_view text);

  const PublicKey& public_key() const { return key_; }

  // Checks the token's form and its signature, and only then decodes the body
  // part. Gives the body bytes, or Malformed / BadSignature.
  std::expected<Bytes, TokenError> signed_body(std::string_view token) const;

  // Each check verifies the signature, reads its kind's body, and requires the
  // fixed issuer, its kind's audience and now < exp. `iat` and the other keys
  // are left to the caller.
  std::expected<Body, TokenError> verify(std::string_view token, std::uint64_t now) const;
  std::expected<TicketBody, TokenError> verify_ticket(std::string_view token, std::uint64_t now) const;
  std::expected<StaffBody, TokenError> verify_staff_badge(std::string_view token, std::uint64_t now) const;

 private:
  PublicKey key_;
};

}  // namespace nivor::access_token
