#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// UDP address candidates as Candidates bodies carry them: "a.b.c.d:port" or
// "[v6address]:port", the IPv6 form optionally with "%scope" (a decimal scope
// number) inside the brackets.
namespace nivor::protocol_rendezvous {

struct SocketAddress {
  enum class Family { V4, V6 };

  Family family = Family::V4;
  std::array<std::uint8_t, 16> octets{};  // network order; IPv4 uses the first 4
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only

  // The text form that parse_socket_address reads back.
  std::string to_string() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Parses one socket-address text; nothing when it is not one.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Only this many leading entries of a received Candidates are looked at,
// accepted or not.
inline constexpr std::size_t kCandidatesLookedAt = 4;

// The peer's usable candidates, in the order received: of the first four
// entries, those that parse with a port other than 0 and an address that can
// be a unicast peer (not unspecified, not broadcast, not multicast), each
// distinct address (family, address, port, scope) once.
std::vector<SocketAddress> accept_candidates(std::span<const std::string> addresses);

}  // namespace nivor::protocol_rendezvous
