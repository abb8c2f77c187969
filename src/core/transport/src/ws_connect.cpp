/*
 * Opens a client WebSocket from a ws or wss URL. The URL is parsed, a TLS context is built for
 * wss, and the host is looked up; then a strand runs the TCP connect, the TLS handshake if there
 * is one, and the WebSocket handshake in that order. One deadline, taken before the lookup, covers
 * all of it: a timer on the same strand closes the socket when it passes. Plain ws goes to
 * loopback addresses only, while wss must pass certificate and host checks.
 */
#include "nivor/transport/ws_connect.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "bounded_resolve.h"
#include "nivor/transport/beast_ws.h"

namespace nivor::transport {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast_ws::Strand;
using SteadyClock = std::chrono::steady_clock;

using beast_ws::Core;
using beast_ws::kUseTuple;
using beast_ws::PlainWs;
using beast_ws::TlsWs;

IoError invalid(const char* text) { return IoError(IoErrorKind::invalid_input, text); }

// An error of a step after TCP: kind other with the step's own text.
IoError step_error(const boost::system::error_code& ec) { return IoError(IoErrorKind::other, ec.message()); }

// Depends on the scheme as well as the number: 443 is the default for wss, but ws on port 443 must
// name it in the Host header.
bool is_default_port(const WsUrl& url) { return url.port == (url.tls ? 443 : 80); }

// The Host header: the host as the URL wrote it, with the port when it is
// not the scheme's default.
std::string host_header(const WsUrl& url) {
  // parse_ws_url stores an IPv6 literal without its brackets, so they are put back here; otherwise
  // the port would run into the address. Host ::1 with port 8080 gives [::1]:8080.
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!is_default_port(url)) host += ":" + std::to_string(url.port);
  return host;
}

// Server name and host check for TLS: SNI and the name check for a host name,
// an address check (and no SNI) for an address literal.
bool set_peer_name(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  // The text parsed as an address, so the certificate must list that address. SNI carries host
  // names only, which is why none is set on this path.
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// Builds the context that decides which servers are accepted: the system's trust store, plus the
// caller's extra PEM certificate when one is given. The extra anchor is added to the defaults and
// does not replace them.
channel::IoResult<std::shared_ptr<ssl::context>> client_tls_context(const std::string& extra_ca_pem) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return std::unexpected(step_error(ec));
  if (!extra_ca_pem.empty()) {
    context->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
    if (ec) return std::unexpected(invalid("the extra trust anchor is not a PEM certificate"));
  }
  // Makes the handshake fail when the certificate does not verify; the host check from
  // set_peer_name is part of that verification.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// For a plain stream the whole branch is discarded at compile time and the result is success, so
// connect_steps can call this for both kinds. The peer name has to be set before the handshake
// starts, since SNI travels in the client's first message.
template <class Ws>
asio::awaitable<channel::IoResult<void>> tls_handshake(Core<Ws>& core, const WsUrl& url) {
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    if (!set_peer_name(core.ws.next_layer().native_handle(), url.host)) {
      co_return std::unexpected(IoError(IoErrorKind::other, "could not set the TLS server name"));
    }
    auto op = core.ws.next_layer().async_handshake(ssl::stream_base::client, kUseTuple);
    auto [ec] = co_await std::move(op);
    if (ec) co_return std::unexpected(step_error(ec));
  }
  co_return channel::IoResult<void>{};
}

// Tries the endpoints in order until one accepts, then runs the handshakes on that socket. A
// failure after TCP is final: the remaining endpoints are not tried.
template <class Ws>
asio::awaitable<channel::IoResult<void>> connect_steps(std::shared_ptr<Core<Ws>> core, WsUrl url,
                                             std::vector<tcp::endpoint> endpoints,
                                             std::shared_ptr<bool> timed_out) {
  auto& socket = beast::get_lowest_layer(core->ws);
  boost::system::error_code last;
  bool connected = false;
  for (const auto& endpoint : endpoints) {
    // The watchdog may have fired during the last attempt; without this check the next
    // async_connect would open the socket again after the deadline.
    if (*timed_out) break;
    auto op = socket.async_connect(endpoint, kUseTuple);
    auto [ec] = co_await std::move(op);
    if (!ec) {
      connected = true;
      break;
    }
    last = ec;
    // The next endpoint may be of the other address family, so it must not inherit this attempt's
    // socket.
    core->close_socket();
  }
  // Reports the last endpoint's error. After a time-out, connect_on replaces it with its own.
  if (!connected) co_return std::unexpected(IoError::from_error_code(last));

  boost::system::error_code ec;
  // Turns off Nagle's algorithm, so small messages are not held back waiting for an
  // acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(IoError::from_error_code(ec));

  auto tls = co_await tls_handshake(*core, url);
  if (!tls) co_return std::unexpected(tls.error());

  // No header of our own: Beast's User-Agent goes too.
  core->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  const std::string host = host_header(url);
  auto op = core->ws.async_handshake(host, url.target, kUseTuple);
  auto [hs] = co_await std::move(op);
  if (hs) co_return std::unexpected(step_error(hs));

  beast_ws::opened(*core);
  co_return channel::IoResult<void>{};
}

// Runs on the stream's strand; the watchdog cuts the socket at the deadline.
template <class Ws>
asio::awaitable<channel::IoResult<WsStreamPtr>> connect_on(std::shared_ptr<Core<Ws>> core, WsUrl url,
                                                  std::vector<tcp::endpoint> endpoints,
                                                  SteadyClock::time_point deadline) {
  // A plain bool is enough because the timer handler and the connect steps run on the same strand.
  // It is shared so that the handler can still write to it after this coroutine has ended.
  auto timed_out = std::make_shared<bool>(false);
  auto watchdog = std::make_shared<asio::steady_timer>(core->strand, deadline);
  watchdog->async_wait([core, timed_out](const boost::system::error_code& ec) {
    // A cancelled wait arrives here with an error and must leave the socket alone.
    if (ec) return;
    *timed_out = true;
    core->close_socket();
  });
  auto op = connect_steps<Ws>(core, std::move(url), std::move(endpoints), timed_out);
  channel::IoResult<void> done = co_await std::move(op);
  watchdog->cancel();
  // Checked before the result: closing the socket makes the pending step fail with an error that
  // hides the real cause, and a success that raced with the deadline has already lost its socket.
  if (*timed_out) co_return std::unexpected(IoError(IoErrorKind::timed_out, "connecting timed out"));
  if (!done) co_return std::unexpected(done.error());
  co_return beast_ws::make_stream(std::move(core));
}

bool is_loopback(const tcp::endpoint& endpoint) { return endpoint.address().is_loopback(); }

}  // namespace

channel::IoResult<WsUrl> parse_ws_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(invalid("the URL's scheme is not ws or wss"));
  std::string scheme(url.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  WsUrl out;
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected(invalid("the URL's scheme is not ws or wss"));
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment is never sent to a server, so it goes first, before a / or ? inside it could be
  // taken for the end of the authority.
  rest = rest.substr(0, rest.find('#'));
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority_end == std::string_view::npos) {
    out.target = "/";
  } else {
    out.target = std::string(rest.substr(authority_end));
    // A request target must begin with a slash, even when the URL has a query but no path.
    if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  }
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(invalid("the URL carries user information"));
  }
  std::string_view port_text;
  // An IPv6 literal contains colons itself, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid("the URL's host is not valid"));
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(invalid("the URL's host is not valid"));
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected(invalid("the URL has no host"));
  if (port_text.empty()) {
    out.port = out.tls ? 443 : 80;
  } else {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::unexpected(invalid("the URL's port is not valid"));
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

channel::AsyncIo<WsStreamPtr> ws_connect(std::string url, WsConnectOptions options) {
  channel::IoResult<WsUrl> parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  // Fixed before the lookup, so the time it takes is deducted: with a 10 s timeout, a 4 s lookup
  // leaves 6 s for connecting and the handshakes.
  const auto deadline = SteadyClock::now() + options.timeout;

  std::shared_ptr<ssl::context> context;
  if (parsed->tls) {
    auto made = client_tls_context(options.extra_ca_pem);
    if (!made) co_return std::unexpected(made.error());
    context = std::move(*made);
  }

  auto lookup = detail::resolve_within<tcp>(parsed->host, std::to_string(parsed->port), options.timeout);
  auto endpoints = co_await std::move(lookup);
  if (!endpoints) co_return std::unexpected(endpoints.error());
  if (!parsed->tls) {
    // Without TLS, tokens and tickets would cross the network in the clear.
    std::erase_if(*endpoints, [](const tcp::endpoint& e) { return !is_loopback(e); });
    if (endpoints->empty()) {
      co_return std::unexpected(invalid("an unencrypted WebSocket may only go to this computer"));
    }
  }

  auto ex = co_await asio::this_coro::executor;
  // The socket, the watchdog and the connect coroutine share this strand, so the timer handler
  // cannot run in the middle of a connect step.
  Strand strand = asio::make_strand(ex);
  if (parsed->tls) {
    auto core = std::make_shared<Core<TlsWs>>(strand, context, strand, *context);
    auto op = asio::co_spawn(strand, connect_on<TlsWs>(core, std::move(*parsed), std::move(*endpoints), deadline),
                             asio::use_awaitable);
    co_return co_await std::move(op);
  }
  auto core = std::make_shared<Core<PlainWs>>(strand, nullptr, strand);
  auto op = asio::co_spawn(strand, connect_on<PlainWs>(core, std::move(*parsed), std::move(*endpoints), deadline),
                           asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace nivor::transport
