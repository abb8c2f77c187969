#pragma once

// A WsStream over a Beast WebSocket, plain or TLS, shared by our client and
// the local stand-ins' server side: everything after the opening handshake is
// the same on both ends.
//
//   auto core = std::make_shared<beast_ws::Core<beast_ws::TlsWs>>(strand, tls, socket, *tls);
//   ... handshake on core->ws ...
//   beast_ws::opened(*core);
//   WsStreamPtr stream = beast_ws::make_stream(std::move(core));

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "nivor/sync/use_tuple.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::transport::beast_ws {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using PlainWs = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
using TlsWs = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

// Bound of the answer to a close message; Beast applies it to the closing
// handshake. Idle connections are the owner's business.
inline constexpr std::chrono::seconds kCloseHandshakeTimeout{5};

using sync::kUseTuple;

inline IoError ws_error(const boost::system::error_code& ec) {
  if (ec == boost::beast::websocket::error::closed) {
    return IoError(IoErrorKind::connection_aborted, "the WebSocket was closed");
  }
  return IoError::from_error_code(ec);
}

// Lets an owner cut connections without knowing their kind.
struct CoreBase : std::enable_shared_from_this<CoreBase> {
  virtual ~CoreBase() = default;
  // Only on the strand (or with no operation outstanding and no cut() queued).
  virtual void close_socket() = 0;
  // Closes the socket on the strand: at once when called there, else queued.
  // Safe from any thread, any number of times: the socket is closed once, and
  // never while another thread is inside it.
  virtual void cut() = 0;
};

// What a stream's operations share; kept alive by each running operation so
// that dropping the stream never pulls it from under one.
template <class Ws>
struct Core final : CoreBase {
  template <class... Args>
  Core(Strand s, std::shared_ptr<boost::asio::ssl::context> context, Args&&... args)
      : strand(std::move(s)), tls(std::move(context)), ws(std::forward<Args>(args)...) {
    heard();
  }

  void heard() { last_heard.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

  void close_socket() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws).close(ignored);
  }

  void cut() override {
    if (strand.running_in_this_thread()) {
      close_socket();
      return;
    }
    boost::asio::post(strand, [self = shared_from_this()] { self->close_socket(); });
  }

  Strand strand;
  std::shared_ptr<boost::asio::ssl::context> tls;  // declared before ws: outlives it
  Ws ws;
  std::atomic<std::chrono::steady_clock::rep> last_heard{0};
};

// After the opening handshake: the close bound, and pings and pongs count as
// traffic.
template <class Ws>
void opened(Core<Ws>& core) {
  namespace websocket = boost::beast::websocket;
  core.ws.set_option(websocket::stream_base::timeout{kCloseHandshakeTimeout, websocket::stream_base::none(), false});
  Core<Ws>* raw = &core;
  core.ws.control_callback([raw](websocket::frame_type, boost::beast::string_view) { raw->heard(); });
  core.heard();
}

// The stream over an opened connection. One definition per kind, each in a
// file of its own: Beast's operations are heavy to compile.
WsStreamPtr make_stream(std::shared_ptr<Core<PlainWs>> core);
WsStreamPtr make_stream(std::shared_ptr<Core<TlsWs>> core);

}  // namespace nivor::transport::beast_ws
