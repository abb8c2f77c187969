/*
 * Learns from a relay which socket address it reports for a UDP socket, and converts such
 * addresses to and from text. bind_to_relay sends one type byte followed by the ticket, blocks in
 * receive_one for an answer, and passes the text after the reply's type byte to
 * parse_socket_address. Failed sends and malformed addresses end the call at once, while silence
 * or an unrelated datagram costs one try.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "nivor/transport/quic.h"

namespace nivor::transport {

namespace {

// Digits only, and the whole text must be consumed: "443" passes, while "+80", "80x" and "65536"
// do not. Five characters at most keep the value far below overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Waits up to `wait` for one datagram; nothing on time-out or a failed receive.
std::optional<std::pair<Bytes, UdpAddress>> receive_one(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return std::nullopt;
  Bytes buffer(kRelayReplyBuffer);
  UdpAddress from;
  socklen_t from_length = static_cast<socklen_t>(from.capacity());
  // A readable socket can still have nothing to deliver, for instance after a bad checksum;
  // MSG_DONTWAIT keeps that from blocking beyond the wait. from_length goes in as the capacity and
  // comes back as the sender's real address length.
  ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, from.data(), &from_length);
  if (got < 0) return std::nullopt;
  from.resize(from_length);
  buffer.resize(static_cast<std::size_t>(got));
  return std::make_pair(std::move(buffer), from);
}

}  // namespace

channel::IoResult<UdpAddress> bind_to_relay(UdpSocket& socket, const UdpAddress& relay, ByteView ticket) {
  Bytes request;
  request.reserve(1 + ticket.size());
  request.push_back(kRelayBindRequest);
  request.insert(request.end(), ticket.begin(), ticket.end());
  const int fd = socket.native_handle();

  // Each try waits for one datagram; anything but the relay's reply ends the
  // try and the request goes out again.
  for (int attempt = 0; attempt < kRelayBindTries; ++attempt) {
    ssize_t sent = ::sendto(fd, request.data(), request.size(), 0, relay.data(), static_cast<socklen_t>(relay.size()));
    if (sent < 0) return std::unexpected(IoError::from_errno("sendto", errno));
    auto received = receive_one(fd, kRelayBindWait);
    if (!received) continue;
    auto& [reply, from] = *received;
    // The emptiness test has to come before reply[0] is read.
    if (from != relay || reply.empty() || reply[0] != kRelayBindReply) continue;
    auto address = parse_socket_address(as_text(ByteView(reply).subspan(1)));
    if (!address) {
      return std::unexpected(IoError(IoErrorKind::invalid_data, "the relay's reply is not a socket address"));
    }
    return *address;
  }
  return std::unexpected(IoError(IoErrorKind::timed_out, "the relay did not answer the binding request"));
}

std::optional<UdpAddress> parse_socket_address(std::string_view text) {
  boost::system::error_code ec;
  // For "[::1]:443" the "]:" is found at 4, so the host is the 3 characters from 1 and the port
  // starts at 6.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(1, close - 1));
    // make_address_v6 would accept a scope such as "%eth0", which only has meaning on one machine.
    if (host.find('%') != std::string::npos) return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    auto address = boost::asio::ip::make_address_v6(host, ec);
    if (ec) return std::nullopt;
    return UdpAddress(address, *port);
  }
  // An unbracketed IPv6 address also gets past this split, but its host part then fails
  // make_address_v4.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  auto address = boost::asio::ip::make_address_v4(host, ec);
  if (ec) return std::nullopt;
  return UdpAddress(address, *port);
}

std::string format_socket_address(const UdpAddress& address) {
  const bool v6 = address.address().is_v6();
  std::string text;
  if (v6) text.push_back('[');
  text.append(address.address().to_string());
  if (v6) text.push_back(']');
  text.push_back(':');
  text.append(std::to_string(address.port()));
  return text;
}

}  // namespace nivor::transport
