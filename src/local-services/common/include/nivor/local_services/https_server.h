#pragma once

// An HTTPS server on loopback for the local services that answer plain
// requests (the account service). TLS with a LocalCa's "localhost"
// certificate, or plain HTTP without one (for pages a browser opens, which
// does not trust that CA); keep-alive; one request at a time per connection.
//
//   HttpsServer server(io.get_executor(), {.ca = &ca},
//                      [](const HttpRequest& request) { return answer(request); });
//   server.url();   // "https://localhost:<port>"
//
// Every request is bounded: a body over Options::body_limit is answered 413
// with {"code":"too_large"} (what the client still sends is read and dropped
// for at most kDrainTimeout, so that it gets to read the answer), and a
// connection whose request is not read in full within kRequestTimeout, or
// that sends nothing for that long, is closed; one that has not begun a
// request within kIdleTimeout (from its start, or since its last answer) is
// closed too. Connections are limited in all and per client (ClientGate):
// an idle one makes room for a new one. The handler runs on the server's
// executor and must not block for long.
//
// Threads: construct, call and destroy on the executor's thread (or while
// that executor is not running).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "nivor/local_services/client_gate.h"
#include "nivor/local_services/local_ca.h"

namespace nivor::local_services {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// TLS handshake, then each whole request (headers and body); also how long an
// idle keep-alive connection stays open.
inline constexpr std::chrono::seconds kRequestTimeout{15};
// Writing one answer.
inline constexpr std::chrono::seconds kAnswerTimeout{15};
// Reading and dropping the rest of a refused request.
inline constexpr std::chrono::seconds kDrainTimeout{5};
inline constexpr std::size_t kMaxDrainBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;
// TLS handshake and the first byte of a request.
inline constexpr std::chrono::seconds kIdleTimeout{5};
// Connections open at once, in all and of one client.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxConnectionsPerClient = 64;

// {"code": code} with the status, as JSON.
HttpResponse json_failure(unsigned version, boost::beast::http::status status, const std::string& code);

class HttpsServer {
 public:
  struct Options {
    const LocalCa* ca = nullptr;  // null: plain HTTP
    std::uint16_t port = 0;       // 0: a free port
    std::size_t body_limit = kMaxRequestBody;
    std::chrono::seconds request_timeout = kRequestTimeout;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    ClientGate::Limits limits{.total = kMaxConnections, .per_client = kMaxConnectionsPerClient};
  };
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1 at once; throws std::system_error when it cannot.
  HttpsServer(boost::asio::any_io_executor executor, Options options, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  // "https://localhost:<port>" ("http://" without TLS).
  std::string url() const;
  // Stops accepting and cuts every connection still open. Idempotent.
  void stop();

  struct State;  // opaque; shared with the server's own tasks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nivor::local_services
