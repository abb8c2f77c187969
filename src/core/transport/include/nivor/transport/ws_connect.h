#pragma once

// One WebSocket client for the rendezvous service, relay latency probes and the
// relay's WebSocket media path.
//
//   WsConnectOptions options;
//   options.extra_ca_pem = ca_pem;           // optional extra trust anchor
//   IoResult<WsStreamPtr> ws = co_await ws_connect("wss://host/v1", options);
//   if (!ws) ... ws.error().text() ...
//   co_await (*ws)->write(WsMessageKind::binary, bytes);
//   IoResult<WsMessage> m = co_await (*ws)->read();   // binary or text payload
//   co_await (*ws)->close();
//
// "wss" verifies the server's chain against the system trust store
// (ca-certificates) plus the caller's extra anchor, and its name or address
// against the URL's host. "ws" is allowed only to loopback addresses: anything
// sent on it travels in the clear.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"

namespace nivor::transport {

// Name lookup, TCP, TLS and the WebSocket handshake together.
inline constexpr std::chrono::seconds kWsConnectTimeout{15};

// The parts of a "ws" or "wss" URL a connection needs.
struct WsUrl {
  bool tls = false;
  std::string host;    // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string target;  // path and query; "/" when the URL has none
};

// Parses "ws://host[:port][/path][?query][#fragment]" (scheme case-insensitive,
// IPv6 literal in brackets, default ports 80 and 443; the fragment is dropped).
// Fails with kind invalid_input and a fixed text.
channel::IoResult<WsUrl> parse_ws_url(std::string_view url);

enum class WsMessageKind { binary, text };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::binary;
  Bytes data;
};

// One open WebSocket, client or server side (the local stand-ins serve the
// same interface).
//
// Operations may be started from any executor or thread; they run on the
// stream's own strand. At most one read and one sending operation (write,
// ping or close) may be outstanding at a time. Pings from the other side are
// answered inside; pongs and pings count as traffic for last_heard().
class WsStream {
 public:
  virtual ~WsStream() = default;

  // The next data message. Fails when the other side closed (kind
  // connection_aborted, "the WebSocket was closed"), at the end of the stream
  // or on any error; after a failure the stream is unusable.
  virtual channel::AsyncIo<WsMessage> read() = 0;
  // Sends one whole message, flushed.
  virtual channel::AsyncIo<void> write(WsMessageKind kind, ByteView data) = 0;
  // Sends a ping with an empty payload.
  virtual channel::AsyncIo<void> ping() = 0;
  // Sends a close message without a status code. A read still running sees
  // the other side's answer; the stream is not cut here.
  virtual channel::AsyncIo<void> close() = 0;
  // Closes the TCP connection at once; outstanding operations fail. Safe from
  // any thread, any number of times.
  virtual void cut() = 0;

  // When anything (data, ping, pong, close) last arrived; the connect instant
  // before that. steady_clock.
  virtual std::chrono::steady_clock::time_point last_heard() const = 0;
  // The strand the stream's operations run on.
  virtual boost::asio::any_io_executor executor() const = 0;
};

using WsStreamPtr = std::unique_ptr<WsStream>;

struct WsConnectOptions {
  // An extra trust anchor: one or more CA certificates in PEM, trusted beside
  // the system store for "wss". Empty: the system store alone.
  std::string extra_ca_pem;
  // Bound of the whole connect; running out gives kind timed_out.
  std::chrono::steady_clock::duration timeout = kWsConnectTimeout;
};

// Connects: URL parse, name lookup, TCP to each address in turn with no-delay,
// for "wss" TLS with SNI and host verification, then the client handshake with
// no extra headers. Runs on the caller's executor (the stream gets a strand of
// it). Errors: invalid_input for a bad URL, "could not resolve to any address"
// or a plain "ws" URL that reaches beyond loopback; timed_out; otherwise the
// failing step's error with its own text.
channel::AsyncIo<WsStreamPtr> ws_connect(std::string url, WsConnectOptions options = {});

}  // namespace nivor::transport
