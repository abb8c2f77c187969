#pragma once

// A WebSocket server on loopback for the local stand-ins (rendezvous service,
// WebSocket relay). TLS with a LocalCa's "localhost" certificate, or plain ws.
//
//   boost::asio::awaitable<void> serve_peer(transport::WsStreamPtr peer, std::string target);
//   WsServer server(io.get_executor(), {.ca = &ca, .path = "/v1"},
//                   [](transport::WsStreamPtr peer, std::string target) {
//                     return serve_peer(std::move(peer), std::move(target));
//                   });
//   server.url();   // "wss://localhost:<port>/v1"
//
// Each upgraded connection goes to the handler as its own coroutine, on a
// strand of the server's executor, with the request target. The handler owns
// the stream (the transport's WsStream interface, as on the client side); the
// server only keeps a weak hold on it to cut it at stop().
//
// Connections are limited in all and per client (ClientGate): one that has
// not finished its upgrade is idle and may be cut to make room for a new
// one; an upgraded one holds its place until it ends.
//
// Threads: construct, call and destroy the server on its executor's thread
// (or while that executor is not running). Tests and the stand-in program run
// one io_context on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/local_services/client_gate.h"
#include "nivor/local_services/local_ca.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::local_services {

// Connections open at once, in all and of one client.
inline constexpr std::size_t kMaxWsConnections = 512;
inline constexpr std::size_t kMaxWsConnectionsPerClient = 256;

class WsServer {
 public:
  struct Options {
    const LocalCa* ca = nullptr;  // TLS with its server certificate; null: plain ws
    std::string path;            // the only target upgraded (path part); empty: any
    std::uint16_t port = 0;      // 0: a free port
    ClientGate::Limits limits{.total = kMaxWsConnections, .per_client = kMaxWsConnectionsPerClient};
  };
  // A non-coroutine callable that returns the handler's coroutine: capturing
  // coroutine lambdas are not safe with g++ 12.
  using PeerHandler =
      std::function<boost::asio::awaitable<void>(transport::WsStreamPtr peer, std::string target)>;

  // Listens on 127.0.0.1 at once; throws std::system_error when it cannot.
  WsServer(boost::asio::any_io_executor executor, Options options, PeerHandler handler);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const;
  // "wss://localhost:<port><path>" ("ws://" without TLS).
  std::string url() const;
  // Stops accepting and cuts every connection still open. Idempotent.
  void stop();
  // Connections upgraded so far.
  std::size_t accepted() const;

  struct State;  // opaque; shared with the server's own tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nivor::local_services
