/*
 * Serves HTTP requests on the IPv4 loopback address, over TLS when the options carry a CA and in
 * plain text otherwise. accept_https() gives each connection its own strand and asks the gate for
 * a slot; serve_https() then loops over read, handler and answer, with serve_tls() going before it
 * for TLS. The coroutines share State through a shared pointer, so it outlives the HttpsServer
 * while one still runs. stop() sets a flag they check and closes the acceptor and the streams,
 * which ends what they wait for.
 */
#include "nivor/local_services/https_server.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "nivor/base/log.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A request's head, at most; the parser refuses a longer one.
constexpr std::size_t kMaxHeader = 8 * 1024;
// The first read of a request.
constexpr std::size_t kFirstRead = 4 * 1024;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

HttpResponse json_failure(unsigned version, http::status status, const std::string& code) {
  HttpResponse response(status, version);
  response.set(http::field::content_type, "application/json");
  // Codes are ours: lower-case words and underscores, nothing to escape.
  response.body() = "{\"code\":\"" + code + "\"}";
  // Sets Content-Length from the body, so it has to come after the body is filled in.
  response.prepare_payload();
  return response;
}

struct HttpsServer::State {
  State(asio::any_io_executor ex, Options opts, Handler h)
      : executor(std::move(ex)),
        options(std::move(opts)),
        handler(std::move(h)),
        acceptor(executor),
        gate(executor, options.limits) {}

  // Members are initialised in this order: acceptor and gate are built from executor and options,
  // which must stay above them.
  asio::any_io_executor executor;
  Options options;
  Handler handler;
  // Null means plain HTTP; the accept loop and url() go by it.
  std::shared_ptr<ssl::context> tls;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  ClientGate gate;
  // The TCP layer of each connection, to cut it at stop().
  std::vector<std::weak_ptr<beast::tcp_stream>> connections;
  bool stopped = false;
};

namespace {

using HttpsState = std::shared_ptr<HttpsServer::State>;

template <class Stream>
asio::awaitable<bool> write_answer(Stream& stream, HttpResponse response) {
  beast::get_lowest_layer(stream).expires_after(kAnswerTimeout);
  auto op = http::async_write(stream, response, kTuple);
  auto [ec, n] = co_await std::move(op);
  co_return !ec;
}

// Reads and drops what the client still sends after a refusal, bounded in
// time and bytes, so that its write completes and it reads the answer.
template <class Stream>
asio::awaitable<void> drain_https(Stream& stream) {
  // One deadline for the whole drain, not renewed per read, so a slow sender cannot stretch it.
  // Closing with unread data would make TCP reset the connection, and the client could lose the
  // answer.
  beast::get_lowest_layer(stream).expires_after(kDrainTimeout);
  std::vector<char> sink(64 * 1024);
  std::size_t dropped = 0;
  // The bound is checked before each read, so the last one may pass it by less than the sink's 64
  // KiB.
  while (dropped < kMaxDrainBytes) {
    auto op = stream.async_read_some(asio::buffer(sink), kTuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) co_return;
    dropped += n;
  }
}

// The coroutine owns the slot: on each way out, its destructor frees the place in the gate.
template <class Stream>
asio::awaitable<void> serve_https(HttpsState state, std::shared_ptr<Stream> stream,
                                  std::unique_ptr<ClientGate::Slot> slot) {
  const auto timeout = state->options.request_timeout;
  beast::get_lowest_layer(*stream).expires_after(state->options.idle_timeout);
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto op = stream->async_handshake(ssl::stream_base::server, kTuple);
    auto [ec] = co_await std::move(op);
    if (ec) co_return;
  }
  beast::flat_buffer buffer(kMaxHeader + state->options.body_limit);
  while (!state->stopped) {
    // Waiting for a request, the connection may be cut to make room.
    slot->busy(false);
    // Bytes left over from the last read are the start of a pipelined request; waiting for more
    // first could stall until the time-out.
    if (buffer.size() == 0) {
      beast::get_lowest_layer(*stream).expires_after(state->options.idle_timeout);
      auto op = stream->async_read_some(buffer.prepare(kFirstRead), kTuple);
      auto [ec, n] = co_await std::move(op);
      if (ec == beast::error::timeout) co_return;
      if (ec) break;
      buffer.commit(n);
    }
    slot->busy(true);
    http::request_parser<http::string_body> parser;
    parser.body_limit(state->options.body_limit);
    beast::get_lowest_layer(*stream).expires_after(timeout);
    auto op = http::async_read(*stream, buffer, parser, kTuple);
    auto [ec, n] = co_await std::move(op);
    if (ec == http::error::body_limit) {
      // The request is given up half read, so its version is not asked for and 11 (HTTP/1.1) is
      // used. The rest of the body may still be on its way, hence no keep-alive, and a drain.
      HttpResponse refused = json_failure(11, http::status::payload_too_large, "too_large");
      refused.keep_alive(false);
      auto write = write_answer(*stream, std::move(refused));
      co_await std::move(write);
      auto drain = drain_https(*stream);
      co_await std::move(drain);
      break;
    }
    // A stalled request, or a connection idle between requests: the
    // time-out already closed the socket.
    if (ec == beast::error::timeout) co_return;
    if (ec) break;
    const HttpRequest request = parser.release();
    HttpResponse response;
    // The handler runs on the connection's strand and holds it until it returns, so a slow one
    // also delays a cut or a close of this connection.
    try {
      response = state->handler(request);
    } catch (const std::exception& e) {
      log::warning(std::string("https: a request failed: ") + e.what());
      response = json_failure(request.version(), http::status::internal_server_error, "internal");
    }
    // The version comes first because keep_alive() reads it: in 1.1 a connection stays open unless
    // told otherwise, in 1.0 only if request and response both carry Connection: keep-alive.
    response.version(request.version());
    const bool keep = request.keep_alive() && response.keep_alive();
    response.keep_alive(keep);
    auto write = write_answer(*stream, std::move(response));
    const bool written = co_await std::move(write);
    if (!written || !keep) break;
  }
  // TLS ends with a close_notify, so that the client can tell a finished stream from a cut one;
  // plain TCP closes its sending side.
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    beast::get_lowest_layer(*stream).expires_after(kAnswerTimeout);
    auto op = stream->async_shutdown(kTuple);
    co_await std::move(op);
  } else {
    boost::system::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  beast::get_lowest_layer(*stream).close();
}

// Closes a connection from any thread (on its own strand).
std::function<void()> closer(const std::shared_ptr<beast::tcp_stream>& stream) {
  // Weak, so that the gate's entry does not keep a finished connection's stream alive. Once
  // posted, the inner lambda holds the stream until it is closed.
  return [weak = std::weak_ptr<beast::tcp_stream>(stream)] {
    if (auto stream = weak.lock()) asio::post(stream->get_executor(), [stream] { stream->close(); });
  };
}

// A TLS connection: its TLS state is made once its first bytes arrive; until
// then the gate cuts, and stop() closes, its bare stream.
asio::awaitable<void> serve_tls(HttpsState state, std::shared_ptr<beast::tcp_stream> bare,
                                std::shared_ptr<std::function<void()>> cut, std::unique_ptr<ClientGate::Slot> slot) {
  auto spoke = first_bytes(bare->socket(), state->options.idle_timeout);
  // stop() may have run during the wait, hence the second test.
  if (!co_await std::move(spoke) || state->stopped) {
    bare->close();
    co_return;
  }
  // The bare stream keeps a closed socket: cutting or closing it later is harmless.
  auto stream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(bare->socket())), *state->tls);
  // Shares ownership of the whole TLS stream but points at its TCP layer, so weak copies expire
  // when the connection ends.
  std::shared_ptr<beast::tcp_stream> lowest(stream, &beast::get_lowest_layer(*stream));
  *cut = closer(lowest);
  state->connections.emplace_back(lowest);
  auto serving = serve_https(state, stream, std::move(slot));
  co_await std::move(serving);
}

asio::awaitable<void> accept_https(HttpsState state) {
  for (;;) {
    // A strand per connection keeps its coroutine and a posted close from running at the same
    // time, even if the executor has several threads.
    auto strand = asio::make_strand(state->executor);
    auto next = accept_next(state->acceptor, strand, state->gate);
    std::optional<tcp::socket> socket = co_await std::move(next);
    if (state->stopped || !socket) co_return;
    // Ended connections are dropped at each accept, so the list does not grow with every
    // connection ever made.
    std::erase_if(state->connections, [](const std::weak_ptr<beast::tcp_stream>& c) { return c.expired(); });
    const std::optional<uid_t> user = peer_user(*socket);
    const auto failed = [](std::exception_ptr e) { log::failure(log::Level::warning, "an http connection", e); };
    if (state->tls) {
      auto bare = std::make_shared<beast::tcp_stream>(std::move(*socket));
      auto cut = std::make_shared<std::function<void()>>(closer(bare));
      // The gate keeps this indirect call, so that serve_tls() can later swap in a closer for the
      // TLS stream.
      auto slot = state->gate.admit(user, [cut] { (*cut)(); });
      // Refused: leaving the scope destroys the stream, which closes the socket.
      if (!slot) continue;
      state->connections.emplace_back(bare);
      asio::co_spawn(strand, serve_tls(state, std::move(bare), std::move(cut), std::move(slot)), failed);
    } else {
      auto stream = std::make_shared<beast::tcp_stream>(std::move(*socket));
      auto slot = state->gate.admit(user, closer(stream));
      if (!slot) continue;
      state->connections.emplace_back(stream);
      asio::co_spawn(strand, serve_https(state, stream, std::move(slot)), failed);
    }
  }
}

}  // namespace

HttpsServer::HttpsServer(asio::any_io_executor executor, Options options, Handler handler)
    : state_(std::make_shared<State>(std::move(executor), std::move(options), std::move(handler))) {
  if (state_->options.ca) {
    state_->tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    state_->tls->set_options(ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // An idle connection keeps no read or write buffers.
    SSL_CTX_set_mode(state_->tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    const LocalCa& ca = *state_->options.ca;
    state_->tls->use_certificate_chain(asio::buffer(ca.server_cert_pem));
    state_->tls->use_private_key(asio::buffer(ca.server_key_pem), ssl::context::pem);
  }
  // With port 0 the system chooses one, and the real number is read back below. These calls throw
  // on failure, so a port already in use makes construction fail.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state_->options.port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->executor, accept_https(state_),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "accepting https", e); });
}

HttpsServer::~HttpsServer() { stop(); }

std::uint16_t HttpsServer::port() const { return state_->port; }

std::string HttpsServer::url() const {
  return std::string(state_->tls ? "https" : "http") + "://localhost:" + std::to_string(state_->port);
}

void HttpsServer::stop() {
  // The destructor calls this too, so a second run has to do nothing.
  if (state_->stopped) return;
  // Set before anything is closed: a connection that is just finishing an answer then finds it and
  // reads no further request.
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& weak : state_->connections) {
    if (auto stream = weak.lock()) {
      // Each connection lives on its own strand.
      asio::post(stream->get_executor(), [stream] { stream->close(); });
    }
  }
  state_->connections.clear();
}

}  // namespace nivor::local_services
