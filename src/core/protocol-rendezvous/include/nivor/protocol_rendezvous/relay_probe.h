#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nivor/base/bytes.h"

// The relay probe datagram: a client sends a probe, the relay sends back its
// echo. Layout (26 bytes): kind (3 probe, 4 echo), the 17 ASCII bytes of the
// magic, the prober's 64-bit nonce big-endian. Sent over UDP and as one binary
// WebSocket message.
namespace nivor::protocol_rendezvous::relay_probe {

inline constexpr std::size_t kSize = 26;
inline constexpr std::uint8_t kProbeKind = 3;
inline constexpr std::uint8_t kEchoKind = 4;
inline constexpr std::string_view kMagic = "nivor-relay-probe";

// The probe for `nonce`, exactly kSize bytes.
Bytes probe(std::uint64_t nonce);

// The nonce of an echo; nothing when the datagram is not an echo (wrong
// length, kind or magic). The nonce itself is not checked.
std::optional<std::uint64_t> nonce_of_echo(ByteView datagram);

// The relay's side: the echo of a probe (the same bytes with the echo kind);
// nothing when the datagram is not a probe.
std::optional<Bytes> echo_of(ByteView datagram);

}  // namespace nivor::protocol_rendezvous::relay_probe
