#pragma once

// Relay paths for the WebSocket relay tests: a pair through the relay
// stand-in, and a relay that the test plays itself.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "../conformance/channel_conformance.h"
#include "nivor/sync/mpsc.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/local_services/ws_server.h"
#include "nivor/transport/wss.h"

namespace nivor::transport::testing {

namespace asio = boost::asio;

// One CA for the whole test program.
const local_services::LocalCa& test_ca();
// Connect options that trust test_ca().
WssConnectOptions trusting_options();

// Sharer and viewer connected through a relay stand-in (TLS).
conformance::ChannelPairFactory wss_relay_factory();
// The in-memory pair; its datagrams leave in bursts every few milliseconds,
// as over a network, so that the backlog can be seen.
conformance::ChannelPairFactory memory_factory();

// A relay whose part the test plays: each WebSocket that reaches it is
// handed to the test as it is, before the ticket is read.
class ScriptedRelay {
 public:
  explicit ScriptedRelay(asio::any_io_executor executor);

  std::string url() const { return server_->url(); }
  // The next connection's server end.
  asio::awaitable<std::shared_ptr<WsStream>> next();

 private:
  sync::MpscReceiver<WsStreamPtr> arrivals_;
  std::unique_ptr<local_services::WsServer> server_;
};

// A path through a ScriptedRelay: the connection under test and the relay's
// end of its WebSocket, on which the test reads and writes frames.
struct ScriptedPath {
  WssConnectionPtr connection;
  std::shared_ptr<WsStream> relay;
};

// Connects one side: the relay end reads the ticket and answers the ready
// byte.
asio::awaitable<channel::IoResult<ScriptedPath>> connect_scripted(ScriptedRelay& relay, WssSide side,
                                                         WssConnectOptions options = trusting_options());

// Runs `body` with a fresh ScriptedRelay on `io`, then tears it down.
void run_scripted(asio::io_context& io, std::function<asio::awaitable<void>(ScriptedRelay&)> body);

}  // namespace nivor::transport::testing
