#pragma once

// Connected QUIC pairs on loopback, direct or through the relay stand-in,
// for the QUIC tests and the conformance suite.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "../conformance/channel_conformance.h"
#include "nivor/test_services/relays.h"
#include "nivor/transport/quic.h"

namespace nivor::transport::testing {

namespace asio = boost::asio;

UdpAddress loopback();  // 127.0.0.1, port 0

struct QuicPair {
  QuicConnectionPtr dialer;
  QuicConnectionPtr acceptor;
  QuicEndpointPtr dialer_endpoint;
  QuicEndpointPtr acceptor_endpoint;
  // Set when the pair talks through one. It runs on the pair's executor, so
  // drop the pair on that executor's thread.
  std::shared_ptr<test_services::UdpRelay> relay;
};

// Two fresh endpoints, the dialer connecting straight to the acceptor.
asio::awaitable<channel::IoResult<QuicPair>> connect_direct(asio::any_io_executor executor, QuicOptions dialer = {},
                                                   QuicOptions acceptor = {});
// Both sockets bound at the services' UDP relay stand-in first, each with its
// side's ticket of one join; the dialer connects to the relay's address,
// which forwards to the acceptor. `executor` must be run by one thread.
asio::awaitable<channel::IoResult<QuicPair>> connect_via_relay(asio::any_io_executor executor, QuicOptions options = {});
// Waits (bounded) until path MTU discovery has raised both datagram limits,
// so that they hold still for the checks that follow.
asio::awaitable<void> settle_datagram_limits(const QuicPair& pair);

conformance::ChannelPairFactory quic_direct_factory();
conformance::ChannelPairFactory quic_relay_factory();

}  // namespace nivor::transport::testing
