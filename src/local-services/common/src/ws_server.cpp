/*
 * Accepts loopback connections, optionally over TLS, upgrades them to WebSocket and hands each
 * opened stream to the handler. accept_loop gives every connection its own strand and asks the
 * gate for a slot; that slot travels through the upgrade into hold_place, so a connection counts
 * against the limits until its handler ends. The coroutines share State through shared_ptr and can
 * outlive the WsServer, so they check stopped after waiting.
 */
#include "nivor/local_services/ws_server.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "nivor/base/log.h"
#include "nivor/transport/beast_ws.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using transport::beast_ws::Strand;

// TLS plus the upgrade request; a client that takes longer is cut.
constexpr std::chrono::seconds kUpgradeTimeout{10};

using transport::beast_ws::Core;
using transport::beast_ws::CoreBase;
using transport::beast_ws::kUseTuple;
using transport::beast_ws::PlainWs;
using transport::beast_ws::TlsWs;

// "/relay?x=1" gives "/relay"; without a '?', find returns npos and the whole target is kept.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

}  // namespace

struct WsServer::State {
  State(asio::any_io_executor ex, Options opts, PeerHandler h)
      : executor(std::move(ex)),
        options(std::move(opts)),
        handler(std::move(h)),
        acceptor(executor),
        gate(executor, options.limits) {}

  // Members are initialized in declaration order: acceptor reads executor, and gate reads both
  // executor and options, so these two must stay ahead of them.
  asio::any_io_executor executor;
  Options options;
  PeerHandler handler;
  std::shared_ptr<ssl::context> tls;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  ClientGate gate;
  // Opened connections only; one still upgrading is not listed and has to notice stopped by
  // itself.
  std::vector<std::weak_ptr<CoreBase>> peers;
  // Counts finished upgrades, not TCP accepts: refused clients and failed handshakes leave it
  // unchanged.
  std::size_t accepted = 0;
  bool stopped = false;
};

namespace {

using ServerState = std::shared_ptr<WsServer::State>;

// The handler's work; the connection's place is held until it ends.
asio::awaitable<void> hold_place(asio::awaitable<void> work, std::unique_ptr<ClientGate::Slot> slot) {
  // slot is a parameter of this coroutine, so it lives in the coroutine's frame and is released
  // when work returns or throws.
  slot->busy(true);
  co_await std::move(work);
}

template <class Ws>
asio::awaitable<void> upgrade(ServerState state, std::shared_ptr<Core<Ws>> core, std::unique_ptr<ClientGate::Slot> slot) {
  // One deadline covers the TLS handshake, the request and the reply. The wait for a TLS client's
  // first bytes is given its own 10 seconds before this, so such a client may take nearly 20 in
  // all.
  asio::steady_timer watchdog(core->strand, kUpgradeTimeout);
  // Closing the socket makes the pending operation fail, which ends the coroutine through its
  // error checks. Cancelling or destroying the timer completes this wait with an error, so nothing
  // is closed then.
  watchdog.async_wait([core](const boost::system::error_code& ec) {
    if (!ec) core->close_socket();
  });
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto op = core->ws.next_layer().async_handshake(ssl::stream_base::server, kUseTuple);
    auto [ec] = co_await std::move(op);
    if (ec) co_return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  {
    auto op = http::async_read(core->ws.next_layer(), buffer, request, kUseTuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return;
  }
  const std::string target(request.target());
  // An empty configured path takes any target. Otherwise the match is exact once the query is
  // removed: with "/relay", "/relay?x=1" passes and "/relay/" gets the 404. The handler still
  // receives the full target, query included.
  const bool wanted = state->options.path.empty() || path_of(target) == state->options.path;
  if (!websocket::is_upgrade(request) || !wanted) {
    http::response<http::string_body> response(http::status::not_found, request.version());
    response.set(http::field::content_type, "text/plain");
    response.body() = "not found";
    response.prepare_payload();
    // The result is not examined because the socket is closed whether or not the reply got
    // through.
    auto op = http::async_write(core->ws.next_layer(), response, kUseTuple);
    co_await std::move(op);
    core->close_socket();
    co_return;
  }
  {
    auto op = core->ws.async_accept(request, kUseTuple);
    auto [ec] = co_await std::move(op);
    if (ec) co_return;
  }
  watchdog.cancel();
  // stop() may have run during one of the waits above, when this connection was not yet in peers
  // and could not be cut from there.
  if (state->stopped) {
    core->close_socket();
    co_return;
  }
  transport::beast_ws::opened(*core);
  // Handler runs on the server's executor thread, like every other state access.
  std::erase_if(state->peers, [](const std::weak_ptr<CoreBase>& p) { return p.expired(); });
  // Stored as a weak pointer, so the list does not keep a finished connection alive.
  state->peers.push_back(core);
  ++state->accepted;
  transport::WsStreamPtr stream = transport::beast_ws::make_stream(core);
  // Spawned rather than awaited, so the upgrade's frame with its buffer, request and timer is
  // freed while the handler runs. The slot moves along to keep the place taken.
  asio::co_spawn(core->strand, hold_place(state->handler(std::move(stream), target), std::move(slot)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "a stand-in connection", e); });
}

template <class Ws>
void start_upgrade(const ServerState& state, std::shared_ptr<Core<Ws>> core, std::optional<uid_t> user) {
  // The gate's callback holds the connection weakly, so being registered there does not prolong
  // its life.
  auto slot = state->gate.admit(user, [weak = std::weak_ptr<CoreBase>(core)] {
    if (auto core = weak.lock()) core->cut();
  });
  if (!slot) {
    core->cut();
    return;
  }
  asio::co_spawn(core->strand, upgrade<Ws>(state, core, std::move(slot)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "an upgrade", e); });
}

// A TLS connection gets its TLS state once its first bytes arrive; until then
// the gate cuts its bare socket.
asio::awaitable<void> upgrade_when_spoken(ServerState state, Strand strand, std::shared_ptr<tcp::socket> bare,
                                          std::shared_ptr<std::function<void()>> cut,
                                          std::unique_ptr<ClientGate::Slot> slot) {
  auto spoke = first_bytes(*bare, kUpgradeTimeout);
  if (!co_await std::move(spoke) || state->stopped) {
    boost::system::error_code ignored;
    bare->close(ignored);
    co_return;
  }
  // The socket now belongs to core, so *cut must be pointed at core or the gate would go on
  // closing the emptied bare socket. No co_await stands between the move and the reassignment, so
  // on a single-threaded executor no cut can run in between.
  auto core = std::make_shared<Core<TlsWs>>(strand, state->tls, std::move(*bare), *state->tls);
  *cut = [weak = std::weak_ptr<CoreBase>(core)] {
    if (auto core = weak.lock()) core->cut();
  };
  auto upgrading = upgrade<TlsWs>(state, core, std::move(slot));
  co_await std::move(upgrading);
}

void start_tls(const ServerState& state, Strand strand, tcp::socket socket, std::optional<uid_t> user) {
  // Shared, because both the coroutine and the cut function need the socket until it is moved into
  // the connection.
  auto bare = std::make_shared<tcp::socket>(std::move(socket));
  // The bare socket is closed on its strand; once moved into the connection it
  // stays closed, and closing it again is harmless.
  auto cut = std::make_shared<std::function<void()>>([bare, strand] {
    asio::post(strand, [bare] {
      boost::system::error_code ignored;
      bare->close(ignored);
    });
  });
  // Calls through the shared function object instead of copying it, so the gate follows when
  // upgrade_when_spoken replaces its content.
  auto slot = state->gate.admit(user, [cut] { (*cut)(); });
  if (!slot) return;
  asio::co_spawn(strand, upgrade_when_spoken(state, strand, std::move(bare), std::move(cut), std::move(slot)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "an upgrade", e); });
}

asio::awaitable<void> accept_loop(ServerState state) {
  for (;;) {
    Strand strand = asio::make_strand(state->executor);
    auto next = accept_next(state->acceptor, strand, state->gate);
    std::optional<tcp::socket> socket = co_await std::move(next);
    // An empty result ends the loop for good; nothing starts it again.
    if (state->stopped || !socket) co_return;
    const std::optional<uid_t> user = peer_user(*socket);
    if (state->tls) {
      start_tls(state, strand, std::move(*socket), user);
    } else {
      start_upgrade(state, std::make_shared<Core<PlainWs>>(strand, nullptr, std::move(*socket)), user);
    }
  }
}

}  // namespace

WsServer::WsServer(asio::any_io_executor executor, Options options, PeerHandler handler)
    : state_(std::make_shared<State>(std::move(executor), std::move(options), std::move(handler))) {
  if (state_->options.ca) {
    // A non-null tls is also the switch for the rest of the server: accept_loop then takes the TLS
    // route and url() says "wss".
    state_->tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    // A quiet connection keeps no read or write buffers.
    SSL_CTX_set_mode(state_->tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    const LocalCa& ca = *state_->options.ca;
    state_->tls->use_certificate_chain(asio::buffer(ca.server_cert_pem));
    state_->tls->use_private_key(asio::buffer(ca.server_key_pem), ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state_->options.port);
  state_->acceptor.open(endpoint.protocol());
  // Has to come after open and before bind to take effect; it lets a restarted server bind its
  // port while old connections linger in TIME_WAIT.
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // With options.port 0 the system picks a free port at bind, so the real number is read back for
  // port() and url().
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->executor, accept_loop(state_), [](std::exception_ptr e) { log::failure(log::Level::warning, "accepting", e); });
}

WsServer::~WsServer() { stop(); }

std::uint16_t WsServer::port() const { return state_->port; }

std::string WsServer::url() const {
  return std::string(state_->tls ? "wss" : "ws") + "://localhost:" + std::to_string(state_->port) +
         state_->options.path;
}

void WsServer::stop() {
  if (state_->stopped) return;
  // Set before the acceptor is closed and the peers are cut, so coroutines resumed by either
  // already see it. The early return above makes the destructor's second call harmless.
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& weak : state_->peers) {
    if (auto peer = weak.lock()) peer->cut();
  }
  state_->peers.clear();
}

std::size_t WsServer::accepted() const { return state_->accepted; }

}  // namespace nivor::local_services
