/*
 * Runs Signal, the client's connection to the rendezvous service, against a local service or a
 * bare WebSocket server and checks what each side sees. Most tests pair a TEST body, which owns
 * the io_context and the server, with a coroutine that connects, injects messages and reads the
 * results. Connections are addressed by number, and the first one a service accepts is 1. The
 * coroutines take the service by reference, so it has to stay alive until run() returns. Scripted
 * Hello answers, a fake clock and short limits make refusals, ageing and silence quick to
 * reproduce.
 */
#include "nivor/transport/signal.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "nivor/secure/pairing.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/local_services/ws_server.h"
#include "meeting.h"
#include "probe_echo.h"
#include "support.h"

namespace nivor::transport {
namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using namespace std::chrono_literals;
using local_services::RawMessage;
using local_services::RendezvousConfig;
using local_services::RendezvousService;
using local_services::Side;
using testing::eventually;
using testing::pair_sharer;
using testing::pair_viewer;
using testing::recv_as;
using testing::run;
using testing::sleep_for;
using testing::test_ca;

// Fixed values, some of which number_requests compares with the Hello that the service received.
AppIdentity identity() {
  AppIdentity id;
  id.app_version = "1.2.3";
  id.platform = "linux";
  id.access_token = "token";
  id.install_id = "00112233445566778899aabbccddeeff";
  id.new_install = true;
  return id;
}

// The local servers present certificates from the test CA, so a connect without this option fails,
// which ConnectFailuresAreIoErrors uses on purpose.
SignalOptions options() {
  SignalOptions o;
  o.extra_ca_pem = test_ca().ca_cert_pem;
  return o;
}

asio::awaitable<FlowResult<Signal>> connect(const RendezvousService& service, SignalOptions o = options()) {
  auto op = Signal::connect(service.url(), identity(), std::move(o));
  co_return co_await std::move(op);
}

asio::awaitable<FlowResult<Signal::Body>> recv(Signal& signal) {
  auto op = signal.recv();
  co_return co_await std::move(op);
}


// The bodies one connection sent, in order.
std::vector<pr::Envelope> sent_by(const RendezvousService& service, std::uint64_t connection) {
  std::vector<pr::Envelope> out;
  for (const auto& r : service.received()) {
    if (r.connection == connection) out.push_back(r.envelope);
  }
  return out;
}

// Counts over all connections of the service, not one; each match adds 1 because the bool converts
// to an integer.
template <class T>
std::size_t count_of(const RendezvousService& service) {
  std::size_t n = 0;
  for (const auto& r : service.received()) n += std::holds_alternative<T>(r.envelope.body);
  return n;
}

// Gives the bytes of an envelope for scripted answers and raw injection, where a test sets the
// exact messages the client reads.
Bytes encode(pr::envelope::Body body) { return pr::Envelope::of(std::move(body)).encode_to_vec(); }

// Two sessions as pairing would leave them, without running it.
struct SessionPair {
  secure::SecureSessionPtr viewer;
  secure::SecureSessionPtr sharer;
};

// Both ends get the same two keys in the same order and differ only in role, which is what lets
// one open what the other seals. The keys are fixed, so this is for tests that don't cover pairing
// itself.
SessionPair session_pair() {
  secure::TransportKey a{};
  secure::TransportKey b{};
  a.fill(1);
  b.fill(2);
  return {*secure::SecureSession::create(a, b, secure::Role::initiator),
          *secure::SecureSession::create(a, b, secure::Role::responder)};
}

// ---- Pairing and sealed messages through the service ----------------------


asio::awaitable<void> pair_and_talk(RendezvousService& service) {
  // Walks one share from registration to the viewer leaving. The sharer's backup code supplies the
  // prefix the viewer joins with, and the join id the service then gives both sides ties together
  // the pairing, the sealed messages and the final failure.
  auto sharer_op = connect(service);
  FlowResult<Signal> sharer = co_await std::move(sharer_op);
  auto viewer_op = connect(service);
  FlowResult<Signal> viewer = co_await std::move(viewer_op);
  CO_REQUIRE(sharer && viewer);

  CO_REQUIRE(sharer->send(pr::RegisterShare{}));
  auto registered_op = recv_as<pr::ShareRegistered>(*sharer);
  auto registered_op_done = co_await std::move(registered_op);
  CO_REQUIRE(registered_op_done);
  CO_REQUIRE(sharer->send(pr::RequestBackupCode{}));
  auto issued_op = recv_as<pr::BackupCodeIssued>(*sharer);
  std::optional<pr::BackupCodeIssued> issued = co_await std::move(issued_op);
  CO_REQUIRE(issued);

  pr::JoinByCode join;
  join.prefix = issued->prefix;
  CO_REQUIRE(viewer->send(join));
  auto accepted_op = recv_as<pr::JoinAccepted>(*viewer);
  std::optional<pr::JoinAccepted> accepted = co_await std::move(accepted_op);
  auto requested_op = recv_as<pr::JoinRequested>(*sharer);
  std::optional<pr::JoinRequested> requested = co_await std::move(requested_op);
  CO_REQUIRE(accepted && requested);
  // Both sides must be told the same join id, since every later step uses the single copy taken
  // from the viewer's answer.
  EXPECT_EQ(accepted->join_id, requested->join_id);
  EXPECT_EQ(requested->route, pr::JoinRoute::Code);
  const std::string join_id = accepted->join_id;

  // A late message of an earlier join reaches both sides first.
  pr::PeerMessage stale;
  stale.join_id = "j-earlier";
  stale.data = {1, 2, 3};
  // Injected before pairing starts, so the stale message waits ahead of the real ones. Its join id
  // differs, and pairing has to pass over it rather than read its three bytes as a handshake.
  service.inject(service.connection_of(join_id, Side::viewer), stale);
  service.inject(service.connection_of(join_id, Side::sharer), stale);

  using namespace asio::experimental::awaitable_operators;
  // The && operator runs both halves at the same time. Each side waits for messages from the
  // other, so awaiting one half to its end before starting the other would never finish.
  auto pairing = pair_sharer(*sharer, join_id) && pair_viewer(*viewer, join_id);
  auto [sharer_session, viewer_session] = co_await std::move(pairing);
  CO_REQUIRE(sharer_session.has_value());
  CO_REQUIRE(viewer_session.has_value());

  ps::Hello hello;
  hello.protocol_major = 2;
  hello.protocol_minor = 6;
  // Sealed with the viewer's session and opened with the sharer's; the reply below goes the
  // opposite way, so both directions of the paired keys are covered.
  CO_REQUIRE(viewer->send_sealed(**viewer_session, join_id, ps::ControlMessage(hello)));
  auto got_hello_op = sharer->recv_sealed(**sharer_session, join_id);
  FlowResult<ps::ControlMessage> got_hello = co_await std::move(got_hello_op);
  CO_REQUIRE(got_hello.has_value());
  CO_REQUIRE(std::holds_alternative<ps::Hello>(got_hello->body));
  EXPECT_EQ(std::get<ps::Hello>(got_hello->body).protocol_minor, 6u);

  ps::ShareInfo info;
  info.name = "Ann";
  CO_REQUIRE(sharer->send_sealed(**sharer_session, join_id, ps::ControlMessage(info)));
  auto got_info_op = viewer->recv_sealed(**viewer_session, join_id);
  FlowResult<ps::ControlMessage> got_info = co_await std::move(got_info_op);
  CO_REQUIRE(got_info.has_value());
  CO_REQUIRE(std::holds_alternative<ps::ShareInfo>(got_info->body));
  EXPECT_EQ(std::get<ps::ShareInfo>(got_info->body).name, "Ann");

  // The viewer leaves: the sharer's wait ends with the peer-left failure.
  viewer = std::unexpected(FlowError::disconnected());
  // Assigning an error over viewer destroyed its Signal and closed its connection. The test
  // injects no PeerLeft, so the service has to notice the close and tell the sharer.
  auto left_op = sharer->recv_sealed(**sharer_session, join_id);
  FlowResult<ps::ControlMessage> left = co_await std::move(left_op);
  CO_REQUIRE(!left.has_value());
  EXPECT_EQ(left.error().kind(), FlowErrorKind::PeerLeft);
  EXPECT_EQ(left.error().text(), "the other side left");
}

TEST(SignalTest, TwoSignalsPairAndExchangeSealedMessages) {
  // Declared before the service and so destroyed after it, because the service runs on this
  // context's executor.
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, pair_and_talk(service));
}

// ---- Request ids ------------------------------------------------------------

asio::awaitable<void> number_requests(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  // Hello took id 1 during the connect, so the first request after it gets 2.
  EXPECT_EQ(signal->next_request_id(), 2u);
  CO_REQUIRE(signal->send(pr::RegisterShare{}));
  // A SignalSender sends on the same connection with id 0 and leaves the counter alone:
  // RegisterShare took 2, and the next id is still 3 after the latency report.
  SignalSender sender = signal->sender();
  pr::RelayLatency latency;
  latency.relay_id = "r";
  latency.round_trip_ms = 5;
  CO_REQUIRE(sender.send(latency));
  EXPECT_EQ(signal->next_request_id(), 3u);
  {
    // PeerPipe takes its ids from the Signal's own counter, so this send uses 3 and the sealed
    // message after it uses 4.
    PeerPipe pipe(*signal, "j-1");
    auto op = pipe.send({9});
    channel::IoResult<void> sent = co_await std::move(op);
    CO_REQUIRE(sent.has_value());
  }
  SessionPair sessions = session_pair();
  CO_REQUIRE(signal->send_sealed(*sessions.viewer, "j-1", ps::ControlMessage(ps::Hello{})));

  // Sending only queues, so the test waits until all five envelopes have arrived: Hello,
  // RegisterShare, RelayLatency and the two peer messages.
  auto all_in = eventually([&] { return sent_by(service, 1).size() == 5; });
  auto all_in_done = co_await std::move(all_in);
  CO_REQUIRE(all_in_done);
  const auto envelopes = sent_by(service, 1);
  std::vector<std::uint64_t> ids;
  for (const auto& e : envelopes) ids.push_back(e.request_id);
  // The 0 in third place is the sender's report; the other ids run on without a gap around it.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 0, 3, 4}));
  const auto& hello = std::get<pr::Hello>(envelopes[0].body);
  EXPECT_EQ(hello.protocol_major, 1u);
  EXPECT_EQ(hello.protocol_minor, 4u);
  EXPECT_EQ(hello.platform, "linux");
  EXPECT_EQ(hello.access_token, "token");
  EXPECT_TRUE(hello.new_install);
  EXPECT_TRUE(std::holds_alternative<pr::RelayLatency>(envelopes[2].body));
  EXPECT_EQ(std::get<pr::PeerMessage>(envelopes[3].body).data, Bytes{9});
}

TEST(SignalTest, RequestIdsCountPerConnectionAndSendersUseZero) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, number_requests(service));
}

// ---- The answer to Hello ----------------------------------------------------

// How a connect ended; a plain value so that the test runner can hold it.
struct Outcome {
  std::optional<FlowError> error;  // nothing: connected
  std::int64_t server_time_ms = 0;
};

// Reduces a connect to its outcome. The Signal is a local, so it is destroyed on return and a
// successful connection does not outlast this call. The URL is taken by value so that the
// coroutine owns it while suspended.
asio::awaitable<Outcome> connect_to(std::string url, SignalOptions o) {
  auto op = Signal::connect(std::move(url), identity(), std::move(o));
  FlowResult<Signal> signal = co_await std::move(op);
  if (!signal) co_return Outcome{signal.error(), 0};
  co_return Outcome{std::nullopt, signal->server_time_ms()};
}

TEST(SignalTest, UpdateRequiredAtHelloFailsTheConnectAndMeasuresNothing) {
  asio::io_context io;
  testing::UdpEcho a(io), b(io);
  RendezvousConfig config;
  // Two relays are listed because a single one is not measured at all, which would let the probe
  // check pass for the wrong reason. The positional fields put the WebSocket URL before the UDP
  // address.
  config.relays = {{{}, "ur-a", "x", "wss://localhost:1/relay", a.address()},
                   {{}, "ur-b", "x", "wss://localhost:1/relay", b.address()}};
  config.hello_error = pr::ErrorCode::UpdateRequired;
  RendezvousService service(io.get_executor(), test_ca(), config);

  Outcome result = run(io, connect_to(service.url(), options()));
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->kind(), FlowErrorKind::Server);
  EXPECT_EQ(result.error->server_code(), pr::ErrorCode::UpdateRequired);
  EXPECT_EQ(result.error->text(), "the server refused: UpdateRequired");
  // Probes that should not happen cannot be waited for, so the echoes get 300 ms in which a stray
  // one would be counted.
  run(io, sleep_for(300ms));
  EXPECT_EQ(a.probes() + b.probes(), 0);
}

// One scripted reply to Hello and the result expected from the connect. In a RawMessage the flag
// is true for a text message and false for a binary one.
struct HelloCase {
  const char* name;
  std::vector<RawMessage> answer;
  std::optional<FlowError> error;  // nothing: connects
};

TEST(SignalTest, WhatMayComeBeforeHelloOk) {
  pr::HelloOk ok;
  ok.protocol_minor = 4;
  // A recognisable time: finding 5 in the outcome shows that the connect went on to read this
  // HelloOk after the messages before it.
  ok.server_time_ms = 5;
  pr::PeerLeft left;
  left.join_id = "j";
  const std::vector<HelloCase> cases = {
      {"bodyless envelope and a text message first",
       {{false, pr::Envelope::of({}, 7).encode_to_vec()}, {true, to_bytes("hello")}, {false, encode(ok)}},
       std::nullopt},
      {"PeerLeft first", {{false, encode(left)}}, FlowError::protocol("expected HelloOk")},
      {"garbage first", {{false, Bytes{0xff, 0xff}}}, FlowError::protocol("invalid server message")},
      {"error code 12", {{false, Bytes{0x62, 0x02, 0x08, 0x0c}}}, FlowError::server(pr::ErrorCode::Unspecified)},
  };
  // Each case gets its own io_context and service, so the count of open connections below belongs
  // to that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    RendezvousConfig config;
    config.hello_answer = c.answer;
    RendezvousService service(io.get_executor(), test_ca(), config);
    Outcome result = run(io, connect_to(service.url(), options()));
    if (!c.error) {
      // The text after << is evaluated only when the assertion fails, which is when error holds a
      // value.
      ASSERT_FALSE(result.error.has_value()) << result.error->text();
      EXPECT_EQ(result.server_time_ms, 5);
      continue;
    }
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, *c.error) << result.error->text();
    // The half-built Signal is gone: its socket task closes the connection.
    EXPECT_TRUE(run(io, eventually([&] { return service.open_connections() == 0; })));
  }
}

// Three connects that end as Io failures rather than protocol or server ones: a certificate that
// is not accepted, a URL of the wrong scheme, and a service that never answers Hello.
TEST(SignalTest, ConnectFailuresAreIoErrors) {
  asio::io_context io;
  RendezvousConfig silent;
  // An empty list is still a set answer: the service accepts the connection and sends nothing
  // back.
  silent.hello_answer = std::vector<RawMessage>{};
  RendezvousService service(io.get_executor(), test_ca(), silent);

  // Default options leave out the test CA, so the TLS handshake fails before Hello matters.
  Outcome untrusted = run(io, connect_to(service.url(), {}));
  ASSERT_TRUE(untrusted.error.has_value());
  EXPECT_EQ(untrusted.error->kind(), FlowErrorKind::Io);

  Outcome bad_url = run(io, connect_to("https://localhost/v1", options()));
  ASSERT_TRUE(bad_url.error.has_value());
  EXPECT_EQ(bad_url.error->kind(), FlowErrorKind::Io);

  SignalOptions quick = options();
  // Shortens the wait for a HelloOk that never comes; the timed_out kind checked below tells this
  // failure from the two above.
  quick.connect_timeout = 300ms;
  Outcome no_answer = run(io, connect_to(service.url(), quick));
  ASSERT_TRUE(no_answer.error.has_value());
  ASSERT_EQ(no_answer.error->kind(), FlowErrorKind::Io);
  EXPECT_EQ(no_answer.error->io_error()->kind(), IoErrorKind::timed_out);
}

// ---- Receiving -------------------------------------------------------------

asio::awaitable<void> error_twelve(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  pr::Error error;
  // The cast makes a code that the client is expected not to know. It must arrive as Unspecified,
  // not as the raw number 12.
  error.code = static_cast<pr::ErrorCode>(12);
  service.inject(1, error);
  // An Error from the service comes out of recv as a failure, not as a body.
  auto op = recv(*signal);
  FlowResult<Signal::Body> body = co_await std::move(op);
  CO_REQUIRE(!body.has_value());
  EXPECT_EQ(body.error(), FlowError::server(pr::ErrorCode::Unspecified));
  EXPECT_EQ(body.error().text(), "the server refused: Unspecified");
}

TEST(SignalTest, AnUnknownErrorCodeReadsUnspecified) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, error_twelve(service));
}

// Puts two bodies and a text message in front of a close, then reads. Bodies that arrived before
// the close must still be delivered in order, and the end of the connection is reported after
// them.
asio::awaitable<void> queued_then_disconnected(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  pr::ShareRegistered registered;
  registered.session_id = "s-9";
  service.inject(1, registered);
  service.inject_raw(1, {true, to_bytes("ignored")});
  service.inject(1, pr::BackupCodeIssued{});
  service.close(1);

  // Let the close arrive before anything is read.
  auto gone = eventually([&] { return service.open_connections() == 0; });
  auto gone_done = co_await std::move(gone);
  CO_REQUIRE(gone_done);
  // Reading starts only now that the connection has closed, so both bodies must come from what the
  // client had already queued.
  auto first = recv_as<pr::ShareRegistered>(*signal);
  std::optional<pr::ShareRegistered> got = co_await std::move(first);
  CO_REQUIRE(got && got->session_id == "s-9");
  auto second = recv_as<pr::BackupCodeIssued>(*signal);
  auto second_done = co_await std::move(second);
  CO_REQUIRE(second_done);
  // With the queue empty, the same call reports Disconnected instead of waiting for more.
  auto third = recv(*signal);
  FlowResult<Signal::Body> end = co_await std::move(third);
  CO_REQUIRE(!end.has_value());
  EXPECT_EQ(end.error().kind(), FlowErrorKind::Disconnected);
  EXPECT_EQ(end.error().text(), "the connection to the server ended");
  // Sending after the end fails at once with the same kind, through the Signal and through a
  // sender taken from it afterwards.
  auto sent = signal->send(pr::CancelShare{});
  CO_REQUIRE(!sent.has_value());
  EXPECT_EQ(sent.error().kind(), FlowErrorKind::Disconnected);
  EXPECT_EQ(signal->sender().send(pr::CancelShare{}).error().kind(), FlowErrorKind::Disconnected);
}

TEST(SignalTest, AfterTheServiceClosesQueuedBodiesComeFirst) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, queued_then_disconnected(service));
}

// ---- Lifetime: senders hold the connection ---------------------------------

asio::awaitable<void> sender_keeps_open(RendezvousService& service) {
  std::optional<SignalSender> sender;
  {
    auto connecting = connect(service);
    FlowResult<Signal> signal = co_await std::move(connecting);
    CO_REQUIRE(signal.has_value());
    // The sender is kept outside the block, so it is the one thing still holding the connection
    // once the Signal is destroyed.
    sender = signal->sender();
  }
  // Gives a wrongly closed socket time to show at the service before the connection is counted.
  auto pause = sleep_for(200ms);
  co_await std::move(pause);
  EXPECT_EQ(service.open_connections(), 1u);
  pr::SessionActive active;
  active.join_id = "j-5";
  CO_REQUIRE(sender->send(active));
  auto arrived = eventually([&] { return count_of<pr::SessionActive>(service) == 1; });
  auto arrived_done = co_await std::move(arrived);
  CO_REQUIRE(arrived_done);
  EXPECT_EQ(service.received().back().envelope.request_id, 0u);

  // Dropping the last sender releases the connection, and the service sees it close.
  sender.reset();
  auto closed = eventually([&] { return service.open_connections() == 0; });
  auto closed_done = co_await std::move(closed);
  CO_REQUIRE(closed_done);

  // With the Signal gone, a message from the service ends the task at once.
  std::optional<SignalSender> held;
  {
    auto connecting = connect(service);
    FlowResult<Signal> signal = co_await std::move(connecting);
    CO_REQUIRE(signal.has_value());
    held = signal->sender();
  }
  // This is the second connection to the service, hence 2. The first has already closed, so the
  // wait for zero open connections is about this one.
  service.inject(2, pr::CancelJoin{});
  auto ended = eventually([&] { return service.open_connections() == 0; });
  auto ended_done = co_await std::move(ended);
  CO_REQUIRE(ended_done);
  // The service can see the close before the client's side has finished, so the send is retried
  // until it is refused.
  auto refused = eventually([&] { return !held->send(pr::CancelShare{}).has_value(); });
  auto refused_done = co_await std::move(refused);
  CO_REQUIRE(refused_done);
}

TEST(SignalTest, ALiveSignalSenderKeepsTheSocketOpen) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, sender_keeps_open(service));
}

// ---- Sealed receive --------------------------------------------------------

Bytes sealed(secure::SecureSession& session, secure::Kind kind, ByteView payload) {
  return *session.seal(kind, payload);
}

pr::PeerMessage peer_message(std::string join_id, Bytes data) {
  pr::PeerMessage m;
  m.join_id = std::move(join_id);
  m.data = std::move(data);
  return m;
}

asio::awaitable<FlowResult<ps::ControlMessage>> recv_sealed(Signal& signal, secure::SecureSession& session) {
  auto op = signal.recv_sealed(session, "j-1");
  co_return co_await std::move(op);
}

// Queues every message first and then reads them back, so the order of the injections decides
// which result each recv_sealed call gives. Messages for other joins give no result at all, while
// each bad record for j-1 gives one failure and leaves the Signal usable for the next call.
asio::awaitable<void> sealed_edges(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  SessionPair pair = session_pair();
  secure::SecureSession& peer = *pair.sharer;  // seals what the viewer opens

  const Bytes hello = ps::ControlMessage(ps::Hello{}).encode_to_vec();
  service.inject(1, pr::ShareRegistered{});                                    // skipped and lost
  // Sealed by the same session but never opened by the viewer. The record sealed next must open
  // all the same, so a skipped record may not upset the session.
  service.inject(1, peer_message("j-0", sealed(peer, 1, hello)));              // another join
  pr::PeerLeft other_left;
  other_left.join_id = "j-0";
  service.inject(1, other_left);                                               // another join
  service.inject(1, peer_message("j-1", sealed(peer, 1, hello)));              // delivered
  // The payload is a valid Hello and only the kind differs: control messages are sealed as 1, so 3
  // is refused as belonging to another channel.
  service.inject(1, peer_message("j-1", sealed(peer, 3, hello)));              // wrong kind
  service.inject(1, peer_message("j-1", sealed(peer, 1, Bytes{0xff})));        // not a message
  service.inject(1, peer_message("j-1", sealed(peer, 1, Bytes{})));            // no body
  // Changing one bit after sealing makes the session reject the record, so the failure comes from
  // the session and not from decoding the message.
  Bytes tampered = sealed(peer, 1, hello);
  tampered.back() ^= 1;
  service.inject(1, peer_message("j-1", tampered));
  pr::PeerLeft left;
  left.join_id = "j-1";
  service.inject(1, left);

  // This one call uses up four injected messages: the ShareRegistered, the two for j-0, and the
  // first for j-1, which it returns.
  auto op1 = recv_sealed(*signal, *pair.viewer);
  FlowResult<ps::ControlMessage> first = co_await std::move(op1);
  CO_REQUIRE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<ps::Hello>(first->body));

  // Listed in the order of the five injections after the delivered Hello. An entry moved here
  // without moving its injection would fail.
  const FlowError expected[] = {
      FlowError::protocol("record is for another channel"),
      FlowError::protocol("invalid control message"),
      FlowError::protocol("invalid control message"),
      FlowError(secure::SecureError::rejected()),
      FlowError::peer_left(),
  };
  for (const FlowError& e : expected) {
    auto op = recv_sealed(*signal, *pair.viewer);
    FlowResult<ps::ControlMessage> got = co_await std::move(op);
    CO_REQUIRE(!got.has_value());
    EXPECT_EQ(got.error(), e) << got.error().debug();
  }
}

TEST(SignalTest, RecvSealedSkipsOtherJoinsAndNamesEachFault) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, sealed_edges(service));
}

// Reads through PeerPipe, which hands out the bytes of one join. The first recv passes over the
// j-0 message and the SessionGrant and returns the j-1 bytes; the second meets the service's
// error.
asio::awaitable<void> pipe_edges(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  PeerPipe pipe(*signal, "j-1");
  service.inject(1, peer_message("j-0", {1}));
  service.inject(1, pr::SessionGrant{});
  service.inject(1, peer_message("j-1", {2}));
  pr::Error busy;
  busy.code = pr::ErrorCode::Busy;
  service.inject(1, busy);

  auto op1 = pipe.recv();
  channel::IoResult<Bytes> data = co_await std::move(op1);
  CO_REQUIRE(data.has_value());
  EXPECT_EQ(*data, Bytes{2});
  auto op2 = pipe.recv();
  channel::IoResult<Bytes> refused = co_await std::move(op2);
  CO_REQUIRE(!refused.has_value());
  // The pipe's recv can only fail with an I/O error, so that error carries the text, while
  // flow_error() keeps the original failure with its server code.
  EXPECT_EQ(refused.error().text(), "the server refused: Busy");
  EXPECT_EQ(pipe.flow_error(), FlowError::server(pr::ErrorCode::Busy));
}

TEST(SignalTest, PeerPipeDeliversOnlyItsJoinAndWrapsFailures) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, pipe_edges(service));
}

// ---- Server times and activity ---------------------------------------------

asio::awaitable<void> times_and_activity(RendezvousService& service, std::shared_ptr<FakeClock> clock) {
  SignalOptions o = options();
  // The fake clock moves only through advance(), so the instants and the minute between reports
  // are exact.
  o.clock = clock;
  auto connecting = connect(service, o);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  const Clock::time_point hello = signal->hello_instant();
  EXPECT_EQ(hello, clock->now());
  // The service said 1,000,000 ms at Hello, so 1,001,500 lies 1500 ms after that instant and
  // 998,000 lies 2 s before it. Zero and negative times have no local equivalent.
  EXPECT_EQ(signal->local_time(1'001'500), hello + 1500ms);
  EXPECT_EQ(signal->local_time(998'000), hello - 2s);
  EXPECT_EQ(signal->local_time(0), std::nullopt);
  EXPECT_EQ(signal->local_time(-5), std::nullopt);

  Activity activity = signal->activity("j-7");
  EXPECT_TRUE(activity.reports());
  // The first call reports. The second, at the same instant, and the third, 59 s later, fall
  // within a minute of that report and send nothing, so the count is 1.
  activity.active();
  activity.active();
  clock->advance(59s);
  activity.active();
  auto first = eventually([&] { return count_of<pr::SessionActive>(service) == 1; });
  auto first_done = co_await std::move(first);
  CO_REQUIRE(first_done);
  // Now 59 + 1 = 60 s have passed since the report, which is enough for another one. The calls in
  // between did not restart the minute.
  clock->advance(1s);
  activity.active();
  auto second = eventually([&] { return count_of<pr::SessionActive>(service) == 2; });
  auto second_done = co_await std::move(second);
  CO_REQUIRE(second_done);
  // The wait above stops as soon as the count reaches 2, so this pause lets a surplus report
  // arrive and fail the next check.
  auto settle = sleep_for(100ms);
  co_await std::move(settle);
  EXPECT_EQ(count_of<pr::SessionActive>(service), 2u);
  EXPECT_EQ(std::get<pr::SessionActive>(service.received().back().envelope.body).join_id, "j-7");
}

TEST(SignalTest, ServerTimesAndActivityReports) {
  asio::io_context io;
  RendezvousConfig config;
  config.server_time_ms = 1'000'000;
  // Minor 3 is the lowest version at which activity is reported; the test with minor 2 covers the
  // other side of the limit.
  config.protocol_minor = 3;
  RendezvousService service(io.get_executor(), test_ca(), config);
  run(io, times_and_activity(service, std::make_shared<FakeClock>()));
}

asio::awaitable<void> quiet_activity(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  EXPECT_EQ(signal->local_time(1'500), std::nullopt);  // HelloOk's time was 0
  Activity activity = signal->activity("j-1");
  EXPECT_FALSE(activity.reports());
  activity.active();
  // A marker sent after active() on the same connection. Messages arrive in order, so once it is
  // there, a SessionActive sent earlier would have been counted too.
  CO_REQUIRE(signal->send(pr::CancelShare{}));
  auto arrived = eventually([&] { return count_of<pr::CancelShare>(service) == 1; });
  auto arrived_done = co_await std::move(arrived);
  CO_REQUIRE(arrived_done);
  EXPECT_EQ(count_of<pr::SessionActive>(service), 0u);
}

TEST(SignalTest, BelowMinorThreeActivityReportsNothing) {
  asio::io_context io;
  RendezvousConfig config;
  pr::HelloOk ok;
  ok.protocol_minor = 2;
  // The scripted HelloOk replaces the service's own, which is how the test sets minor 2 and leaves
  // the server time at 0.
  config.hello_answer = std::vector<RawMessage>{{false, encode(ok)}};
  RendezvousService service(io.get_executor(), test_ca(), config);
  run(io, quiet_activity(service));
}

// ---- Pings and silence ------------------------------------------------------

asio::awaitable<FlowResult<Signal>> connect_fast(std::string url, std::chrono::milliseconds silence) {
  // Connects through connect_with, which takes a 100 ms interval that connect does not ask for.
  // The callers choose the silence limit to suit their case: 1500 ms to survive, 500 ms to expire,
  // and 2000 ms with writes waiting.
  SignalOptions o = options();
  o.silence_limit = silence;
  auto op = Signal::connect_with(std::move(url), identity(), 100ms, std::move(o));
  co_return co_await std::move(op);
}

asio::awaitable<void> pings_keep_alive(RendezvousService& service) {
  auto connecting = connect_fast(service.url(), 1500ms);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  // For 2500 ms neither side sends a message of its own, so with a limit of 1500 ms the pongs are
  // what keeps the connection open.
  auto wait = sleep_for(2500ms);  // well past the silence limit
  co_await std::move(wait);
  CO_REQUIRE(signal->send(pr::CancelShare{}));
  auto arrived = eventually([&] { return count_of<pr::CancelShare>(service) == 1; });
  auto arrived_done = co_await std::move(arrived);
  CO_REQUIRE(arrived_done);
  EXPECT_EQ(service.open_connections(), 1u);
}

TEST(SignalTest, PongsKeepAQuietConnectionAlive) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, pings_keep_alive(service));
}

// Answers Hello, then never reads again: no pong goes back.
asio::awaitable<void> answer_then_stall(WsStreamPtr peer) {
  auto read = peer->read();
  channel::IoResult<WsMessage> hello = co_await std::move(read);
  if (!hello) co_return;
  const Bytes ok = encode(pr::HelloOk{});
  auto write = peer->write(WsMessageKind::binary, ok);
  channel::IoResult<void> written = co_await std::move(write);
  (void)written;
  // Keeps peer, and with it the socket, alive. Returning here would close the connection, and the
  // client would see a close instead of silence.
  auto hold = sleep_for(30s);
  co_await std::move(hold);
}

asio::awaitable<void> silence_ends(std::string url) {
  auto connecting = connect_fast(std::move(url), 500ms);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  const auto start = std::chrono::steady_clock::now();
  auto op = recv(*signal);
  FlowResult<Signal::Body> body = co_await std::move(op);
  CO_REQUIRE(!body.has_value());
  EXPECT_EQ(body.error().kind(), FlowErrorKind::Disconnected);
  // The server holds the socket for 30 s, so an end within 5 s must come from the client's own 500
  // ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SignalTest, SilenceBeyondTheLimitEndsTheConnection) {
  asio::io_context io;
  local_services::WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"},
                                 [](WsStreamPtr peer, std::string) { return answer_then_stall(std::move(peer)); });
  run(io, silence_ends(server.url()));
}

// The service stops reading after HelloOk: the client's writes fill the
// socket buffers and wait, and the silence limit still ends the connection.
asio::awaitable<void> stuck_write_ends(std::string url) {
  auto connecting = connect_fast(std::move(url), 2000ms);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  // Far more than the socket buffers hold, within the queue cap.
  for (int i = 0; i < 200; ++i) CO_REQUIRE(signal->send(peer_message("j-1", Bytes(60 * 1024, 1))));
  // The loop queued 200 payloads of 61,440 bytes, 12,288,000 bytes in all. send() does not wait
  // for the network, so every call succeeds although the server has stopped reading.
  auto op = recv(*signal);
  FlowResult<Signal::Body> body = co_await std::move(op);
  CO_REQUIRE(!body.has_value());
  EXPECT_EQ(body.error().kind(), FlowErrorKind::Disconnected);
}

TEST(SignalTest, AWriteTheServiceNeverTakesEndsTheConnection) {
  asio::io_context io;
  local_services::WsServer server(io.get_executor(), {.ca = &test_ca(), .path = "/v1"},
                                 [](WsStreamPtr peer, std::string) { return answer_then_stall(std::move(peer)); });
  run(io, stuck_write_ends(server.url()));
}

// ---- Message size -----------------------------------------------------------

// A PeerMessage envelope of exactly `size` bytes.
Bytes envelope_of_size(std::size_t size) {
  // Finds the payload length by correction: the first guess is the full size, and each round takes
  // off the excess. If 1000 bytes encode to 1012, the next try is 1000 + 1000 - 1012 = 988. Adding
  // before subtracting keeps the unsigned value from going below zero. The loop ends only on an
  // exact match, so size must be one that some payload length can reach.
  std::size_t data = size;
  for (;;) {
    Bytes encoded = encode(peer_message("j-1", Bytes(data, 5)));
    if (encoded.size() == size) return encoded;
    data = data + size - encoded.size();
  }
}

asio::awaitable<void> message_of_size(RendezvousService& service, std::size_t size) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  // Sent as raw bytes so that the size on the wire is exactly the one asked for.
  service.inject_raw(1, {false, envelope_of_size(size)});
  auto op = recv(*signal);
  FlowResult<Signal::Body> body = co_await std::move(op);
  // The limit itself is still allowed; the first refused size is kSignalMessageMax + 1.
  if (size <= kSignalMessageMax) {
    CO_REQUIRE(body.has_value());
    EXPECT_TRUE(std::holds_alternative<pr::PeerMessage>(*body));
  } else {
    // Refused before it is read: the connection ends.
    CO_REQUIRE(!body.has_value());
    EXPECT_EQ(body.error().kind(), FlowErrorKind::Disconnected);
  }
}

TEST(SignalTest, TheLargestMessageIsTakenAndOneByteMoreEndsTheConnection) {
  // Tries both sides of the limit, each with a new service, because the larger message ends its
  // connection and message_of_size expects to be connection 1.
  for (std::size_t size : {kSignalMessageMax, kSignalMessageMax + 1}) {
    SCOPED_TRACE(size);
    asio::io_context io;
    RendezvousService service(io.get_executor(), test_ca());
    run(io, message_of_size(service, size));
  }
}

// ---- Queue cap --------------------------------------------------------------

asio::awaitable<void> capped(RendezvousService& service) {
  auto connecting = connect(service);
  FlowResult<Signal> signal = co_await std::move(connecting);
  CO_REQUIRE(signal.has_value());
  // The payload alone is one byte over the cap, so the message can never fit, even in an empty
  // queue. It is refused at once with would_block.
  auto huge = signal->send(peer_message("j-1", Bytes(kSignalQueueCap + 1)));
  CO_REQUIRE(!huge.has_value());
  CO_REQUIRE(huge.error().kind() == FlowErrorKind::Io);
  EXPECT_EQ(huge.error().io_error()->kind(), IoErrorKind::would_block);
  // A refused message must not harm the connection: the failure was Io and not Disconnected, and a
  // small message sent afterwards still reaches the service.
  CO_REQUIRE(signal->send(pr::CancelShare{}));
  auto arrived = eventually([&] { return count_of<pr::CancelShare>(service) == 1; });
  auto arrived_done = co_await std::move(arrived);
  CO_REQUIRE(arrived_done);
}

TEST(SignalTest, QueuedBytesAreCapped) {
  asio::io_context io;
  RendezvousService service(io.get_executor(), test_ca());
  run(io, capped(service));
}

}  // namespace
}  // namespace nivor::transport
