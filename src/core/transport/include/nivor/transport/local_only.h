#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "nivor/base/io_error.h"
#include "nivor/channel/byte_stream.h"

// The rule that keeps the VNC client's connections on the local network or a
// VPN, and the one TCP connect that obeys it.
namespace nivor::transport {

// What the rule says of one address. The two refusals keep this order
// wherever they are mapped onward.
enum class AddressVerdict {
  Public,    // refused: outside every admitted range
  NotAHost,  // refused: unspecified, broadcast or multicast
  Local,     // admitted: private, carrier-grade NAT (VPNs), loopback, link-local, unique local
};

// Classifies one address; an IPv4-mapped IPv6 address gets its IPv4 verdict.
AddressVerdict check_ip(const boost::asio::ip::address& address);
AddressVerdict check_ip(const boost::asio::ip::address_v4& address);
AddressVerdict check_ip(const boost::asio::ip::address_v6& address);

// Classifies what the user typed when it is an IP address: white space around
// it is ignored, and an IPv6 address may sit in brackets. Gives nothing for
// anything else (a host name, an address with a port or a zone); never looks
// anything up.
std::optional<AddressVerdict> check_host_text(std::string_view text);

// The failure of connect_local_tcp.
struct LocalConnectError {
  // A resolved address is refused; carries Public or NotAHost.
  struct NotLocal {
    AddressVerdict verdict;
  };
  // The resolver failed or gave no address.
  struct NameNotFound {
    IoError error;
  };
  // Every connection attempt failed (the last attempt's error), or setting
  // no-delay failed.
  struct ConnectFailed {
    IoError error;
  };

  std::variant<NotLocal, NameNotFound, ConnectFailed> value;

  // "the address is not on the local network or a VPN",
  // "the name could not be found: <error>", "could not connect: <error>".
  std::string text() const;
};

using LocalConnectResult = std::expected<channel::ByteStreamPtr, LocalConnectError>;

// How long one connection attempt may take before it counts as failed.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// How long a name lookup may take before it counts as failed.
inline constexpr std::chrono::seconds kResolveTimeout{10};

// The two steps of connect_local_tcp that reach the network.
class TcpDialer {
 public:
  virtual ~TcpDialer() = default;
  // Resolves host and port, addresses in the resolver's order. An IP text
  // resolves to itself without a lookup.
  virtual channel::AsyncIo<std::vector<boost::asio::ip::tcp::endpoint>> resolve(std::string host, std::uint16_t port) = 0;
  // One TCP connection attempt.
  virtual channel::AsyncIo<boost::asio::ip::tcp::socket> connect(boost::asio::ip::tcp::endpoint endpoint) = 0;
};

// The platform resolver (on Asio's lookup thread) and TCP connect, each
// bounded by its time-out. Stateless; one instance may serve any number of
// calls at once.
class SystemTcpDialer final : public TcpDialer {
 public:
  explicit SystemTcpDialer(std::chrono::milliseconds connect_timeout = kConnectTimeout,
                           std::chrono::milliseconds resolve_timeout = kResolveTimeout)
      : connect_timeout_(connect_timeout), resolve_timeout_(resolve_timeout) {}

  channel::AsyncIo<std::vector<boost::asio::ip::tcp::endpoint>> resolve(std::string host, std::uint16_t port) override;
  channel::AsyncIo<boost::asio::ip::tcp::socket> connect(boost::asio::ip::tcp::endpoint endpoint) override;

 private:
  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds resolve_timeout_;
};

// Resolves `host` (white space around it removed, nothing else) and `port`,
// refuses unless every resolved address is Local, before any connection is
// tried, then connects to the addresses in order and gives the first
// connection, with no-delay set, as a ByteStream. Runs on the caller's
// executor; nothing is left open on failure. `dialer` must outlive the call.
boost::asio::awaitable<LocalConnectResult> connect_local_tcp(std::string host, std::uint16_t port, TcpDialer& dialer);
// The same with a SystemTcpDialer.
boost::asio::awaitable<LocalConnectResult> connect_local_tcp(std::string host, std::uint16_t port);

}  // namespace nivor::transport
