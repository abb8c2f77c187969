/*
 * Checks URL parsing on its own and then real connections against a server inside the test
 * process. Client and server share one io_context, so both move forward only while run() drives
 * it, and each run() restarts the context for the next exchange in the same test. The connection
 * tests go through round_trip, which connects, writes one message and reads one back, folding a
 * failure of any step into a single IoResult. A test therefore asserts on the kind or text of that
 * result and need not know which step failed.
 */
#include "nivor/transport/ws_connect.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "nivor/local_services/ws_server.h"
#include "support.h"

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
using local_services::WsServer;
using testing::run;
using testing::test_ca;

// Rows for refused URLs give just the first two values; the loop moves on before it would compare
// the defaults.
struct UrlCase {
  const char* url;
  bool ok;
  bool tls = false;
  const char* host = "";
  std::uint16_t port = 0;
  const char* target = "";
};

TEST(WsUrlTest, ParsesWhatConnectionsNeed) {
  const UrlCase cases[] = {
      {"wss://rendezvous.example/v1", true, true, "rendezvous.example", 443, "/v1"},
      {"ws://localhost", true, false, "localhost", 80, "/"},
      {"WSS://Host:8443/a/b?x=1#frag", true, true, "Host", 8443, "/a/b?x=1"},
      {"ws://[::1]:9000/v1", true, false, "::1", 9000, "/v1"},
      {"wss://host?q", true, true, "host", 443, "/?q"},
      {"https://host/v1", false},
      {"host/v1", false},
      {"wss:///v1", false},
      {"wss://host:0/", false},
      {"wss://host:65536/", false},
      {"wss://host:12ab/", false},
      {"wss://user@host/", false},
      {"wss://[::1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_ws_url(c.url);
    // Must end the test on a mismatch: the lines below read the value or the error, whichever the
    // row promises.
    ASSERT_EQ(url.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(url.error().kind(), IoErrorKind::invalid_input);
      continue;
    }
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

// Echoes every message back with its kind.
asio::awaitable<void> echo_peer(WsStreamPtr peer, std::string) {
  // Serves one client until a read or write fails, which is also how a client that goes away ends
  // it.
  for (;;) {
    auto read = peer->read();
    channel::IoResult<WsMessage> message = co_await std::move(read);
    if (!message) co_return;
    // `message` lives in the coroutine frame, so its data stays valid while the write is
    // suspended.
    auto write = peer->write(message->kind, message->data);
    channel::IoResult<void> written = co_await std::move(write);
    if (!written) co_return;
  }
}

WsServer::PeerHandler echo_handler() {
  return [](WsStreamPtr peer, std::string target) { return echo_peer(std::move(peer), std::move(target)); };
}

// Parameters are taken by value so that the coroutine frame owns them across suspensions. The
// stream is local too: each call makes one connection and lets it go on return.
asio::awaitable<channel::IoResult<WsMessage>> round_trip(std::string url, WsConnectOptions options, WsMessageKind kind,
                                                Bytes data) {
  auto connecting = ws_connect(std::move(url), std::move(options));
  channel::IoResult<WsStreamPtr> ws = co_await std::move(connecting);
  // Errors are passed on unchanged, so the kind and text a test sees are those of the failing
  // step.
  if (!ws) co_return std::unexpected(ws.error());
  auto write = (*ws)->write(kind, data);
  channel::IoResult<void> written = co_await std::move(write);
  if (!written) co_return std::unexpected(written.error());
  auto read = (*ws)->read();
  co_return co_await std::move(read);
}

TEST(WsConnectTest, TrustsTheCallersAnchorOverTls) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"}, echo_handler());
  WsConnectOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;

  // One name and one address literal: the server's certificate has to be accepted for both.
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::string url = "wss://" + host + ":" + std::to_string(server.port()) + "/v1";
    auto echoed = run(io, round_trip(url, options, WsMessageKind::binary, {1, 2, 3}));
    ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
    EXPECT_EQ(echoed->kind, WsMessageKind::binary);
    EXPECT_EQ(echoed->data, (Bytes{1, 2, 3}));
  }
  // Text goes through the same echo, to show that the kind survives and is not turned into binary.
  auto text = run(io, round_trip(server.url(), options, WsMessageKind::text, to_bytes("hi")));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->kind, WsMessageKind::text);
}

TEST(WsConnectTest, RefusesAServerOutsideTheTrustStore) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"}, echo_handler());
  // Default options carry no extra anchor, so the server that the test above accepts must fail
  // verification here.
  auto result = run(io, round_trip(server.url(), {}, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  // Looks for OpenSSL's own wording, which tells a refused certificate from any other connection
  // failure.
  EXPECT_NE(result.error().text().find("certificate verify failed"), std::string::npos) << result.error().text();
}

TEST(WsConnectTest, RefusesAnAnchorThatIsNotPem) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"}, echo_handler());
  WsConnectOptions options;
  options.extra_ca_pem = "not a certificate";
  auto result = run(io, round_trip(server.url(), options, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  // A bad anchor counts as the caller's mistake, hence invalid_input and not a TLS error.
  EXPECT_EQ(result.error().kind(), IoErrorKind::invalid_input);
}

TEST(WsConnectTest, PlainWsOnlyToLoopback) {
  asio::io_context io;
  // Without a CA the server speaks plain ws, which is allowed here because its address is
  // loopback.
  WsServer server(io.get_executor(), {.path = "/v1"}, echo_handler());
  auto local = run(io, round_trip(server.url(), {}, WsMessageKind::binary, {7}));
  ASSERT_TRUE(local.has_value()) << local.error().text();

  // A documentation address: refused before any packet leaves.
  auto remote = run(io, round_trip("ws://192.0.2.1:80/v1", {}, WsMessageKind::binary, {7}));
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error().kind(), IoErrorKind::invalid_input);
  // The exact text is pinned; rewording the message means changing this line too.
  EXPECT_EQ(remote.error().text(), "an unencrypted WebSocket may only go to this computer");
}

TEST(WsConnectTest, HandshakeToAnotherPathFails) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"}, echo_handler());
  WsConnectOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;
  // Anchor, host and port are right and just the path differs, so the failure comes from the
  // WebSocket handshake.
  const std::string url = "wss://localhost:" + std::to_string(server.port()) + "/v2";
  auto result = run(io, round_trip(url, options, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  // The server must not have counted the refused client as a peer.
  EXPECT_EQ(server.accepted(), 0u);
}

TEST(WsConnectTest, ConnectionRefusedCarriesItsKind) {
  asio::io_context io;
  // A port that was free a moment ago.
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  // Read before close(), since a closed acceptor has no local endpoint to ask for.
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto result = run(io, round_trip("ws://127.0.0.1:" + std::to_string(port) + "/", {}, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::connection_refused);
}

// The resolver's own error comes through, not a made-up "no address".
TEST(WsConnectTest, AFailedLookupGivesTheResolversError) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code direct;
  // Asks the resolver directly first, so the expected text is whatever this machine reports. Where
  // the name does resolve, there is no error to compare and the test is skipped.
  resolver.resolve("nowhere.invalid", "443", direct);
  if (!direct) GTEST_SKIP() << "this resolver answers for .invalid";
  auto result = run(io, round_trip("wss://nowhere.invalid/v1", {}, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().kind(), IoErrorKind::invalid_input);
  EXPECT_EQ(result.error().text(), direct.message());
}

// A message longer than the caller's maximum ends the stream unread.
TEST(WsConnectTest, AMessageBeyondTheMaximumIsRefused) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"}, echo_handler());
  WsConnectOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;
  options.message_max = 100;
  // The maximum is inclusive: 100 bytes come back, 101 give an error.
  for (std::size_t size : {std::size_t{100}, std::size_t{101}}) {
    SCOPED_TRACE(size);
    auto echoed = run(io, round_trip(server.url(), options, WsMessageKind::binary, Bytes(size, 7)));
    EXPECT_EQ(echoed.has_value(), size <= options.message_max);
  }
}

TEST(WsConnectTest, ASilentServerTimesOut) {
  asio::io_context io;
  // Accepts TCP and never answers the TLS handshake.
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  // Declared outside the handler so that the accepted socket stays open during the run; closing it
  // would end the connection before the time-out could.
  asio::ip::tcp::socket held(io);
  silent.async_accept(held, [](const boost::system::error_code&) {});
  WsConnectOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;
  // Far below the 20 seconds of kTestDeadline, so the connect gives up before run() does.
  options.timeout = std::chrono::milliseconds(200);
  const std::string url = "wss://localhost:" + std::to_string(silent.local_endpoint().port()) + "/v1";
  auto result = run(io, round_trip(url, options, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::timed_out);
}

// A coroutine of its own, so that `peer` stays alive in its frame until the close has finished.
asio::awaitable<void> close_at_once(WsStreamPtr peer) {
  auto close = peer->close();
  channel::IoResult<void> closed = co_await std::move(close);
  (void)closed;
}

TEST(WsConnectTest, CloseFromTheServerEndsReading) {
  asio::io_context io;
  WsServer server(io.get_executor(), {.path = "/v1"},
                  [](WsStreamPtr peer, std::string) { return close_at_once(std::move(peer)); });
  auto result = run(io, round_trip(server.url(), {}, WsMessageKind::binary, {1}));
  ASSERT_FALSE(result.has_value());
  // The close may be noticed by the write or by the read of round_trip; either way the kind has to
  // be connection_aborted.
  EXPECT_EQ(result.error().kind(), IoErrorKind::connection_aborted);
}

}  // namespace
}  // namespace nivor::transport
