#pragma once

// X25519 over OpenSSL, for the Noise handshake and the own-device pairing.
// A refusal leaves nothing on OpenSSL's per-thread error queue, where it would
// be taken for the failure of the thread's next OpenSSL call.

#include <array>
#include <cstdint>
#include <optional>

namespace nivor::secure {

using X25519Key = std::array<std::uint8_t, 32>;

// The public key of a private key (clamped as X25519 does); none when refused.
std::optional<X25519Key> x25519_public(const X25519Key& private_key);

// The shared value; none when refused or all zero (the peer's key has small
// order). The caller wipes it.
std::optional<X25519Key> x25519_shared(const X25519Key& private_key, const X25519Key& public_key);

}  // namespace nivor::secure
