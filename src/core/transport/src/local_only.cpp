/*
 * Classifies IP addresses as local, public or not a host, and opens TCP connections to local ones
 * only. connect_local_tcp() trims the host, resolves it through a TcpDialer, passes each resolved
 * address to check_ip() and then tries the endpoints in order until one connects. Resolving and
 * connecting sit behind the dialer interface, so the policy here doesn't depend on the real
 * network. SystemTcpDialer is the variant that uses the system resolver and sockets, each step
 * with its own time limit. Failures come back as a LocalConnectError value whose alternative names
 * the step that failed.
 */
#include "nivor/transport/local_only.h"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/unicode_space.h"
#include "nivor/sync/use_tuple.h"
#include "nivor/transport/tcp_stream.h"
#include "bounded_resolve.h"

namespace nivor::transport {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

using sync::kUseTuple;

}  // namespace

AddressVerdict check_ip(const asio::ip::address_v4& address) {
  const auto b = address.to_bytes();
  if (address.to_uint() == 0) return AddressVerdict::NotAHost;
  if (address.to_uint() == 0xffffffffu) return AddressVerdict::NotAHost;
  if (b[0] >= 224 && b[0] <= 239) return AddressVerdict::NotAHost;
  if (b[0] == 10) return AddressVerdict::Local;
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return AddressVerdict::Local;
  if (b[0] == 127) return AddressVerdict::Local;
  if (b[0] == 169 && b[1] == 254) return AddressVerdict::Local;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return AddressVerdict::Local;
  if (b[0] == 192 && b[1] == 168) return AddressVerdict::Local;
  return AddressVerdict::Public;
}

AddressVerdict check_ip(const asio::ip::address_v6& address) {
  const auto b = address.to_bytes();
  if (address.is_v4_mapped()) return check_ip(asio::ip::make_address_v4(asio::ip::v4_mapped, address));
  if (b[0] == 0xff) return AddressVerdict::NotAHost;
  if (address.is_unspecified()) return AddressVerdict::NotAHost;
  if (address.is_loopback()) return AddressVerdict::Local;
  // fe80::/10, link-local. The mask keeps the top two bits of the second byte: 0xbf gives 0x80 and
  // matches, 0xc0 gives 0xc0 and does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressVerdict::Local;
  // fc00::/7, unique local addresses. Dropping the lowest bit lets both fc and fd match.
  if ((b[0] & 0xfe) == 0xfc) return AddressVerdict::Local;
  // Site-local fec0::/10 and the IPv4-compatible ::a.b.c.d are not admitted.
  return AddressVerdict::Public;
}

AddressVerdict check_ip(const asio::ip::address& address) {
  return address.is_v4() ? check_ip(address.to_v4()) : check_ip(address.to_v6());
}

// Gives a verdict when the text is a literal address, and nothing when it is a name, is empty or
// can't be parsed. No lookup takes place.
std::optional<AddressVerdict> check_host_text(std::string_view text) {
  text = trim_unicode_space(text);
  // Brackets come off after the outer spaces: "[::1]" becomes "::1", and "[]" becomes empty and is
  // turned down below.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // The platform parser would read past a NUL or take a zone after "%".
  if (text.empty() || text.find('\0') != std::string_view::npos || text.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return check_ip(address);
}

std::string LocalConnectError::text() const {
  struct Visitor {
    std::string operator()(const NotLocal&) const { return "the address is not on the local network or a VPN"; }
    std::string operator()(const NameNotFound& e) const { return "the name could not be found: " + e.error.text(); }
    std::string operator()(const ConnectFailed& e) const { return "could not connect: " + e.error.text(); }
  };
  // Each alternative needs its own overload in Visitor; a new one without it doesn't compile.
  return std::visit(Visitor{}, value);
}

channel::AsyncIo<std::vector<tcp::endpoint>> SystemTcpDialer::resolve(std::string host, std::uint16_t port) {
  auto lookup = detail::resolve_within<tcp>(std::move(host), std::to_string(port), resolve_timeout_);
  co_return co_await std::move(lookup);
}

channel::AsyncIo<tcp::socket> SystemTcpDialer::connect(tcp::endpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, connect_timeout_);
  auto attempt = socket.async_connect(endpoint, kUseTuple);
  auto expiry = timer.async_wait(kUseTuple);
  // The first to finish wins and the other is cancelled. Errors arrive as tuple values and not as
  // exceptions, so a refused connection also wins the race and is reported at once, not held until
  // the timer expires.
  auto race = std::move(attempt) || std::move(expiry);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) co_return std::unexpected(IoError(IoErrorKind::timed_out, "the connection timed out"));
  auto [ec] = std::get<0>(outcome);
  if (ec) co_return std::unexpected(IoError::from_error_code(ec));
  co_return std::move(socket);
}

asio::awaitable<LocalConnectResult> connect_local_tcp(std::string host, std::uint16_t port, TcpDialer& dialer) {
  using Error = LocalConnectError;
  std::string name(trim_unicode_space(host));

  auto lookup = dialer.resolve(std::move(name), port);
  auto resolved = co_await std::move(lookup);
  if (!resolved) co_return std::unexpected(Error{Error::NameNotFound{resolved.error()}});
  if (resolved->empty()) {
    // A lookup that succeeds with no addresses counts as a name not found. This also guarantees
    // that the connect loop below runs at least once.
    co_return std::unexpected(Error{Error::NameNotFound{IoError(IoErrorKind::not_found, "no address")}});
  }
  // Every address is checked before any is tried: a name with one local and
  // one public address is refused as a whole.
  for (const auto& endpoint : *resolved) {
    auto verdict = check_ip(endpoint.address());
    if (verdict != AddressVerdict::Local) co_return std::unexpected(Error{Error::NotLocal{verdict}});
  }

  std::optional<IoError> last_error;
  for (const auto& endpoint : *resolved) {
    auto attempt = dialer.connect(endpoint);
    auto socket = co_await std::move(attempt);
    if (!socket) {
      last_error = socket.error();
      continue;
    }
    boost::system::error_code ec;
    socket->set_option(tcp::no_delay(true), ec);
    if (ec) {
      boost::system::error_code ignored;
      socket->close(ignored);
      // A socket that connected but refuses the option ends the whole call; the remaining
      // addresses are not tried.
      co_return std::unexpected(Error{Error::ConnectFailed{IoError::from_error_code(ec)}});
    }
    co_return make_tcp_stream(std::move(*socket));
  }
  // last_error is set here: the list was not empty, and the loop is left this way only after every
  // attempt failed. The caller sees the error of the last address tried.
  co_return std::unexpected(Error{Error::ConnectFailed{*last_error}});
}

asio::awaitable<LocalConnectResult> connect_local_tcp(std::string host, std::uint16_t port) {
  // The inner coroutine holds the dialer by reference. It lives in this coroutine's frame, which
  // lasts until the await below is done.
  SystemTcpDialer dialer;
  auto connect = connect_local_tcp(std::move(host), port, dialer);
  co_return co_await std::move(connect);
}

}  // namespace nivor::transport
