// Two clients meet at the rendezvous stand-in, pair, get a session granted
// with the local relay, and then talk over a sealed control channel on each
// media path: direct QUIC, QUIC through the relay's UDP side, and the
// relay's WebSocket side.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../signal/meeting.h"
#include "../signal/support.h"
#include "nivor/protocol_rendezvous/share.h"
#include "nivor/protocol_share/control.h"
#include "nivor/secure/connection.h"
#include "nivor/secure/framing.h"
#include "nivor/secure/pairing.h"
#include "nivor/local_services/relays.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/transport/quic.h"
#include "nivor/transport/signal.h"
#include "nivor/transport/wss.h"

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using namespace asio::experimental::awaitable_operators;
using testing::pair_sharer;
using testing::pair_viewer;
using testing::recv_as;
using testing::run;
using testing::test_ca;

// The relays and the rendezvous service are both given this key, so the tickets the service puts
// into grants are ones the relays can check.
const Bytes kTicketKey = to_bytes("three-paths-ticket-key");

// One client after the meeting: its rendezvous connection (kept open for the
// join's sake), the paired session and the grant naming the relay.
struct Peer {
  // Empty until meet() has a connected Signal to move in, which lets a Peer be made before its
  // client has reached the service.
  std::optional<Signal> signal;
  secure::SecureSessionPtr session;
  pr::SessionGrant grant;
};

struct Meeting {
  Peer sharer;
  Peer viewer;
};

// The two ends of one media path, and what must outlive them.
struct PathPair {
  // A path maker fills both connections or returns nullopt, so code holding a PathPair need not
  // check them. `keep` stays null when nothing but the connections has to be held.
  channel::ChannelConnectionPtr viewer;
  channel::ChannelConnectionPtr sharer;
  std::shared_ptr<void> keep;
};

using PathMaker = asio::awaitable<std::optional<PathPair>> (*)(const Meeting&);

// The service is started with a certificate from test_ca(), so its CA has to be added here for the
// clients to accept the connection.
SignalOptions signal_options() {
  SignalOptions o;
  o.extra_ca_pem = test_ca().ca_cert_pem;
  o.measure_relays = false;
  return o;
}

AppIdentity identity() {
  AppIdentity id;
  id.app_version = "1.0.0";
  id.platform = "linux";
  id.install_id = "00112233445566778899aabbccddeeff";
  return id;
}



// Registering, joining by code, pairing through the service and the grant.
asio::awaitable<std::optional<Meeting>> meet(std::string url) {
  // Each step needs the answer to the one before: the share is registered before a code is asked
  // for, the code's prefix makes the join, the join id names the pairing and the approval, and the
  // approval brings the grants. A step that fails ends the meeting with nullopt.
  Meeting m;
  auto sharer_op = Signal::connect(url, identity(), signal_options());
  auto sharer = co_await std::move(sharer_op);
  auto viewer_op = Signal::connect(url, identity(), signal_options());
  auto viewer = co_await std::move(viewer_op);
  if (!sharer || !viewer) {
    ADD_FAILURE() << "a client could not reach the service";
    co_return std::nullopt;
  }
  m.sharer.signal.emplace(std::move(*sharer));
  m.viewer.signal.emplace(std::move(*viewer));
  // Both references point into `m`, so the connections must be in their final place before these
  // are taken, and `m` may not be moved until the last use of them.
  Signal& s = *m.sharer.signal;
  Signal& v = *m.viewer.signal;

  if (!s.send(pr::RegisterShare{})) co_return std::nullopt;
  auto registered_op = recv_as<pr::ShareRegistered>(s);
  auto registered = co_await std::move(registered_op);
  if (!registered || !s.send(pr::RequestBackupCode{})) co_return std::nullopt;
  auto issued_op = recv_as<pr::BackupCodeIssued>(s);
  auto issued = co_await std::move(issued_op);
  if (!issued) co_return std::nullopt;

  // The join carries only the prefix of the issued code.
  pr::JoinByCode join;
  join.prefix = issued->prefix;
  if (!v.send(join)) co_return std::nullopt;
  // The two notices come over separate connections, so reading the viewer's first assumes nothing
  // about which the service sent first.
  auto accepted_op = recv_as<pr::JoinAccepted>(v);
  auto accepted = co_await std::move(accepted_op);
  auto requested_op = recv_as<pr::JoinRequested>(s);
  auto requested = co_await std::move(requested_op);
  if (!accepted || !requested) co_return std::nullopt;
  const std::string join_id = accepted->join_id;

  // The two halves of the pairing run at the same time because they talk to each other through the
  // service; awaiting one to its end before starting the other would leave it without a partner.
  auto pairing = pair_sharer(s, join_id) && pair_viewer(v, join_id);
  auto [sharer_session, viewer_session] = co_await std::move(pairing);
  if (!sharer_session || !viewer_session) {
    ADD_FAILURE() << "pairing failed";
    co_return std::nullopt;
  }
  m.sharer.session = *sharer_session;
  m.viewer.session = *viewer_session;

  // A single approval from the sharer yields two grants, one on each connection, and both have to
  // be read.
  pr::ApproveAccess approve;
  approve.join_id = join_id;
  approve.permission = pr::AccessPermission::Control;
  if (!s.send(approve)) co_return std::nullopt;
  auto sharer_grant_op = recv_as<pr::SessionGrant>(s);
  auto sharer_grant = co_await std::move(sharer_grant_op);
  auto viewer_grant_op = recv_as<pr::SessionGrant>(v);
  auto viewer_grant = co_await std::move(viewer_grant_op);
  // The relay is checked here once for all paths: relayed_quic and websocket_relay dereference
  // grant.relay without looking again.
  if (!sharer_grant || !viewer_grant || !sharer_grant->relay || !viewer_grant->relay) {
    ADD_FAILURE() << "no grant naming a relay";
    co_return std::nullopt;
  }
  // Each side has a ticket of its own, which it later presents to the relay for itself.
  EXPECT_NE(sharer_grant->relay_ticket, viewer_grant->relay_ticket);
  m.sharer.grant = std::move(*sharer_grant);
  m.viewer.grant = std::move(*viewer_grant);
  co_return m;
}

// ---- The paths -----------------------------------------------------------------

UdpAddress loopback() { return UdpAddress(asio::ip::make_address_v4("127.0.0.1"), 0); }

// Serves both QUIC paths. `target` is the sharer's own address for the direct one and the relay's
// for the other, while the accepting endpoint is the sharer's in both cases.
asio::awaitable<std::optional<PathPair>> quic_handshake(QuicEndpointPtr viewer, QuicEndpointPtr sharer,
                                                        UdpAddress target) {
  auto accepting = sharer->accept();
  auto connecting = viewer->connect(target);
  // Accepting and dialing have to run together, as neither end can finish the handshake without
  // the other answering.
  auto both = co_await (std::move(accepting) && std::move(connecting));
  auto& [accepted, connected] = both;
  if (!accepted || !connected) {
    // When both ends fail, the dialing side's error is the one shown; the accepting side's appears
    // only if the dial succeeded.
    ADD_FAILURE() << "the QUIC handshake failed: " << (connected ? accepted.error() : connected.error()).text();
    co_return std::nullopt;
  }
  PathPair pair;
  pair.viewer = std::move(*connected);
  pair.sharer = std::move(*accepted);
  // Takes over the endpoints so they live on after this coroutine returns. The shared_ptr<void>
  // still destroys them properly, since make_shared remembers the real type.
  pair.keep = std::make_shared<std::pair<QuicEndpointPtr, QuicEndpointPtr>>(std::move(viewer), std::move(sharer));
  co_return pair;
}

asio::awaitable<std::optional<PathPair>> direct_quic(const Meeting&) {
  auto executor = co_await asio::this_coro::executor;
  auto sharer = QuicEndpoint::bind(executor, loopback());
  auto viewer = QuicEndpoint::bind(executor, loopback());
  if (!sharer || !viewer) co_return std::nullopt;
  // Binding asked for port 0, so the port to dial is known only now. It has to be read before the
  // endpoint is moved into the handshake below.
  auto target = (*sharer)->local_addr();
  if (!target) co_return std::nullopt;
  auto shaking = quic_handshake(std::move(*viewer), std::move(*sharer), *target);
  co_return co_await std::move(shaking);
}

// Wraps the blocking call as a coroutine so that co_spawn can run it on another thread. The relay
// address and ticket are copies held by the coroutine, but the socket is only pointed to and must
// stay alive and in place until the binding ends.
asio::awaitable<channel::IoResult<UdpAddress>> bind_blocking(UdpSocket* socket, UdpAddress relay, Bytes ticket) {
  co_return bind_to_relay(*socket, relay, ticket);
}

// Each side binds its own socket with its own ticket; the viewer then dials
// the relay, which forwards to the address bound for the sharer.
asio::awaitable<std::optional<PathPair>> relayed_quic(const Meeting& m) {
  auto executor = co_await asio::this_coro::executor;
  auto relay = parse_socket_address(m.viewer.grant.relay->udp_address);
  if (!relay) {
    ADD_FAILURE() << "the grant's relay address does not parse";
    co_return std::nullopt;
  }
  UdpSocket sharer_socket(executor, loopback());
  UdpSocket viewer_socket(executor, loopback());
  // The binding blocks while the relay runs on this thread: a worker does it.
  asio::thread_pool worker(1);
  // The pairs hold pointers to the two local sockets and to tickets inside `m`, so the sockets may
  // be moved away only after the loop.
  const std::pair<UdpSocket*, const Bytes*> sides[] = {{&sharer_socket, &m.sharer.grant.relay_ticket},
                                                       {&viewer_socket, &m.viewer.grant.relay_ticket}};
  for (const auto& [socket, ticket] : sides) {
    // Awaiting the worker's result suspends this coroutine instead of blocking its thread, so the
    // io_context goes on serving the relay that has to answer the binding.
    auto binding = asio::co_spawn(worker, bind_blocking(socket, *relay, *ticket), asio::use_awaitable);
    auto bound = co_await std::move(binding);
    if (!bound) {
      ADD_FAILURE() << "binding at the relay failed: " << bound.error().text();
      co_return std::nullopt;
    }
    // The address the relay reports for the socket equals the socket's own, because nothing on the
    // loopback interface translates addresses.
    EXPECT_EQ(*bound, socket->local_endpoint());
  }
  // Both bindings have been awaited, so the worker has no work left and this returns promptly. On
  // an early return above, the pool's destructor stops and joins the thread before the sockets
  // declared ahead of it are destroyed.
  worker.join();
  auto sharer = QuicEndpoint::from_socket(std::move(sharer_socket));
  auto viewer = QuicEndpoint::from_socket(std::move(viewer_socket));
  if (!sharer || !viewer) co_return std::nullopt;
  auto shaking = quic_handshake(std::move(*viewer), std::move(*sharer), *relay);
  co_return co_await std::move(shaking);
}

asio::awaitable<std::optional<PathPair>> websocket_relay(const Meeting& m) {
  WssConnectOptions options;
  options.websocket.extra_ca_pem = test_ca().ca_cert_pem;
  auto sharer = WssConnection::connect(m.sharer.grant.relay->wss_url, m.sharer.grant.relay_ticket, WssSide::sharer,
                                       options);
  auto viewer = WssConnection::connect(m.viewer.grant.relay->wss_url, m.viewer.grant.relay_ticket, WssSide::viewer,
                                       options);
  // Both sides dial at once, so neither has to be fully connected before the other has begun.
  auto both = co_await (std::move(sharer) && std::move(viewer));
  auto& [sharer_path, viewer_path] = both;
  if (!sharer_path || !viewer_path) {
    ADD_FAILURE() << "the relay did not pair the WebSockets: "
                  << (sharer_path ? viewer_path.error() : sharer_path.error()).text();
    co_return std::nullopt;
  }
  // No endpoints to keep here: the relay belongs to the test fixture, which outlives the path.
  co_return PathPair{std::move(*viewer_path), std::move(*sharer_path), nullptr};
}

// ---- The control conversation ------------------------------------------------

template <class Body>
asio::awaitable<bool> send_control(secure::SecureWriter& writer, Body body) {
  // The encoding includes its own length prefix, and recv_control decodes the frame with the
  // matching length-delimited call. Changing one of the two alone breaks the exchange.
  auto op = secure::send_frame(writer, ps::ControlMessage(std::move(body)).encode_length_delimited_to_vec());
  auto sent = co_await std::move(op);
  if (!sent) ADD_FAILURE() << "send failed: " << sent.error().text();
  co_return sent.has_value();
}

// Body names the one message type expected next. A failed read, bytes that do not decode and a
// message of another type all record a failure and return nullopt, so callers only need to stop.
template <class Body>
asio::awaitable<std::optional<Body>> recv_control(secure::FrameReader& reader) {
  auto op = reader.next();
  auto frame = co_await std::move(op);
  if (!frame) {
    ADD_FAILURE() << "receive failed: " << frame.error().text();
    co_return std::nullopt;
  }
  auto message = ps::ControlMessage::decode_length_delimited(*frame);
  if (!message || !std::holds_alternative<Body>(message->body)) {
    ADD_FAILURE() << "not the control message expected";
    co_return std::nullopt;
  }
  co_return std::get<Body>(std::move(message->body));
}

// The viewer opens the control channel; the sharer accepts the path's first
// stream as it. Hello goes one way, ShareInfo with a photo spanning several
// records the other.
asio::awaitable<void> talk(PathPair path, const Meeting& m) {
  // The connections move into locals while `keep` stays in `path`. A coroutine's parameters are
  // destroyed after its locals, so the endpoints outlast both connections.
  secure::SecureConnection viewer(std::move(path.viewer), m.viewer.session);
  std::shared_ptr<const channel::ChannelConnection> sharer_path = std::move(path.sharer);
  auto opening = viewer.open(secure::kControlKind);
  // The open is awaited to its end before the sharer starts accepting, so it must be able to
  // complete without any answer from the sharer.
  auto opened = co_await std::move(opening);
  CO_REQUIRE(opened.has_value());
  auto accepting = secure::SecureConnection::accept(sharer_path, m.sharer.session);
  auto accepted = co_await std::move(accepting);
  CO_REQUIRE(accepted.has_value());
  EXPECT_EQ(accepted->kind, secure::kControlKind);

  // Splitting gives the reading half first and the writing half second. What goes into one side's
  // `second` comes out of the other side's reader.
  auto viewer_halves = std::move(*opened).split();
  auto sharer_halves = std::move(accepted->channel).split();
  secure::FrameReader viewer_in(std::move(viewer_halves.first), secure::kControlMessageLimit);
  secure::FrameReader sharer_in(std::move(sharer_halves.first), secure::kControlMessageLimit);

  ps::Hello hello;
  hello.protocol_major = ps::kProtocolMajor;
  hello.protocol_minor = ps::kProtocolMinor;
  hello.codecs = {std::string(ps::kCodecH264)};
  auto hello_out = send_control(viewer_halves.second, hello);
  bool hello_sent = co_await std::move(hello_out);
  CO_REQUIRE(hello_sent);
  auto hello_in = recv_control<ps::Hello>(sharer_in);
  auto got_hello = co_await std::move(hello_in);
  CO_REQUIRE(got_hello.has_value());
  EXPECT_EQ(got_hello->protocol_minor, ps::kProtocolMinor);
  EXPECT_EQ(got_hello->codecs, hello.codecs);

  ps::ShareInfo info;
  info.name = "Ann";
  // The last byte differs from the filler, so a photo with the right length but a wrong tail still
  // fails the comparison. All of it is sent before the viewer begins to read.
  info.photo = Bytes(40'000, 0x7c);
  info.photo[39'999] = 0x01;
  auto info_out = send_control(sharer_halves.second, info);
  bool info_sent = co_await std::move(info_out);
  CO_REQUIRE(info_sent);
  auto info_in = recv_control<ps::ShareInfo>(viewer_in);
  auto got_info = co_await std::move(info_in);
  CO_REQUIRE(got_info.has_value());
  EXPECT_EQ(got_info->name, "Ann");
  EXPECT_EQ(got_info->photo, info.photo);
}

// The meeting stays in this coroutine's frame until the talk is over, which keeps both rendezvous
// connections open and the references passed to `make` and `talk` valid.
asio::awaitable<void> meet_and_talk(std::string url, PathMaker make) {
  auto meeting_op = meet(std::move(url));
  auto meeting = co_await std::move(meeting_op);
  CO_REQUIRE(meeting.has_value());
  auto making = make(*meeting);
  auto path = co_await std::move(making);
  CO_REQUIRE(path.has_value());
  auto talking = talk(std::move(*path), *meeting);
  co_await std::move(talking);
}

// Owns the local services and the io_context they share with the clients. Member order matters:
// the io_context is built first and destroyed last, and the service, which is configured from the
// relays, goes before them.
class ThreePathsTest : public ::testing::Test {
 protected:
  // The relays are started before their description is read into the service's config, from where
  // it reaches the clients in their grants.
  ThreePathsTest() : relays_(io_.get_executor(), relay_options()) {
    relays_.start();
    local_services::RendezvousConfig config;
    config.relays = {relays_.relay()};
    config.ticket_key = kTicketKey;
    service_.emplace(io_.get_executor(), test_ca(), config);
  }

  // Static because the constructor calls it while the members are still being initialized. The
  // options keep a pointer to the CA, so test_ca() has to return a lasting object.
  static local_services::RelayOptions relay_options() {
    local_services::RelayOptions options;
    options.ticket_key = kTicketKey;
    options.ca = &test_ca();
    return options;
  }

  // Bounded by the support's deadline: a hang fails the test.
  void meet_and_talk_over(PathMaker make) { run(io_, meet_and_talk(service_->url(), make)); }

  asio::io_context io_;
  local_services::LocalRelays relays_;
  std::optional<local_services::RendezvousService> service_;
};

// The grant names a relay here too, so the zero counts show that the traffic really bypassed it.
TEST_F(ThreePathsTest, DirectQuic) {
  meet_and_talk_over(direct_quic);
  EXPECT_EQ(relays_.udp().forwarded(), 0u);
  EXPECT_EQ(relays_.wss().pairs(), 0u);
}

// Two bindings means one for each side. The number of forwarded datagrams depends on QUIC's
// packing and resending, so only its being above zero is checked.
TEST_F(ThreePathsTest, QuicThroughTheRelay) {
  meet_and_talk_over(relayed_quic);
  EXPECT_EQ(relays_.udp().bindings(), 2u);
  EXPECT_GT(relays_.udp().forwarded(), 0u);
}

// The two WebSockets count as one pair, and the UDP count staying at zero shows that no traffic
// took the relay's other side.
TEST_F(ThreePathsTest, WebSocketRelay) {
  meet_and_talk_over(websocket_relay);
  EXPECT_EQ(relays_.wss().pairs(), 1u);
  EXPECT_GT(relays_.wss().forwarded(), 0u);
  EXPECT_EQ(relays_.udp().forwarded(), 0u);
}

}  // namespace
}  // namespace nivor::transport
