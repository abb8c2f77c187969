/*
 * Finds a way to carry a session between two devices by racing several kinds of connection and
 * keeping the first that succeeds. prepare binds a UDP socket to the relay, swaps candidate
 * addresses with the peer over the signal, and returns the QUIC endpoint, the peer's addresses and
 * the WebSocket URL. connect_sharer and connect_viewer then run their branches under sync::select
 * next to a time bound. A branch that fails must not end the race early, so the branches share a
 * GiveUps count and park until the last one fails. make_link turns the winning secure connection
 * and its control channel into a MediaLink.
 */
#include "nivor/session/media.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "flow_waits.h"
#include "nivor/base/log.h"
#include "nivor/protocol_rendezvous/candidates.h"
#include "nivor/session/files.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/oneshot.h"
#include "nivor/sync/select.h"

namespace nivor::session::media {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
using transport::FlowError;
using transport::QuicConnectionPtr;
using transport::QuicEndpointPtr;
using transport::UdpAddress;
using transport::UdpSocket;

namespace {

// "host:port", "[v6]:port": the host and the port text.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& text) {
  // The last colon is the one before the port, since a v6 host has colons of its own. In
  // "[x:y]:90" it is at index 5, so the host part is "[x:y]", stripped to "x:y", and the port is
  // "90".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::make_pair(host, text.substr(colon + 1));
}

// Blocks the calling thread while the name resolves, so it is reached through prepare_udp, which
// prepare_udp_async hands to files::run_blocking. Takes the first IPv4 result because the socket
// is opened for IPv4; a name with only v6 addresses gives nothing.
std::optional<UdpAddress> resolve_ipv4(asio::any_io_executor executor, const std::string& text) {
  auto parts = split_host_port(text);
  if (!parts) return std::nullopt;
  asio::ip::udp::resolver resolver(executor);
  boost::system::error_code ec;
  auto results = resolver.resolve(parts->first, parts->second, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return std::nullopt;
}

// Has no end of its own: it stops when the task is cancelled during the sleep. The first round
// goes out at once, the next after `interval`. A punch's result is ignored, as later rounds repeat
// it.
asio::awaitable<void> punch_loop(QuicEndpointPtr endpoint, std::vector<UdpAddress> addresses,
                                 std::chrono::milliseconds interval) {
  for (;;) {
    for (const auto& address : addresses) (void)endpoint->punch(address);
    co_await flow::detail::sleep_for(interval);
  }
}

// Each branch of a race that gives up adds one; the last one to give up
// ends the race with nothing, the others park until the race ends. Branches
// run on one strand (sync::select), so the count needs no lock.
struct GiveUps {
  // Must equal the number of branches that can call give_up; the time bound is not one of them.
  // Too high a number would leave a lost race waiting for the bound, too low a number would end it
  // while a branch is still trying.
  std::size_t branches = 0;
  std::size_t given_up = 0;
};

// A branch calls this once, as its last step. With three branches, the first two calls raise the
// count to 1 and 2 and park; the third reaches 3 and returns, so select completes with an empty
// result.
template <class T>
asio::awaitable<std::optional<T>> give_up(std::shared_ptr<GiveUps> race) {
  if (++race->given_up >= race->branches) co_return std::nullopt;
  co_await flow::detail::park();
  co_return std::nullopt;
}

using WssSlot = sync::oneshot<std::shared_ptr<channel::ChannelConnection>>;

// The WebSocket relay's connect cannot be cancelled; it runs on its own and
// hands its connection over, which is dropped (closed) when nobody takes it.
// It ends within the WebSocket connect bound plus the ready time-out.
asio::awaitable<void> wss_attempt(std::string url, Bytes ticket, transport::WssSide side,
                                  transport::WssConnectOptions options, WssSlot::Sender out) {
  auto connecting = transport::WssConnection::connect(std::move(url), std::move(ticket), side, std::move(options));
  auto connected = co_await std::move(connecting);
  // Nothing is sent on failure. The sender goes away with this coroutine, and wss_connect takes
  // the empty receive as a failed attempt.
  if (!connected) {
    log::info("media: WebSocket relay failed: " + connected.error().text());
    co_return;
  }
  (void)out.send(boxed(std::move(*connected)));
}

// Gives null when the attempt failed. Cancelling this coroutine ends only the wait on the slot;
// the spawned attempt runs on, which is why it owns all its arguments and refers to nothing in
// this frame.
asio::awaitable<std::shared_ptr<channel::ChannelConnection>> wss_connect(std::string url, Bytes ticket,
                                                                        transport::WssSide side,
                                                                        transport::WssConnectOptions options,
                                                                        std::chrono::milliseconds race) {
  // The detached attempt can outlive the race, so its ready time-out is cut to the race's length:
  // 10 s with a race of 8 s becomes 8 s, while 5 s stays 5 s.
  options.ready_timeout = std::min<std::chrono::steady_clock::duration>(options.ready_timeout, race);
  auto [tx, rx] = WssSlot::channel();
  asio::co_spawn(co_await asio::this_coro::executor,
                 wss_attempt(std::move(url), std::move(ticket), side, std::move(options), std::move(tx)),
                 [](std::exception_ptr) {});
  auto receiving = rx.recv();
  std::optional<std::shared_ptr<channel::ChannelConnection>> got = co_await std::move(receiving);
  co_return got ? std::move(*got) : nullptr;
}

// --- Sharer's branches -------------------------------------------------------

asio::awaitable<std::optional<SharerWin>> sharer_quic(QuicEndpointPtr endpoint, secure::SecureSessionPtr session,
                                                     std::shared_ptr<GiveUps> race) {
  // Without a UDP path there is no endpoint, and the branch gives up at once.
  if (endpoint) {
    // A connection that fails the secure handshake, or opens with a kind other than control, is
    // dropped and the next one awaited. One bad arrival therefore does not cost the sharer its
    // QUIC path; only an accept that yields nothing ends the loop.
    for (;;) {
      auto accepting = endpoint->accept();
      auto accepted = co_await std::move(accepting);
      if (!accepted) break;
      auto securing = secure::SecureConnection::accept(boxed(std::move(*accepted)), session);
      auto secured = co_await std::move(securing);
      if (!secured || secured->kind != secure::kControlKind) continue;
      co_return SharerWin{std::move(secured->connection), std::move(secured->channel), kPathQuic};
    }
  }
  auto out = give_up<SharerWin>(race);
  co_return co_await std::move(out);
}

// Starts after `wss_delay`, so when QUIC wins sooner no WebSocket is opened at all. Unlike
// sharer_quic it has a single try: a failed connect, a failed handshake or a wrong kind leads
// straight to give_up.
asio::awaitable<std::optional<SharerWin>> sharer_wss(std::string url, Bytes ticket, secure::SecureSessionPtr session,
                                                    flow::FlowBounds bounds, transport::WssConnectOptions options,
                                                    std::shared_ptr<GiveUps> race) {
  co_await flow::detail::sleep_for(bounds.wss_delay);
  auto connecting = wss_connect(std::move(url), std::move(ticket), transport::WssSide::sharer, std::move(options),
                                bounds.media_race);
  auto connection = co_await std::move(connecting);
  if (connection) {
    auto securing = secure::SecureConnection::accept(std::move(connection), session);
    auto secured = co_await std::move(securing);
    if (secured && secured->kind == secure::kControlKind) {
      co_return SharerWin{std::move(secured->connection), std::move(secured->channel), kPathWss};
    }
  }
  auto out = give_up<SharerWin>(race);
  co_return co_await std::move(out);
}

// --- Viewer's branches -------------------------------------------------------

using Attempts = sync::mpsc<std::optional<QuicConnectionPtr>>;

// Sends its result even when it is empty, because viewer_direct counts one message for each
// candidate before it gives up.
asio::awaitable<void> direct_attempt(QuicEndpointPtr endpoint, UdpAddress address, Attempts::Sender out) {
  auto connecting = connect_directly(std::move(endpoint), address);
  auto connected = co_await std::move(connecting);
  (void)out.try_send(std::move(connected));
}

// Tries all candidates at the same time and wins with the first connection to arrive, whatever its
// place in the list. With three candidates it takes three empty results to give up.
asio::awaitable<std::optional<ViewerWin>> viewer_direct(QuicEndpointPtr endpoint, std::vector<UdpAddress> candidates,
                                                       std::shared_ptr<GiveUps> race) {
  if (endpoint && !candidates.empty()) {
    auto [tx, rx] = Attempts::unbounded();
    // Cancels the attempts still running when the branch ends.
    sync::TaskSet attempts(co_await asio::this_coro::executor);
    for (const auto& address : candidates) attempts.spawn(direct_attempt(endpoint, address, tx), "direct attempt");
    // Drops the branch's own sender, leaving only those held by the attempts. Otherwise the
    // channel would stay open after the last attempt ended, and a receive could wait for a message
    // nobody can send.
    tx = Attempts::Sender();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto receiving = rx.recv();
      auto got = co_await std::move(receiving);
      if (!got) break;
      // Two levels of optional: `got` is empty when the channel has closed, `*got` when this
      // attempt failed. A failure moves on to the next message.
      if (*got) co_return ViewerWin{boxed(std::move(**got)), kPathQuic};
    }
  }
  auto out = give_up<ViewerWin>(race);
  co_return co_await std::move(out);
}

// The delay gives the direct attempts a head start over the relay. It is waited out even when
// there is no endpoint or relay, so this branch is counted as given up only after
// `relay_quic_delay`.
asio::awaitable<std::optional<ViewerWin>> viewer_relay(QuicEndpointPtr endpoint, std::optional<UdpAddress> relay,
                                                      flow::FlowBounds bounds, std::shared_ptr<GiveUps> race) {
  co_await flow::detail::sleep_for(bounds.relay_quic_delay);
  if (endpoint && relay) {
    auto connecting = connect_directly(endpoint, *relay);
    auto connected = co_await std::move(connecting);
    if (connected) co_return ViewerWin{boxed(std::move(*connected)), kPathQuicRelay};
  }
  auto out = give_up<ViewerWin>(race);
  co_return co_await std::move(out);
}

// Wins as soon as the WebSocket connection is there. No secure handshake runs here, whereas the
// sharer's branch wins only once the control channel has been accepted.
asio::awaitable<std::optional<ViewerWin>> viewer_wss(std::string url, Bytes ticket, flow::FlowBounds bounds,
                                                    transport::WssConnectOptions options,
                                                    std::shared_ptr<GiveUps> race) {
  co_await flow::detail::sleep_for(bounds.wss_delay);
  auto connecting = wss_connect(std::move(url), std::move(ticket), transport::WssSide::viewer, std::move(options),
                                bounds.media_race);
  auto connection = co_await std::move(connecting);
  if (connection) co_return ViewerWin{std::move(connection), kPathWss};
  auto out = give_up<ViewerWin>(race);
  co_return co_await std::move(out);
}

// The branch that ends a race on time. It returns without touching GiveUps, so select completes
// with it even while other branches are parked or still trying.
template <class T>
asio::awaitable<std::optional<T>> race_bound(std::chrono::milliseconds limit) {
  co_await flow::detail::sleep_for(limit);
  co_return std::nullopt;
}

}  // namespace

// One or two entries: the address the relay reported comes first, then the local one if
// local_address found a different one.
std::vector<std::string> UdpPath::candidates() const {
  std::vector<std::string> out{transport::format_socket_address(reported)};
  if (local) out.push_back(transport::format_socket_address(*local));
  return out;
}

// The address at which a peer on the same network may reach `socket`. It joins the interface
// address of a probe socket with the port of `socket` itself: if `socket` has port 50000 and the
// probe got 50001, the result has port 50000.
std::optional<UdpAddress> local_address(UdpSocket& socket, const UdpAddress& relay, const UdpAddress& reported) {
  boost::system::error_code ec;
  // Only the port is used from this: prepare_udp binds to the wildcard address, which names no
  // interface.
  const UdpAddress own = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  // Connecting a second socket (nothing is sent) makes the system pick the
  // interface towards the relay.
  UdpSocket probe(socket.get_executor());
  probe.open(asio::ip::udp::v4(), ec);
  if (!ec) probe.bind(UdpAddress(asio::ip::address_v4::any(), 0), ec);
  if (!ec) probe.connect(relay, ec);
  if (ec) return std::nullopt;
  const UdpAddress chosen = probe.local_endpoint(ec);
  if (ec || chosen.address().is_unspecified()) return std::nullopt;
  const UdpAddress local(chosen.address(), own.port());
  // Without address translation both are the same, and the candidate would be listed twice.
  if (local == reported) return std::nullopt;
  return local;
}

// Blocks on name resolution and on the relay exchange. Any failure gives nothing, which prepare
// takes as having no UDP path, not as an error.
std::optional<UdpPath> prepare_udp(asio::any_io_executor executor, const std::string& relay_address,
                                   ByteView ticket) {
  auto relay = resolve_ipv4(executor, relay_address);
  if (!relay) return std::nullopt;
  UdpSocket socket(executor);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(UdpAddress(asio::ip::address_v4::any(), 0), ec);
  if (ec) return std::nullopt;
  // The relay reports the address it sees for this very socket, so the same socket is moved into
  // the UdpPath and later becomes the QUIC endpoint. A new socket would have another port and make
  // the reported address useless.
  auto reported = transport::bind_to_relay(socket, *relay, ticket);
  if (!reported) return std::nullopt;
  auto local = local_address(socket, *relay, *reported);
  return UdpPath{std::move(socket), *relay, *reported, local};
}

namespace {
// Owns the address and the ticket, since prepare_udp sees the ticket only through a view that must
// stay valid for the whole call.
struct PrepareJob {
  asio::any_io_executor executor;
  std::string address;
  Bytes ticket;
  std::optional<UdpPath> operator()() { return prepare_udp(executor, address, ticket); }
};
}  // namespace

// The executor is taken here, in the flow, and not inside the job, so the socket is tied to the
// flow's executor wherever the job runs.
asio::awaitable<std::optional<UdpPath>> prepare_udp_async(std::string relay_address, Bytes ticket) {
  const auto executor = co_await asio::this_coro::executor;
  PrepareJob job;
  job.executor = executor;
  job.address = std::move(relay_address);
  job.ticket = std::move(ticket);
  auto op = files::run_blocking(std::move(job));
  co_return co_await std::move(op);
}

// Waits without a time limit of its own; prepare wraps it in `within`. Bodies of other types or
// for other joins are read and dropped. `signal` is held by reference and must outlive the wait.
AsyncFlow<std::vector<std::string>> exchange_candidates(transport::Signal& signal, std::string join_id) {
  for (;;) {
    auto receiving = signal.recv();
    auto body = co_await std::move(receiving);
    if (!body) co_return fail(std::move(body.error()));
    // The peer leaving ends the wait: there is nobody left to connect to.
    if (auto* left = std::get_if<pr::PeerLeft>(&*body); left && flow::detail::names_join(left->join_id, join_id)) {
      co_return fail(FlowError::peer_left());
    }
    // The join id must match exactly here, while a PeerLeft with an empty id counts for every
    // join.
    auto* candidates = std::get_if<pr::Candidates>(&*body);
    if (candidates && candidates->join_id == join_id) co_return std::move(candidates->addresses);
  }
}

// Filters twice: accept_candidates decides which texts are let through, then those that do not
// parse as a transport address are dropped. The result may be empty.
std::vector<UdpAddress> usable_candidates(std::span<const std::string> texts) {
  std::vector<UdpAddress> out;
  for (const pr::SocketAddress& address : pr::accept_candidates(texts)) {
    if (auto parsed = transport::parse_socket_address(address.to_string())) out.push_back(*parsed);
  }
  return out;
}

// Punching lasts as long as the returned TaskSet, so the owner must keep it until the paths no
// longer need it.
std::unique_ptr<sync::TaskSet> start_punching(asio::any_io_executor executor, QuicEndpointPtr endpoint,
                                              std::vector<UdpAddress> addresses, std::chrono::milliseconds interval) {
  auto tasks = std::make_unique<sync::TaskSet>(std::move(executor));
  tasks->spawn(punch_loop(std::move(endpoint), std::move(addresses), interval), "punching");
  return tasks;
}

// A grant without a relay has no WebSocket URL, and prepare then fails with no_path.
FlowResult<std::string> wss_address(const pr::SessionGrant& grant) {
  if (!grant.relay) return fail(FlowError::no_path());
  return grant.relay->wss_url;
}

// Serves peer candidates and the relay alike. `endpoint` must not be null, which both viewer
// branches check first. The reason for a failure is dropped, as the race needs only to know that
// there is no connection.
asio::awaitable<std::optional<QuicConnectionPtr>> connect_directly(QuicEndpointPtr endpoint, UdpAddress address) {
  auto connecting = endpoint->connect(address, std::string(transport::kQuicServerName));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::nullopt;
  co_return std::move(*connected);
}

std::shared_ptr<channel::ChannelConnection> boxed(channel::ChannelConnectionPtr connection) {
  return std::shared_ptr<channel::ChannelConnection>(std::move(connection));
}

// Gives nothing in two cases: the time bound passed, or both branches gave up. In the second case
// the index is 0 or 1, but the value it holds is empty.
asio::awaitable<std::optional<SharerWin>> connect_sharer(QuicEndpointPtr endpoint, std::string wss_url, Bytes ticket,
                                                         secure::SecureSessionPtr session, flow::FlowBounds bounds,
                                                         MediaOptions options) {
  auto race = std::make_shared<GiveUps>(GiveUps{2, 0});
  auto quic = sharer_quic(std::move(endpoint), session, race);
  auto wss = sharer_wss(std::move(wss_url), std::move(ticket), session, bounds, std::move(options.wss), race);
  auto bound = race_bound<SharerWin>(bounds.media_race);
  auto racing = sync::select(std::move(quic), std::move(wss), std::move(bound));
  auto result = co_await std::move(racing);
  switch (result.index()) {
    case 0: co_return std::move(std::get<0>(result));
    case 1: co_return std::move(std::get<1>(result));
    default: co_return std::nullopt;
  }
}

// Races direct QUIC, QUIC through the relay and the WebSocket, the last two starting after their
// delays. The count of 3 leaves out the time bound.
AsyncFlow<ViewerWin> connect_viewer(QuicEndpointPtr endpoint, std::vector<UdpAddress> candidates,
                                    std::optional<UdpAddress> relay, std::string wss_url, Bytes ticket,
                                    flow::FlowBounds bounds, MediaOptions options) {
  auto race = std::make_shared<GiveUps>(GiveUps{3, 0});
  auto direct = viewer_direct(endpoint, std::move(candidates), race);
  auto relayed = viewer_relay(endpoint, relay, bounds, race);
  auto wss = viewer_wss(std::move(wss_url), std::move(ticket), bounds, std::move(options.wss), race);
  auto bound = race_bound<ViewerWin>(bounds.media_race);
  auto racing = sync::select(std::move(direct), std::move(relayed), std::move(wss), std::move(bound));
  auto result = co_await std::move(racing);
  std::optional<ViewerWin> won;
  switch (result.index()) {
    case 0: won = std::move(std::get<0>(result)); break;
    case 1: won = std::move(std::get<1>(result)); break;
    case 2: won = std::move(std::get<2>(result)); break;
    default: break;
  }
  // Covers both the time-out and a branch that ended the race as the last to give up.
  if (!won) co_return fail(FlowError::no_path());
  co_return std::move(*won);
}

// A missing UDP path or a silent peer does not stop it: the result then lacks an endpoint or peer
// addresses, and the WebSocket URL remains. A signal error or the peer leaving does. `signal` and
// `grant` are references and must outlive the coroutine.
AsyncFlow<Prepared> prepare(transport::Signal& signal, const pr::SessionGrant& grant, std::string join_id,
                            flow::FlowBounds bounds, const MediaOptions& options) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<UdpPath> udp;
  if (grant.relay) {
    auto preparing = prepare_udp_async(grant.relay->udp_address, grant.relay_ticket);
    udp = co_await std::move(preparing);
  }

  pr::Candidates own;
  own.join_id = join_id;
  if (udp) own.addresses = udp->candidates();
  // Sent even when the list is empty, so that a peer in the same exchange gets its answer instead
  // of waiting out its time limit.
  if (auto sent = signal.send(std::move(own)); !sent) co_return fail(std::move(sent.error()));

  auto exchanging = flow::detail::within(bounds.candidate_exchange, exchange_candidates(signal, join_id));
  auto exchanged = co_await std::move(exchanging);
  Prepared prepared;
  // The outer optional is empty on a time-out, which leaves `peer` empty; the inner result carries
  // an error of the exchange, which ends prepare.
  if (exchanged) {
    if (!*exchanged) co_return fail(std::move(exchanged->error()));
    prepared.peer = usable_candidates(**exchanged);
  }

  if (udp) {
    prepared.relay_udp = udp->relay;
    // Moves the socket out of `udp`, so the candidates had to be read before this.
    auto endpoint = transport::QuicEndpoint::from_socket(std::move(udp->socket), options.quic);
    if (!endpoint) co_return fail(FlowError(std::move(endpoint.error())));
    prepared.endpoint = std::move(*endpoint);
    if (!prepared.peer.empty()) {
      prepared.punching = start_punching(executor, prepared.endpoint, prepared.peer, bounds.punch_interval);
    }
  }

  auto wss = wss_address(grant);
  if (!wss) co_return fail(std::move(wss.error()));
  prepared.wss_url = std::move(*wss);
  co_return prepared;
}

MediaLink make_link(asio::any_io_executor executor, secure::SecureConnectionPtr connection,
                    secure::SecureChannel control, QuicEndpointPtr endpoint, std::uint32_t path) {
  auto [reader, writer] = secure::control_stream(std::move(control));
  // Takes its own copy of `connection`, so it must run before the pointer is moved into the
  // MediaLink below.
  auto channels = channels::IncomingChannels::start(std::move(executor), connection);
  return MediaLink(std::move(reader), std::move(connection), std::move(channels),
                   std::make_shared<ControlLink>(std::move(writer)), std::move(endpoint), path);
}

}  // namespace nivor::session::media
