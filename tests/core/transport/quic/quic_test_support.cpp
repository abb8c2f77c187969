#include "quic_test_support.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>

#include "nivor/base/log.h"
#include "nivor/base/random.h"

namespace nivor::transport::testing {

// Shared by the LossyForwarder, its receive loop and each waiting delay timer, so it lives on
// after the forwarder until the last of them lets go.
struct LossyForwarder::State {
  State(asio::any_io_executor executor, UdpAddress target, std::uint64_t loss_seed)
      : socket(std::move(executor)), target(target), knobs(loss_seed) {}

  UdpSocket socket;
  UdpAddress target;
  // Empty until a datagram arrives from an address other than the target; until then whatever the
  // target sends is dropped.
  std::optional<UdpAddress> client;
  test_services::RelayKnobs knobs;
};

namespace {

using namespace std::chrono_literals;

// What path MTU discovery gives on loopback, at the least.
constexpr std::size_t kSettledDatagramLimit = 1200;
constexpr auto kSettleTimeout = 3s;

// Accept and connect run at the same time because each needs the other side's packets to finish. A
// failure comes back as a value, not an exception, so it does not cancel the other operation: both
// end before either result is looked at.
asio::awaitable<channel::IoResult<QuicPair>> handshake(QuicEndpointPtr dialer, QuicEndpointPtr acceptor, UdpAddress target) {
  using namespace asio::experimental::awaitable_operators;
  auto accepting = acceptor->accept();
  auto connecting = dialer->connect(target);
  auto both = co_await (std::move(accepting) && std::move(connecting));
  auto& [accepted, connected] = both;
  // When both sides failed, the dialer's error is the one reported.
  if (!connected) co_return std::unexpected(connected.error());
  if (!accepted) co_return std::unexpected(accepted.error());
  QuicPair pair;
  pair.dialer = std::move(*connected);
  pair.acceptor = std::move(*accepted);
  // The endpoints move into the pair so that they live as long as the connections made on them.
  pair.dialer_endpoint = std::move(dialer);
  pair.acceptor_endpoint = std::move(acceptor);
  co_return pair;
}

// Wraps the blocking call in a coroutine so that co_spawn can run it on another executor. The
// ticket is held by value in the coroutine; the socket is only pointed to and must outlive the
// call.
asio::awaitable<channel::IoResult<UdpAddress>> bind_at_relay(UdpSocket* socket, UdpAddress relay, Bytes ticket) {
  co_return bind_to_relay(*socket, relay, ticket);
}

channel::IoResult<UdpSocket> bound_socket(asio::any_io_executor executor) {
  UdpSocket socket(executor);
  boost::system::error_code ec;
  socket.open(boost::asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(loopback(), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return socket;
}

// A delay timer can fire after the forwarder has closed the socket, hence the check before
// sending.
void send_now(LossyForwarder::State& state, const UdpAddress& to, ByteView datagram) {
  if (!state.socket.is_open()) return;
  boost::system::error_code ignored;  // a full socket buffer loses the datagram, as a network would
  state.socket.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
}

// The source address alone decides the direction: from the target to the client, from anyone else
// to the target.
asio::awaitable<void> forward(std::shared_ptr<LossyForwarder::State> state) {
  // Room for any UDP payload, so a path MTU probe passes whole.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    UdpAddress from;
    auto receiving = state->socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(receiving);
    // Closing the socket ends the pending receive with an error. This check must come before the
    // one for `ec`, or the loop would go on receiving on a closed socket for ever.
    if (!state->socket.is_open()) co_return;
    if (ec) continue;  // e.g. an ICMP error from an earlier send
    std::optional<UdpAddress> to;
    if (from == state->target) {
      to = state->client;
    } else {
      // The newest sender replaces the client even if its datagram is lost below, so a dialer that
      // changes its port is followed.
      state->client = from;
      to = state->target;
    }
    // Without a destination, lose_next() is not called, so such a datagram does not count among
    // the losses.
    if (!to || state->knobs.lose_next()) continue;
    const auto delay = state->knobs.delay();
    // Without a delay the datagram goes out straight from the receive buffer, uncopied. After a
    // change from 50 ms to 0, new datagrams overtake those still waiting.
    if (delay.count() <= 0) {
      send_now(*state, *to, ByteView(buffer.data(), n));
      continue;
    }
    // Each datagram waits its own time; equal delays keep the order.
    auto timer = std::make_shared<asio::steady_timer>(state->socket.get_executor(), delay);
    // The handler owns a copy of the datagram, since the next receive overwrites the buffer, and
    // the timer itself, which would otherwise be destroyed and cancelled at the end of this pass.
    timer->async_wait([state, timer, to = *to, datagram = Bytes(buffer.begin(), buffer.begin() + n)](
                          const boost::system::error_code& ec) {
      if (!ec) send_now(*state, to, datagram);
    });
  }
}

// The conditions callback holds only a weak pointer, so it does not keep the relay or forwarder
// alive and does nothing once they are gone. It must be made before the pointers move into `keep`
// below. A direct pair gets no callback.
conformance::ChannelPair to_channel_pair(QuicPair pair) {
  conformance::ChannelPair channels;
  channels.opener = std::move(pair.dialer);
  channels.acceptor = std::move(pair.acceptor);
  if (pair.relay) {
    channels.set_conditions = [weak = std::weak_ptr<local_services::UdpRelay>(pair.relay)](
                                  double loss, std::chrono::milliseconds delay) {
      if (auto relay = weak.lock()) {
        test_services::knobs(*relay).set_loss(loss);
        test_services::knobs(*relay).set_delay(delay);
      }
    };
  } else if (pair.forwarder) {
    channels.set_conditions = [weak = std::weak_ptr<LossyForwarder>(pair.forwarder)](
                                  double loss, std::chrono::milliseconds delay) {
      if (auto forwarder = weak.lock()) {
        forwarder->knobs().set_loss(loss);
        forwarder->knobs().set_delay(delay);
      }
    };
  }
  using Kept = std::tuple<QuicEndpointPtr, QuicEndpointPtr, std::shared_ptr<local_services::UdpRelay>,
                          std::shared_ptr<LossyForwarder>>;
  channels.keep = std::make_shared<Kept>(std::move(pair.dialer_endpoint), std::move(pair.acceptor_endpoint),
                                         std::move(pair.relay), std::move(pair.forwarder));
  return channels;
}

// A connected pair from `connecting`, settled.
asio::awaitable<channel::IoResult<conformance::ChannelPair>> settled(asio::awaitable<channel::IoResult<QuicPair>> connecting) {
  // An asio awaitable starts only when awaited, so the whole connection attempt runs here.
  auto pair = co_await std::move(connecting);
  if (!pair) co_return std::unexpected(pair.error());
  auto settling = settle_datagram_limits(*pair);
  co_await std::move(settling);
  co_return to_channel_pair(std::move(*pair));
}

using Connect = asio::awaitable<channel::IoResult<QuicPair>> (*)(asio::any_io_executor, QuicOptions);

// Serves the connect functions that take one set of options for both sides.
asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_with(Connect connect, QuicOptions options,
                                                                      asio::any_io_executor executor) {
  auto making = settled(connect(executor, std::move(options)));
  co_return co_await std::move(making);
}

// connect_direct takes options for each side and so does not match Connect; here both sides get
// the same ones.
asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_direct(asio::any_io_executor executor,
                                                                         QuicOptions options) {
  auto making = settled(connect_direct(executor, options, options));
  co_return co_await std::move(making);
}

// What a share session gives its endpoints.
QuicOptions session_like() {
  QuicOptions options;
  options.congestion = QuicCongestion::bbr;
  return options;
}

// Each lossy path of a program loses its own datagrams: the first draws
// from seed 1, the next from 2, and so on.
std::uint64_t next_loss_seed() {
  static std::atomic<std::uint64_t> seed{1};
  return seed++;
}

}  // namespace

// Port 0 lets the system pick a free port, so callers must read the real address back after
// binding.
UdpAddress loopback() { return UdpAddress(boost::asio::ip::make_address_v4("127.0.0.1"), 0); }

// The loop is given the state, not `this`, so it may still be finishing after the forwarder is
// destroyed.
LossyForwarder::LossyForwarder(asio::any_io_executor executor, UdpAddress target, std::uint64_t loss_seed)
    : state_(std::make_shared<State>(std::move(executor), target, loss_seed)) {
  state_->socket.open(boost::asio::ip::udp::v4());
  state_->socket.bind(loopback());
  asio::co_spawn(state_->socket.get_executor(), forward(state_),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "the lossy forwarder", e); });
}

// Closing ends the receive loop, and datagrams still waiting out their delay are then not sent.
LossyForwarder::~LossyForwarder() {
  boost::system::error_code ignored;
  state_->socket.close(ignored);
}

UdpAddress LossyForwarder::endpoint() const { return state_->socket.local_endpoint(); }

test_services::RelayKnobs& LossyForwarder::knobs() { return state_->knobs; }

asio::awaitable<channel::IoResult<QuicPair>> connect_direct(asio::any_io_executor executor, QuicOptions dialer,
                                                   QuicOptions acceptor) {
  auto acceptor_endpoint = QuicEndpoint::bind(executor, loopback(), std::move(acceptor));
  if (!acceptor_endpoint) co_return std::unexpected(acceptor_endpoint.error());
  auto dialer_endpoint = QuicEndpoint::bind(executor, loopback(), std::move(dialer));
  if (!dialer_endpoint) co_return std::unexpected(dialer_endpoint.error());
  // Read before the endpoints are moved into the handshake, which needs the port the system
  // picked.
  auto target = (*acceptor_endpoint)->local_addr();
  if (!target) co_return std::unexpected(target.error());
  auto shaking = handshake(std::move(*dialer_endpoint), std::move(*acceptor_endpoint), *target);
  co_return co_await std::move(shaking);
}

asio::awaitable<channel::IoResult<QuicPair>> connect_forwarded(asio::any_io_executor executor, QuicOptions options) {
  auto acceptor_endpoint = QuicEndpoint::bind(executor, loopback(), options);
  if (!acceptor_endpoint) co_return std::unexpected(acceptor_endpoint.error());
  auto dialer_endpoint = QuicEndpoint::bind(executor, loopback(), std::move(options));
  if (!dialer_endpoint) co_return std::unexpected(dialer_endpoint.error());
  auto target = (*acceptor_endpoint)->local_addr();
  if (!target) co_return std::unexpected(target.error());
  // The forwarder sends to the acceptor's real address, while the dialer is told only the
  // forwarder's.
  auto forwarder = std::make_shared<LossyForwarder>(executor, *target, next_loss_seed());
  auto shaking = handshake(std::move(*dialer_endpoint), std::move(*acceptor_endpoint), forwarder->endpoint());
  auto pair = co_await std::move(shaking);
  if (pair) pair->forwarder = std::move(forwarder);
  co_return pair;
}

// The steps depend on each other: the key is filled before the tickets are made, the relay runs
// before the sockets bind to it, and the QUIC endpoints take over the sockets only after that.
asio::awaitable<channel::IoResult<QuicPair>> connect_via_relay(asio::any_io_executor executor, QuicOptions options) {
  local_services::RelayOptions relay_options;
  relay_options.ticket_key = Bytes(32);
  system_random().fill(relay_options.ticket_key);
  const std::string join_id = "quic-test";
  const Bytes acceptor_ticket = local_services::make_relay_ticket(relay_options.ticket_key, relay_options.relay_id,
                                                                 join_id, protocol_rendezvous::TicketSide::Sharer);
  const Bytes dialer_ticket = local_services::make_relay_ticket(relay_options.ticket_key, relay_options.relay_id,
                                                               join_id, protocol_rendezvous::TicketSide::Viewer);
  auto relay = std::make_shared<local_services::UdpRelay>(executor, relay_options);
  test_services::knobs(*relay, next_loss_seed());
  relay->start();
  auto acceptor_socket = bound_socket(executor);
  auto dialer_socket = bound_socket(executor);
  if (!acceptor_socket || !dialer_socket) co_return std::unexpected(IoError(IoErrorKind::other, "no socket"));

  // The binding blocks: it runs on a worker thread, as in a session, while
  // this thread serves the relay.
  asio::thread_pool pool(1);
  const std::pair<UdpSocket*, const Bytes*> sides[] = {{&*acceptor_socket, &acceptor_ticket},
                                                       {&*dialer_socket, &dialer_ticket}};
  // The sides bind one after the other; this coroutine is suspended meanwhile, which leaves its
  // thread free to answer as the relay.
  for (const auto& [socket, ticket] : sides) {
    auto binding = asio::co_spawn(pool.get_executor(), bind_at_relay(socket, relay->endpoint(), *ticket),
                                  asio::use_awaitable);
    auto bound = co_await std::move(binding);
    if (!bound) co_return std::unexpected(bound.error());
    auto local = socket->local_endpoint();
    // Nothing on loopback rewrites addresses, so the relay must report exactly the socket's own.
    if (*bound != local) co_return std::unexpected(IoError(IoErrorKind::other, "the relay saw another address"));
  }
  pool.join();

  // The endpoint keeps the bound socket, because the relay knows this side by that address and
  // port.
  auto acceptor_endpoint = QuicEndpoint::from_socket(std::move(*acceptor_socket), options);
  if (!acceptor_endpoint) co_return std::unexpected(acceptor_endpoint.error());
  auto dialer_endpoint = QuicEndpoint::from_socket(std::move(*dialer_socket), options);
  if (!dialer_endpoint) co_return std::unexpected(dialer_endpoint.error());
  auto shaking = handshake(std::move(*dialer_endpoint), std::move(*acceptor_endpoint), relay->endpoint());
  auto pair = co_await std::move(shaking);
  if (pair) pair->relay = std::move(relay);
  co_return pair;
}

// Polls every 20 ms and returns without an error after 3 s even if a limit has not risen. A limit
// of exactly 1200 still counts as unsettled; 1201 on both sides ends the wait.
asio::awaitable<void> settle_datagram_limits(const QuicPair& pair) {
  auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
  while (std::chrono::steady_clock::now() < deadline &&
         (pair.dialer->max_unreliable_size() <= kSettledDatagramLimit ||
          pair.acceptor->max_unreliable_size() <= kSettledDatagramLimit)) {
    auto sleeping = conformance::sleep_for(20ms);
    co_await std::move(sleeping);
  }
}

// std::bind stores copies of the options, so each pair made starts from the same settings.
conformance::ChannelPairFactory quic_direct_factory(bool offload) {
  using std::placeholders::_1;
  QuicOptions options;
  options.segmentation_offload = offload;
  QuicOptions session = session_like();
  session.segmentation_offload = offload;
  return {offload ? "QuicDirect" : "QuicDirectOnePacketPerDatagram", std::bind(make_direct, _1, options),
          conformance::OversizeDatagram::dropped, std::bind(make_with, connect_forwarded, options, _1),
          std::bind(make_with, connect_forwarded, session, _1)};
}

conformance::ChannelPairFactory quic_relay_factory() {
  using std::placeholders::_1;
  return {"QuicThroughRelay", std::bind(make_with, connect_via_relay, QuicOptions{}, _1),
          conformance::OversizeDatagram::dropped, {}, std::bind(make_with, connect_via_relay, session_like(), _1)};
}

}  // namespace nivor::transport::testing
