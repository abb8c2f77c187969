#include "quic_test_support.h"

#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/random.h"

namespace nivor::transport::testing {

namespace {

using namespace std::chrono_literals;

// What path MTU discovery gives on loopback, at the least.
constexpr std::size_t kSettledDatagramLimit = 1200;
constexpr auto kSettleTimeout = 3s;

asio::awaitable<channel::IoResult<QuicPair>> handshake(QuicEndpointPtr dialer, QuicEndpointPtr acceptor, UdpAddress target) {
  using namespace asio::experimental::awaitable_operators;
  auto accepting = acceptor->accept();
  auto connecting = dialer->connect(target);
  auto both = co_await (std::move(accepting) && std::move(connecting));
  auto& [accepted, connected] = both;
  if (!connected) co_return std::unexpected(connected.error());
  if (!accepted) co_return std::unexpected(accepted.error());
  QuicPair pair;
  pair.dialer = std::move(*connected);
  pair.acceptor = std::move(*accepted);
  pair.dialer_endpoint = std::move(dialer);
  pair.acceptor_endpoint = std::move(acceptor);
  co_return pair;
}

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

conformance::ChannelPair to_channel_pair(QuicPair pair) {
  conformance::ChannelPair channels;
  channels.opener = std::move(pair.dialer);
  channels.acceptor = std::move(pair.acceptor);
  channels.keep =
      std::make_shared<std::tuple<QuicEndpointPtr, QuicEndpointPtr, std::shared_ptr<test_services::UdpRelay>>>(
      std::move(pair.dialer_endpoint), std::move(pair.acceptor_endpoint), std::move(pair.relay));
  return channels;
}

asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_direct(asio::any_io_executor executor) {
  auto connecting = connect_direct(executor);
  auto pair = co_await std::move(connecting);
  if (!pair) co_return std::unexpected(pair.error());
  auto settling = settle_datagram_limits(*pair);
  co_await std::move(settling);
  co_return to_channel_pair(std::move(*pair));
}

asio::awaitable<channel::IoResult<conformance::ChannelPair>> make_via_relay(asio::any_io_executor executor) {
  auto connecting = connect_via_relay(executor);
  auto pair = co_await std::move(connecting);
  if (!pair) co_return std::unexpected(pair.error());
  auto settling = settle_datagram_limits(*pair);
  co_await std::move(settling);
  co_return to_channel_pair(std::move(*pair));
}

}  // namespace

UdpAddress loopback() { return UdpAddress(boost::asio::ip::make_address_v4("127.0.0.1"), 0); }

asio::awaitable<channel::IoResult<QuicPair>> connect_direct(asio::any_io_executor executor, QuicOptions dialer,
                                                   QuicOptions acceptor) {
  auto acceptor_endpoint = QuicEndpoint::bind(executor, loopback(), std::move(acceptor));
  if (!acceptor_endpoint) co_return std::unexpected(acceptor_endpoint.error());
  auto dialer_endpoint = QuicEndpoint::bind(executor, loopback(), std::move(dialer));
  if (!dialer_endpoint) co_return std::unexpected(dialer_endpoint.error());
  auto target = (*acceptor_endpoint)->local_addr();
  if (!target) co_return std::unexpected(target.error());
  auto shaking = handshake(std::move(*dialer_endpoint), std::move(*acceptor_endpoint), *target);
  co_return co_await std::move(shaking);
}

asio::awaitable<channel::IoResult<QuicPair>> connect_via_relay(asio::any_io_executor executor, QuicOptions options) {
  test_services::RelayOptions relay_options;
  relay_options.ticket_key = Bytes(32);
  system_random().fill(relay_options.ticket_key);
  const std::string join_id = "quic-test";
  const Bytes acceptor_ticket = test_services::make_relay_ticket(relay_options.ticket_key, relay_options.relay_id,
                                                                 join_id, protocol_rendezvous::TicketSide::Sharer);
  const Bytes dialer_ticket = test_services::make_relay_ticket(relay_options.ticket_key, relay_options.relay_id,
                                                               join_id, protocol_rendezvous::TicketSide::Viewer);
  auto relay = std::make_shared<test_services::UdpRelay>(executor, relay_options);
  relay->start();
  auto acceptor_socket = bound_socket(executor);
  auto dialer_socket = bound_socket(executor);
  if (!acceptor_socket || !dialer_socket) co_return std::unexpected(IoError(IoErrorKind::other, "no socket"));

  // The binding blocks: it runs on a worker thread, as in a session, while
  // this thread serves the relay.
  asio::thread_pool pool(1);
  const std::pair<UdpSocket*, const Bytes*> sides[] = {{&*acceptor_socket, &acceptor_ticket},
                                                       {&*dialer_socket, &dialer_ticket}};
  for (const auto& [socket, ticket] : sides) {
    auto binding = asio::co_spawn(pool.get_executor(), bind_at_relay(socket, relay->endpoint(), *ticket),
                                  asio::use_awaitable);
    auto bound = co_await std::move(binding);
    if (!bound) co_return std::unexpected(bound.error());
    auto local = socket->local_endpoint();
    if (*bound != local) co_return std::unexpected(IoError(IoErrorKind::other, "the relay saw another address"));
  }
  pool.join();

  auto acceptor_endpoint = QuicEndpoint::from_socket(std::move(*acceptor_socket), options);
  if (!acceptor_endpoint) co_return std::unexpected(acceptor_endpoint.error());
  auto dialer_endpoint = QuicEndpoint::from_socket(std::move(*dialer_socket), options);
  if (!dialer_endpoint) co_return std::unexpected(dialer_endpoint.error());
  auto shaking = handshake(std::move(*dialer_endpoint), std::move(*acceptor_endpoint), relay->endpoint());
  auto pair = co_await std::move(shaking);
  if (pair) pair->relay = std::move(relay);
  co_return pair;
}

asio::awaitable<void> settle_datagram_limits(const QuicPair& pair) {
  auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
  while (std::chrono::steady_clock::now() < deadline &&
         (pair.dialer->max_unreliable_size() <= kSettledDatagramLimit ||
          pair.acceptor->max_unreliable_size() <= kSettledDatagramLimit)) {
    auto sleeping = conformance::sleep_for(20ms);
    co_await std::move(sleeping);
  }
}

conformance::ChannelPairFactory quic_direct_factory() {
  return {"QuicDirect", make_direct, conformance::OversizeDatagram::dropped};
}

conformance::ChannelPairFactory quic_relay_factory() {
  return {"QuicThroughRelay", make_via_relay, conformance::OversizeDatagram::dropped};
}

}  // namespace nivor::transport::testing
