/*
 * Answers relay probes for a test and counts them, so the test can check both the latency result
 * and the number of probes sent. UdpEcho keeps one receive pending on the caller's io_context,
 * while WssEcho gives its server echo_probes as the handler and shares a counter with it. In both,
 * echo_of decides what is a probe, and input it rejects is neither counted nor answered. Nothing
 * is answered until the io_context runs.
 */
#pragma once

// Relay probe answerers for the latency tests: a UDP echo and a WebSocket
// echo, each counting the probes it saw and able to fall silent.

#include <array>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/local_services/ws_server.h"
#include "support.h"

namespace nivor::transport::testing {

class UdpEcho {
 public:
  // Port 0 lets the system pick a free port, which address() then reports. A host that cannot be
  // bound makes the constructor throw.
  explicit UdpEcho(boost::asio::io_context& io, const char* host = "127.0.0.1")
      : socket_(io, {boost::asio::ip::make_address(host), 0}) {
    receive();
  }

  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string address() const {
    const auto local = socket_.local_endpoint();
    const std::string host = local.address().to_string();
    const std::string port = std::to_string(local.port());
    return local.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
  }
  int probes() const { return probes_; }
  void set_answering(bool answering) { answering_ = answering; }

 private:
  void receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_,
                               [this](const boost::system::error_code& ec, std::size_t n) {
                                 // Destroying the socket cancels the pending receive, and this
                                 // handler may run after the object is gone, so it must return
                                 // before touching a member.
                                 if (ec == boost::asio::error::operation_aborted) return;
                                 if (!ec) answer(n);
                                 // Receiving again only after answer() keeps buffer_ and from_
                                 // unchanged while the reply is built and sent.
                                 receive();
                               });
  }
  void answer(std::size_t n) {
    auto echo = protocol_rendezvous::relay_probe::echo_of(ByteView(buffer_.data(), n));
    if (!echo) return;
    // Counted before the silence check, so a muted echo still shows how many probes reached it.
    ++probes_;
    if (!answering_) return;
    boost::system::error_code ignored;
    socket_.send_to(boost::asio::buffer(*echo), from_, 0, ignored);
  }

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<std::uint8_t, 64> buffer_{};
  int probes_ = 0;
  bool answering_ = true;
};

struct WssEchoCounts {
  int probes = 0;
};

inline boost::asio::awaitable<void> echo_probes(WsStreamPtr peer, std::shared_ptr<WssEchoCounts> counts) {
  for (;;) {
    auto read = peer->read();
    channel::IoResult<WsMessage> message = co_await std::move(read);
    if (!message) co_return;
    auto echo = protocol_rendezvous::relay_probe::echo_of(message->data);
    if (!echo) continue;
    ++counts->probes;
    // Something to ignore first: a text message and an echo of another nonce.
    const Bytes note = to_bytes("not an echo");
    auto text = peer->write(WsMessageKind::text, note);
    channel::IoResult<void> sent = co_await std::move(text);
    Bytes other = *echo;
    // Flipping the bits of the last byte keeps the length but guarantees a mismatch with the right
    // echo.
    other.back() ^= 0xff;
    auto wrong = peer->write(WsMessageKind::binary, other);
    sent = co_await std::move(wrong);
    auto right = peer->write(WsMessageKind::binary, *echo);
    sent = co_await std::move(right);
    if (!sent) co_return;
  }
}

// A relay's WebSocket that echoes probes over TLS with the test CA.
class WssEcho {
 public:
  explicit WssEcho(boost::asio::io_context& io)
      : counts_(std::make_shared<WssEchoCounts>()),
        server_(io.get_executor(), {.ca = &test_ca(), .path = "/relay"},
                [counts = counts_](WsStreamPtr peer, std::string) { return echo_probes(std::move(peer), counts); }) {}

  std::string url() const { return server_.url(); }
  int probes() const { return counts_->probes; }

 private:
  // Declared before server_, because members are initialised in this order and the server's
  // handler copies the pointer.
  std::shared_ptr<WssEchoCounts> counts_;
  local_services::WsServer server_;
};

}  // namespace nivor::transport::testing
