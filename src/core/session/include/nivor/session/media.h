#pragma once

// The media path of a granted session: a UDP socket bound at the relay,
// address candidates exchanged through the service, hole punching, and the
// race of direct QUIC, QUIC through the relay and the WebSocket relay. The
// viewer connects, the sharer accepts; the winner is wrapped in the pair's
// secure channel. Losing attempts are cancelled when the race ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/share.h"
#include "nivor/secure/connection.h"
#include "nivor/secure/streams.h"
#include "nivor/session/channels.h"
#include "nivor/session/control_link.h"
#include "nivor/session/flow_bounds.h"
#include "nivor/sync/task_set.h"
#include "nivor/transport/quic.h"
#include "nivor/transport/signal.h"
#include "nivor/transport/wss.h"

namespace nivor::session::media {

// The media path values a session reports (the rendezvous MediaPath numbers).
inline constexpr std::uint32_t kPathQuic = 1;
inline constexpr std::uint32_t kPathQuicRelay = 2;
inline constexpr std::uint32_t kPathWss = 3;

// The QUIC settings of a session's endpoint: video must keep flowing over
// paths that lose packets at random, so the window follows measured
// bandwidth rather than every loss.
inline transport::QuicOptions session_quic_options() {
  transport::QuicOptions options;
  options.congestion = transport::QuicCongestion::bbr;
  return options;
}

// What the media set-up takes beside the grant; tests add their CA and
// shorter QUIC timers here.
struct MediaOptions {
  transport::WssConnectOptions wss;
  transport::QuicOptions quic = session_quic_options();
};

// A UDP socket bound at the relay, as the relay and this computer see it.
struct UdpPath {
  transport::UdpSocket socket;
  transport::UdpAddress relay;
  transport::UdpAddress reported;
  std::optional<transport::UdpAddress> local;

  // The reported address, then the local one when there is one, as text.
  std::vector<std::string> candidates() const;
};

// Blocking (name lookup, the relay binding's waits): run on a worker thread.
// Nothing when the name gives no IPv4 address, a socket call fails or the
// relay does not bind. `executor` is the one the socket will later run on.
std::optional<UdpPath> prepare_udp(boost::asio::any_io_executor executor, const std::string& relay_address,
                                   ByteView ticket);
// prepare_udp on the blocking pool.
boost::asio::awaitable<std::optional<UdpPath>> prepare_udp_async(std::string relay_address, Bytes ticket);
// The IP address of the interface that leads to the relay, with `socket`'s
// port; nothing when unspecified or equal to `reported`.
std::optional<transport::UdpAddress> local_address(transport::UdpSocket& socket,
                                                   const transport::UdpAddress& relay,
                                                   const transport::UdpAddress& reported);

// The addresses of the next Candidates of this join; other bodies (and
// Candidates of other joins) are skipped. The caller bounds it.
AsyncFlow<std::vector<std::string>> exchange_candidates(transport::Signal& signal, std::string join_id);
// The usable addresses among the first four texts, in order, without repeats.
std::vector<transport::UdpAddress> usable_candidates(std::span<const std::string> texts);

// Sends a punch byte to each address at once and then every `interval` until
// the returned set is destroyed.
std::unique_ptr<sync::TaskSet> start_punching(boost::asio::any_io_executor executor,
                                              transport::QuicEndpointPtr endpoint,
                                              std::vector<transport::UdpAddress> addresses,
                                              std::chrono::milliseconds interval);

// The grant's WebSocket relay address; NoPath without a relay.
FlowResult<std::string> wss_address(const protocol_rendezvous::SessionGrant& grant);

// A QUIC connection to `address`, or nothing on any failure.
boost::asio::awaitable<std::optional<transport::QuicConnectionPtr>> connect_directly(
    transport::QuicEndpointPtr endpoint, transport::UdpAddress address);

std::shared_ptr<channel::ChannelConnection> boxed(channel::ChannelConnectionPtr connection);

struct SharerWin {
  secure::SecureConnectionPtr connection;
  secure::SecureChannel control;
  std::uint32_t path = 0;
};

// Accepts QUIC (direct or by way of the relay) at once and the WebSocket
// relay after the delay; the first connection whose first channel is the
// control channel wins. Nothing when both gave up or the race bound passed.
boost::asio::awaitable<std::optional<SharerWin>> connect_sharer(transport::QuicEndpointPtr endpoint,
                                                                std::string wss_url, Bytes ticket,
                                                                secure::SecureSessionPtr session,
                                                                flow::FlowBounds bounds, MediaOptions options);

struct ViewerWin {
  std::shared_ptr<channel::ChannelConnection> connection;
  std::uint32_t path = 0;
};

// Direct QUIC to every candidate at once, QUIC through the relay after its
// delay, the WebSocket relay after its own; the first connection wins.
// NoPath when all gave up or the race bound passed.
AsyncFlow<ViewerWin> connect_viewer(transport::QuicEndpointPtr endpoint,
                                    std::vector<transport::UdpAddress> candidates,
                                    std::optional<transport::UdpAddress> relay, std::string wss_url, Bytes ticket,
                                    flow::FlowBounds bounds, MediaOptions options);

// Steps of the set-up that both sides take after the grant, up to the race.
struct Prepared {
  transport::QuicEndpointPtr endpoint;
  std::optional<transport::UdpAddress> relay_udp;
  std::vector<transport::UdpAddress> peer;
  std::string wss_url;
  std::unique_ptr<sync::TaskSet> punching;
};

// UDP path, own Candidates sent, the peer's within the exchange bound, the
// QUIC endpoint (Io on failure), punching, and the WebSocket address (NoPath
// without a relay).
AsyncFlow<Prepared> prepare(transport::Signal& signal, const protocol_rendezvous::SessionGrant& grant,
                            std::string join_id, flow::FlowBounds bounds, const MediaOptions& options);

// The running session's media path.
struct MediaLink {
  MediaLink(secure::ControlReader r, secure::SecureConnectionPtr c,
            std::shared_ptr<channels::IncomingChannels> ch, ControlLinkPtr w, transport::QuicEndpointPtr e,
            std::uint32_t p)
      : reader(std::move(r)), connection(std::move(c)), channels(std::move(ch)), control(std::move(w)),
        endpoint(std::move(e)), path(p) {}

  secure::ControlReader reader;
  secure::SecureConnectionPtr connection;
  std::shared_ptr<channels::IncomingChannels> channels;
  ControlLinkPtr control;
  transport::QuicEndpointPtr endpoint;
  std::uint32_t path = 0;
};

// Splits the control channel, starts the sub-channel acceptor.
MediaLink make_link(boost::asio::any_io_executor executor, secure::SecureConnectionPtr connection,
                    secure::SecureChannel control, transport::QuicEndpointPtr endpoint, std::uint32_t path);

}  // namespace nivor::session::media
