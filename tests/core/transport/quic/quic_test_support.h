#pragma once

// Connected QUIC pairs on loopback, direct or through the relay stand-in,
// for the QUIC tests and the conformance suite.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "../conformance/channel_conformance.h"
#include "nivor/test_services/relay_knobs.h"
#include "nivor/transport/quic.h"

namespace nivor::transport::testing {

namespace asio = boost::asio;

UdpAddress loopback();  // 127.0.0.1, port 0

// A lossy UDP forwarder on loopback, standing in for a lossy network between
// two directly connected endpoints: datagrams from `target` go to the last
// other address heard from, all others go to `target`, each lost or delayed
// as the knobs say, the losses drawn from `loss_seed`. Runs on `executor`,
// which must be run by one thread; create and destroy it there.
class LossyForwarder {
 public:
  LossyForwarder(asio::any_io_executor executor, UdpAddress target, std::uint64_t loss_seed = 1);
  ~LossyForwarder();
  LossyForwarder(const LossyForwarder&) = delete;
  LossyForwarder& operator=(const LossyForwarder&) = delete;

  UdpAddress endpoint() const;
  test_services::RelayKnobs& knobs();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct QuicPair {
  QuicConnectionPtr dialer;
  QuicConnectionPtr acceptor;
  QuicEndpointPtr dialer_endpoint;
  QuicEndpointPtr acceptor_endpoint;
  // Set when the pair talks through one. It runs on the pair's executor, so
  // drop the pair on that executor's thread.
  std::shared_ptr<local_services::UdpRelay> relay;
  // Set when the pair talks through one; the same holds.
  std::shared_ptr<LossyForwarder> forwarder;
};

// Two fresh endpoints, the dialer connecting straight to the acceptor.
asio::awaitable<channel::IoResult<QuicPair>> connect_direct(asio::any_io_executor executor, QuicOptions dialer = {},
                                                   QuicOptions acceptor = {});
// The same through a LossyForwarder in front of the acceptor.
asio::awaitable<channel::IoResult<QuicPair>> connect_forwarded(asio::any_io_executor executor,
                                                             QuicOptions options = {});
// Both sockets bound at the services' UDP relay stand-in first, each with its
// side's ticket of one join; the dialer connects to the relay's address,
// which forwards to the acceptor. `executor` must be run by one thread.
asio::awaitable<channel::IoResult<QuicPair>> connect_via_relay(asio::any_io_executor executor, QuicOptions options = {});
// Waits (bounded) until path MTU discovery has raised both datagram limits,
// so that they hold still for the checks that follow.
asio::awaitable<void> settle_datagram_limits(const QuicPair& pair);

// `offload` false: no UDP segmentation offload on either side.
conformance::ChannelPairFactory quic_direct_factory(bool offload = true);
conformance::ChannelPairFactory quic_relay_factory();

}  // namespace nivor::transport::testing
