/*
 * Converts between socket addresses and their text form, v4 as host:port and v6 as
 * [host%scope]:port, and reduces a list of such texts to distinct, usable addresses.
 * accept_candidates takes the texts in order, parses each one, drops those that fail or that
 * usable turns down, and keeps the first of equal results. Parsing does no name lookup: inet_pton
 * reads the host and a digits-only reader takes the port and scope.
 */
#include "nivor/protocol_rendezvous/candidates.h"

#include <arpa/inet.h>

#include <algorithm>

namespace nivor::protocol_rendezvous {

namespace {

// Longer texts cannot be an address; bounds the copy made for inet_pton.
constexpr std::size_t kMaxAddressText = 64;

// One or more decimal digits whose value fits in `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The limit is tested after each digit, so value is at most max before it is multiplied, and
    // the 64-bit result cannot overflow however long the text is. With max 65535, the text 65536
    // fails on its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool parse_ip(std::string_view text, int family, std::uint8_t* out) {
  if (text.empty() || text.size() > kMaxAddressText) return false;
  const std::string copy(text);
  return inet_pton(family, copy.c_str(), out) == 1;
}

bool usable(const SocketAddress& a) {
  if (a.port == 0) return false;
  if (a.family == SocketAddress::Family::V4) {
    const auto* o = a.octets.data();
    const bool unspecified = o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0;
    const bool broadcast = o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255;
    // First octets 224 to 239 are the v4 multicast block; private ranges pass.
    const bool multicast = o[0] >= 224 && o[0] <= 239;
    return !unspecified && !broadcast && !multicast;
  }
  const bool unspecified =
      std::all_of(a.octets.begin(), a.octets.end(), [](std::uint8_t b) { return b == 0; });
  const bool multicast = a.octets[0] == 0xff;
  return !unspecified && !multicast;
}

}  // namespace

std::string SocketAddress::to_string() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  const int af = family == Family::V4 ? AF_INET : AF_INET6;
  inet_ntop(af, octets.data(), buffer, sizeof buffer);
  std::string out;
  if (family == Family::V4) {
    out = buffer;
  } else {
    out = "[";
    out += buffer;
    // Scope 0 stands for no scope, so a text with %0 comes back without the suffix.
    if (scope_id != 0) out += "%" + std::to_string(scope_id);
    out += "]";
  }
  out += ":" + std::to_string(port);
  return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.starts_with(':')) return std::nullopt;
    port_text = rest.substr(1);
    if (const std::size_t percent = inside.find('%'); percent != std::string_view::npos) {
      // The scope must be a number; an interface name such as %eth0 fails the whole address.
      const auto scope = parse_decimal(inside.substr(percent + 1), UINT32_MAX);
      if (!scope) return std::nullopt;
      address.scope_id = *scope;
      inside = inside.substr(0, percent);
    }
    address.family = SocketAddress::Family::V6;
    if (!parse_ip(inside, AF_INET6, address.octets.data())) return std::nullopt;
  } else {
    // A v6 text without brackets ends up here too, and fails because its host part still holds
    // colons that AF_INET does not take.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    port_text = text.substr(colon + 1);
    address.family = SocketAddress::Family::V4;
    if (!parse_ip(text.substr(0, colon), AF_INET, address.octets.data())) return std::nullopt;
  }
  const auto port = parse_decimal(port_text, UINT16_MAX);
  if (!port) return std::nullopt;
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

std::vector<SocketAddress> accept_candidates(std::span<const std::string> addresses) {
  std::vector<SocketAddress> accepted;
  // The cap counts texts examined, not addresses accepted, so bad entries use up places. It also
  // keeps the linear duplicate search below short.
  const std::size_t looked_at = std::min(addresses.size(), kCandidatesLookedAt);
  for (std::size_t i = 0; i < looked_at; ++i) {
    auto address = parse_socket_address(addresses[i]);
    if (!address || !usable(*address)) continue;
    if (std::find(accepted.begin(), accepted.end(), *address) != accepted.end()) continue;
    accepted.push_back(*address);
  }
  return accepted;
}

}  // namespace nivor::protocol_rendezvous
