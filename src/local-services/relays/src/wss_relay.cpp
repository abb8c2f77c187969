#include <array>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/use_tuple.h"
#include "nivor/local_services/relays.h"
#include "nivor/local_services/ws_server.h"
#include "relay_common.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;
using transport::WsMessageKind;
using transport::WsStream;

using sync::kUseTuple;
// Messages waiting for one connection's writer; a full queue makes the
// other side's reader wait, as TCP would push back.
constexpr std::size_t kPeerQueue = 64;
constexpr std::uint8_t kReady = 0x01;
constexpr std::uint8_t kDatagramFrame = 2;

struct Outgoing {
  SteadyClock::time_point due;
  Bytes data;
};

using OutSender = sync::MpscSender<Outgoing>;

// One relayed connection. `tx`, `partner` and `paired` are under the
// relay's mutex.
struct Peer {
  std::shared_ptr<WsStream> websocket;
  OutSender tx;
  std::weak_ptr<Peer> partner;
  bool paired = false;
  std::optional<relay_detail::Claim> claim;  // the reader's own
};


}  // namespace

struct WssRelay::State {
  explicit State(RelayOptions opts) : options(relay_detail::with_key(std::move(opts))) {}

  RelayOptions options;
  relay_detail::FilterCell filter;
  std::mutex mutex;
  // Connections waiting for their peer, by join id and side.
  std::map<std::string, std::array<std::weak_ptr<Peer>, 2>> waiting;

  std::atomic<std::size_t> pairs{0};
  std::atomic<std::size_t> refused{0};
  std::atomic<std::size_t> forwarded{0};
  std::atomic<std::size_t> lost{0};
  std::atomic<std::size_t> echoes{0};
};

struct WssRelay::Server {
  std::unique_ptr<WsServer> server;
};

namespace {

using WssState = WssRelay::State;

asio::awaitable<void> write_peer(std::shared_ptr<WsStream> websocket, sync::MpscReceiver<Outgoing> queue) {
  for (;;) {
    auto receiving = queue.recv(kUseTuple);
    auto [ec, item] = co_await std::move(receiving);
    if (ec || !item) break;
    if (item->due > SteadyClock::now()) {
      asio::steady_timer timer(co_await asio::this_coro::executor, item->due);
      auto waiting = timer.async_wait(kUseTuple);
      co_await std::move(waiting);
    }
    auto writing = websocket->write(WsMessageKind::binary, item->data);
    auto wrote = co_await std::move(writing);
    if (!wrote) break;
  }
  websocket->cut();
}

OutSender sender_of(WssState& state, const std::shared_ptr<Peer>& peer) {
  std::lock_guard lock(state.mutex);
  return peer->tx;
}

// Registers a ticketed connection; pairs it when the other side waits.
// False when the ticket is refused.
bool admit(WssState& state, const std::shared_ptr<Peer>& peer, ByteView ticket) {
  peer->claim = relay_detail::claim_of(state.options.ticket_key, state.options.relay_id, ticket);
  if (!peer->claim) {
    ++state.refused;
    return false;
  }
  const int side = peer->claim->side;
  std::shared_ptr<Peer> other;
  std::shared_ptr<Peer> replaced;
  OutSender to_peer;
  OutSender to_other;
  {
    std::lock_guard lock(state.mutex);
    auto& slots = state.waiting[peer->claim->join_id];
    other = slots[1 - side].lock();
    if (other && other->tx) {
      peer->partner = other;
      other->partner = peer;
      peer->paired = true;
      other->paired = true;
      to_peer = peer->tx;
      to_other = other->tx;
      state.waiting.erase(peer->claim->join_id);
    } else {
      other.reset();
      replaced = slots[side].lock();
      slots[side] = peer;
    }
  }
  if (replaced) replaced->websocket->cut();
  if (other) {
    ++state.pairs;
    const auto now = SteadyClock::now();
    (void)to_other.try_send(Outgoing{now, Bytes{kReady}});
    (void)to_peer.try_send(Outgoing{now, Bytes{kReady}});
  }
  return true;
}

// Leaves the relay: no more messages reach this connection, and its peer's
// connection is cut.
void leave(WssState& state, const std::shared_ptr<Peer>& peer) {
  std::shared_ptr<Peer> partner;
  OutSender dropped;
  {
    std::lock_guard lock(state.mutex);
    dropped = std::move(peer->tx);
    partner = peer->partner.lock();
    peer->partner.reset();
    if (peer->claim) {
      auto slots = state.waiting.find(peer->claim->join_id);
      if (slots != state.waiting.end()) {
        if (slots->second[peer->claim->side].lock() == peer) slots->second[peer->claim->side].reset();
        if (slots->second[0].expired() && slots->second[1].expired()) state.waiting.erase(slots);
      }
    }
  }
  if (partner) partner->websocket->cut();
  peer->websocket->cut();
}

asio::awaitable<void> serve_peer(std::shared_ptr<WssState> state, transport::WsStreamPtr stream) {
  auto executor = co_await asio::this_coro::executor;
  auto peer = std::make_shared<Peer>();
  peer->websocket = std::shared_ptr<WsStream>(std::move(stream));
  auto [tx, rx] = sync::mpsc<Outgoing>::bounded(kPeerQueue);
  peer->tx = std::move(tx);
  asio::co_spawn(executor, write_peer(peer->websocket, std::move(rx)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "a relay stand-in writer", e); });

  // A connection without a ticket, or whose peer does not come, is cut.
  auto watchdog = std::make_shared<asio::steady_timer>(executor, kRelayPairTimeout);
  watchdog->async_wait([state, weak = std::weak_ptr<Peer>(peer)](const boost::system::error_code& ec) {
    if (ec) return;
    auto p = weak.lock();
    if (!p) return;
    bool paired = false;
    {
      std::lock_guard lock(state->mutex);
      paired = p->paired;
    }
    if (!paired) p->websocket->cut();
  });
  struct Leave {
    WssState& state;
    std::shared_ptr<Peer>& peer;
    asio::steady_timer& watchdog;
    ~Leave() {
      watchdog.cancel();
      leave(state, peer);
    }
  } on_exit{*state, peer, *watchdog};

  bool ticketed = false;
  for (;;) {
    auto reading = peer->websocket->read();
    auto message = co_await std::move(reading);
    if (!message) co_return;
    if (message->kind != WsMessageKind::binary) continue;
    const auto received_at = SteadyClock::now();
    if (auto echo = protocol_rendezvous::relay_probe::echo_of(message->data)) {
      const Verdict verdict = state->filter.decide(Traffic::echo);
      if (verdict.drop) continue;
      ++state->echoes;
      OutSender self = sender_of(*state, peer);
      auto sending = self.send(Outgoing{received_at + verdict.delay, std::move(*echo)}, kUseTuple);
      co_await std::move(sending);
      continue;
    }
    if (!ticketed) {
      ticketed = true;
      if (!admit(*state, peer, message->data)) co_return;
      continue;
    }
    OutSender to;
    bool paired = false;
    {
      std::lock_guard lock(state->mutex);
      paired = peer->paired;
      if (auto partner = peer->partner.lock()) to = partner->tx;
    }
    if (!to) {
      if (paired) co_return;  // the peer has left
      continue;               // nothing is relayed before the ready byte
    }
    const bool datagram = !message->data.empty() && message->data[0] == kDatagramFrame;
    const Verdict verdict = state->filter.decide(datagram ? Traffic::datagram : Traffic::stream);
    if (verdict.drop) {
      ++state->lost;
      continue;
    }
    auto sending = to.send(Outgoing{received_at + verdict.delay, std::move(message->data)}, kUseTuple);
    auto [ec] = co_await std::move(sending);
    if (ec) co_return;
    ++state->forwarded;
  }
}

}  // namespace

WssRelay::WssRelay(asio::any_io_executor executor, RelayOptions options)
    : executor_(std::move(executor)), state_(std::make_shared<WssState>(std::move(options))) {}

WssRelay::~WssRelay() { stop(); }

void WssRelay::start() {
  if (server_) return;
  auto state = state_;
  WsServer::Options options;
  options.ca = state_->options.ca;
  options.path = "/relay";
  options.port = state_->options.wss_port;
  server_ = std::make_unique<Server>();
  server_->server = std::make_unique<WsServer>(executor_, options,
                                               [state](transport::WsStreamPtr peer, std::string /*target*/) {
                                                 return serve_peer(state, std::move(peer));
                                               });
}

void WssRelay::stop() {
  if (server_) server_->server->stop();
}

std::uint16_t WssRelay::port() const { return server_ ? server_->server->port() : 0; }
std::string WssRelay::url() const { return server_ ? server_->server->url() : std::string(); }
void WssRelay::set_filter(TrafficFilter filter) { state_->filter.set(std::move(filter)); }
TrafficFilter WssRelay::filter() const { return state_->filter.get(); }
std::size_t WssRelay::pairs() const { return state_->pairs.load(); }
std::size_t WssRelay::refused() const { return state_->refused.load(); }
std::size_t WssRelay::forwarded() const { return state_->forwarded.load(); }
std::size_t WssRelay::lost() const { return state_->lost.load(); }
std::size_t WssRelay::echoes() const { return state_->echoes.load(); }

}  // namespace nivor::local_services
