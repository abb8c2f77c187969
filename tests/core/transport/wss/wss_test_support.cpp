/*
 * Builds the connected channel pairs that the conformance tests run on, one through local relays
 * and one in memory, plus a WebSocket server whose relay part a test plays. Each pair owns its
 * relays or link through `keep`, while its condition setter and the datagram pump hold only weak
 * pointers. On a scripted path, an accepted socket goes from the server's handler through a queue
 * to ScriptedRelay::next(), and the ticket is read and answered before the test gets the path.
 */
#include "wss_test_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "nivor/test_services/relay_knobs.h"
#include "nivor/channel/testing/memory_connection.h"

namespace nivor::transport::testing {

namespace {

using namespace asio::experimental::awaitable_operators;
using channel::testing::memory_connection_pair;
using channel::testing::MemoryLink;
using protocol_rendezvous::TicketSide;

asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_wss_pair(asio::any_io_executor executor) {
  local_services::RelayOptions options;
  options.ca = &test_ca();
  auto relays = std::make_shared<local_services::LocalRelays>(executor, options);
  relays->start();
  const std::string url = relays->relay().wss_url;
  auto sharer = WssConnection::connect(url, relays->ticket("join-1", TicketSide::Sharer), WssSide::sharer,
                                       trusting_options());
  auto viewer = WssConnection::connect(url, relays->ticket("join-1", TicketSide::Viewer), WssSide::viewer,
                                       trusting_options());
  // Both connects run at once. A failed connect comes back as a value, not an exception, so it
  // doesn't cancel the other. Results keep the operand order: the sharer becomes the acceptor and
  // the viewer the opener.
  auto both = co_await (std::move(sharer) && std::move(viewer));
  auto& [accepting, dialing] = both;
  if (!accepting) co_return std::unexpected(accepting.error());
  if (!dialing) co_return std::unexpected(dialing.error());
  conformance::ChannelPair pair;
  pair.opener = std::move(*dialing);
  pair.acceptor = std::move(*accepting);
  // Holding the relays weakly keeps a copied setter from prolonging their life; once they are
  // gone, a call does nothing.
  pair.set_conditions = [weak = std::weak_ptr<local_services::LocalRelays>(relays)](
                            double loss, std::chrono::milliseconds delay) {
    if (auto relays = weak.lock()) {
      test_services::knobs(relays->wss()).set_loss(loss);
      test_services::knobs(relays->wss()).set_delay(delay);
    }
  };
  // Without this reference the relays would lose their last owner here when the coroutine returns.
  pair.keep = relays;
  co_return pair;
}

// Releases each side's held datagrams every couple of milliseconds until the
// link is gone.
asio::awaitable<void> pump(std::weak_ptr<MemoryLink> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(2));
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
    // Locked only after the wait, so the pump never owns the link while suspended and ends at the
    // first tick after the link is released.
    auto link = weak.lock();
    if (!link) co_return;
    for (auto side : {MemoryLink::Side::a, MemoryLink::Side::b}) {
      link->release_datagrams(side);
      // Held again at once, so that datagrams sent from now on wait for the next tick.
      link->hold_datagrams(side);
    }
  }
}

asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_memory_pair(asio::any_io_executor executor) {
  auto made = memory_connection_pair(executor);
  // Holding starts before the pump is spawned, so datagrams sent ahead of the first tick also
  // wait.
  made.link->hold_datagrams(MemoryLink::Side::a);
  made.link->hold_datagrams(MemoryLink::Side::b);
  asio::co_spawn(executor, pump(made.link), [](std::exception_ptr error) {
    if (error) ADD_FAILURE() << "the datagram pump failed";
  });
  conformance::ChannelPair pair;
  pair.opener = std::move(made.a);
  pair.acceptor = std::move(made.b);
  // No delay: datagrams already leave in bursts.
  pair.set_conditions = [weak = std::weak_ptr<MemoryLink>(made.link)](double loss, std::chrono::milliseconds) {
    if (auto link = weak.lock()) {
      link->set_datagram_loss(MemoryLink::Side::a, loss);
      link->set_datagram_loss(MemoryLink::Side::b, loss);
    }
  };
  pair.keep = made.link;
  co_return pair;
}

// A coroutine with by-value parameters: the sender and the socket live in its own frame,
// independent of the handler that called it.
asio::awaitable<void> hand_over(sync::MpscSender<WsStreamPtr> arrivals, WsStreamPtr peer) {
  (void)arrivals.try_send(std::move(peer));
  co_return;
}

// This frame owns both `body` and the relay, so lambda captures and the server outlast the running
// test body.
asio::awaitable<void> scripted_body(std::function<asio::awaitable<void>(ScriptedRelay&)> body) {
  ScriptedRelay relay(co_await asio::this_coro::executor);
  auto running = body(relay);
  co_await std::move(running);
}

}  // namespace

const local_services::LocalCa& test_ca() {
  return test_services::shared_ca();
}

WssConnectOptions trusting_options() {
  WssConnectOptions options;
  options.websocket.extra_ca_pem = test_ca().ca_cert_pem;
  return options;
}

conformance::ChannelPairFactory wss_relay_factory() {
  return {"WssRelay", make_wss_pair, conformance::OversizeDatagram::refused};
}

conformance::ChannelPairFactory memory_factory() {
  return {"Memory", make_memory_pair, conformance::OversizeDatagram::refused};
}

ScriptedRelay::ScriptedRelay(asio::any_io_executor executor) {
  // The queue exists before the server, whose handler needs the sender. Members are destroyed in
  // reverse order, so the server goes before the receiver.
  auto [sender, receiver] = sync::mpsc<WsStreamPtr>::unbounded();
  arrivals_ = std::move(receiver);
  local_services::WsServer::Options options;
  options.ca = &test_ca();
  options.path = "/relay";
  server_ = std::make_unique<local_services::WsServer>(
      executor, options, [sender](WsStreamPtr peer, std::string) { return hand_over(sender, std::move(peer)); });
}

asio::awaitable<std::shared_ptr<WsStream>> ScriptedRelay::next() {
  auto receiving = arrivals_.recv(asio::use_awaitable);
  auto peer = co_await std::move(receiving);
  if (!peer) co_return nullptr;
  co_return std::shared_ptr<WsStream>(std::move(*peer));
}

namespace {

// Accepts any ticket without checking its content; a failure at any step yields null.
asio::awaitable<std::shared_ptr<WsStream>> answer_ticket(ScriptedRelay& relay) {
  auto arriving = relay.next();
  auto end = co_await std::move(arriving);
  if (!end) co_return nullptr;
  auto reading = end->read();
  auto ticket = co_await std::move(reading);
  if (!ticket) co_return nullptr;
  const Bytes ready{kWssReady};
  auto writing = end->write(WsMessageKind::binary, ready);
  auto wrote = co_await std::move(writing);
  if (!wrote) co_return nullptr;
  co_return end;
}

}  // namespace

asio::awaitable<channel::IoResult<ScriptedPath>> connect_scripted(ScriptedRelay& relay, WssSide side,
                                                         WssConnectOptions options) {
  auto connecting = WssConnection::connect(relay.url(), to_bytes("ticket"), side, std::move(options));
  auto answering = answer_ticket(relay);
  // Neither coroutine starts until awaited. They must run together, since awaiting the connect
  // alone would leave its ticket unanswered.
  auto both = co_await (std::move(connecting) && std::move(answering));
  auto& [connection, end] = both;
  if (!connection) co_return std::unexpected(connection.error());
  // Reached only when the connect itself succeeded; if both sides failed, the connection's error
  // is the one reported.
  if (!end) co_return std::unexpected(IoError(IoErrorKind::other, "the relay end was lost"));
  co_return ScriptedPath{std::move(*connection), std::move(end)};
}

void run_scripted(asio::io_context& io, std::function<asio::awaitable<void>(ScriptedRelay&)> body) {
  conformance::run_io(io, std::bind(scripted_body, std::move(body)));
}

}  // namespace nivor::transport::testing
