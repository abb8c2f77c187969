// The relay stand-ins as the clients meet them: the UDP binding as the QUIC
// path's bind_to_relay speaks it, forwarding, probe echoes, refused tickets,
// and the loss and delay knobs (on the filter seam).

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "nivor/protocol_rendezvous/relay_probe.h"
#include "nivor/local_services/relays.h"
#include "nivor/test_services/relay_knobs.h"
#include "nivor/local_services/tickets.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/transport/quic.h"
#include "nivor/transport/ws_connect.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
namespace relay_probe = protocol_rendezvous::relay_probe;
using namespace asio::experimental::awaitable_operators;
using protocol_rendezvous::TicketSide;
using transport::WsMessageKind;
using transport::WsStreamPtr;
using udp = asio::ip::udp;
using std::chrono::milliseconds;

const LocalCa& test_ca() {
  return test_services::shared_ca();
}

// The relays run on their own thread; the test talks to them with blocking
// sockets or on an io_context of its own.
class RelaysTest : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while the relays have nothing pending. The relays
  // are made and started before the thread exists, so the setup needs no locking.
  RelaysTest() : work_(asio::make_work_guard(relay_io_)) {
    RelayOptions options;
    // The CA is a function-local static, so this pointer stays valid for as long as any fixture's
    // relays.
    options.ca = &test_ca();
    options.relay_id = "relay-a";
    relays_ = std::make_unique<LocalRelays>(relay_io_.get_executor(), options);
    relays_->start();
    thread_ = std::thread([this] { relay_io_.run(); });
  }

  ~RelaysTest() override {
    // stop() is posted so that it runs on the relay thread, in step with the relays' own handlers.
    // It is queued before the guard is dropped, so run() still executes it and returns once the
    // remaining work has ended. The relays are destroyed after the join, when no handler can be
    // using them.
    asio::post(relay_io_, [this] { relays_->stop(); });
    work_.reset();
    thread_.join();
    relays_.reset();
  }

  Bytes ticket(const std::string& join_id, TicketSide side) const { return relays_->ticket(join_id, side); }

  // Runs `op` on the test's own io_context, at most 20 s.
  template <class T>
  T run(asio::awaitable<T> op) {
    std::optional<T> result;
    // If the coroutine throws, the handler gets the exception and a value-initialised T. The
    // result is filled either way, so the loop below ends at once instead of waiting out the
    // deadline, and the test is marked as failed.
    asio::co_spawn(io_, std::move(op), [&result](std::exception_ptr e, T value) {
      if (e) ADD_FAILURE() << "the client coroutine threw";
      result.emplace(std::move(value));
    });
    // Clears the stopped state that an earlier run() may have left; without this, run_one_until
    // would return without running anything.
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!result && std::chrono::steady_clock::now() < deadline) io_.run_one_until(deadline);
    if (!result) {
      ADD_FAILURE() << "the client coroutine did not finish";
      io_.stop();
      return T{};
    }
    return std::move(*result);
  }

  // Declared before the members that refer to it, so it is built first and destroyed after them.
  asio::io_context relay_io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<LocalRelays> relays_;
  std::thread thread_;
  asio::io_context io_;
};

// --- UDP side -------------------------------------------------------------------

udp::socket loopback_socket(asio::io_context& io) {
  udp::socket socket(io);
  socket.open(udp::v4());
  socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  return socket;
}

// Waits up to `limit` for the socket to become readable, then takes one datagram. A timeout and a
// socket error both give nothing, so a caller that expects silence cannot tell them apart.
std::optional<Bytes> receive(udp::socket& socket, milliseconds limit) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  Bytes buffer(2048);
  udp::endpoint from;
  boost::system::error_code ec;
  const std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
  if (ec) return std::nullopt;
  buffer.resize(n);
  return buffer;
}

void send(udp::socket& socket, const udp::endpoint& to, ByteView datagram) {
  socket.send_to(asio::buffer(datagram.data(), datagram.size()), to);
}

TEST_F(RelaysTest, UdpBindingAnswersWithTheAddressSeenAndForwardsBetweenTheSides) {
  udp::socket sharer = loopback_socket(io_);
  udp::socket viewer = loopback_socket(io_);
  const udp::endpoint relay = relays_->udp().endpoint();
  auto sharer_address = transport::bind_to_relay(sharer, relay, ticket("j1", TicketSide::Sharer));
  auto viewer_address = transport::bind_to_relay(viewer, relay, ticket("j1", TicketSide::Viewer));
  ASSERT_TRUE(sharer_address.has_value()) << sharer_address.error().text();
  ASSERT_TRUE(viewer_address.has_value()) << viewer_address.error().text();
  // There is no address translation on loopback, so the address the relay reports must equal the
  // socket's own.
  EXPECT_EQ(*sharer_address, sharer.local_endpoint());
  EXPECT_EQ(*viewer_address, viewer.local_endpoint());
  EXPECT_EQ(relays_->relay().udp_address, "127.0.0.1:" + std::to_string(relay.port()));

  send(sharer, relay, to_bytes("to the viewer"));
  EXPECT_EQ(receive(viewer, milliseconds(2000)), to_bytes("to the viewer"));
  send(viewer, relay, to_bytes("to the sharer"));
  EXPECT_EQ(receive(sharer, milliseconds(2000)), to_bytes("to the sharer"));
  // A QUIC packet may start with the binding byte; without a valid ticket
  // after it, it is traffic like any other.
  const Bytes looks_like_binding{0x01, 0x40, 0x41, 0x42};
  send(sharer, relay, looks_like_binding);
  EXPECT_EQ(receive(viewer, milliseconds(2000)), looks_like_binding);
  // Three datagrams were passed on: one each way, and the one that starts like a binding. The two
  // real bindings are not counted as forwarded, and the lookalike did not raise the number of
  // bindings above two.
  EXPECT_EQ(relays_->udp().forwarded(), 3u);
  EXPECT_EQ(relays_->udp().bindings(), 2u);
}

TEST_F(RelaysTest, UdpBindingWithARefusedTicketGetsNoAnswer) {
  struct Case {
    const char* name;
    Bytes ticket;
  };
  const Bytes key = relays_->ticket_key();
  // The first four tickets each depart from a valid one for this fixture's "relay-a" in a single
  // respect: the key, the relay id, the lifetime (-1 s, so it has already run out) or the side.
  // The last is no ticket at all.
  const Case cases[] = {
      {"other key", make_relay_ticket(to_bytes("another key"), "relay-a", "j1", TicketSide::Sharer)},
      {"other relay", make_relay_ticket(key, "relay-b", "j1", TicketSide::Sharer)},
      {"expired", make_relay_ticket(key, "relay-a", "j1", TicketSide::Sharer, std::chrono::seconds(-1))},
      {"no side", make_relay_ticket(key, "relay-a", "j1", TicketSide::Unspecified)},
      {"garbage", to_bytes("not a ticket")},
  };
  udp::socket socket = loopback_socket(io_);
  for (const auto& c : cases) {
    // A binding request is the byte 0x01 followed directly by the ticket.
    Bytes request{0x01};
    request.insert(request.end(), c.ticket.begin(), c.ticket.end());
    send(socket, relays_->udp().endpoint(), request);
    // Silence takes the full 300 ms to establish, so the five cases need about 1.5 s.
    EXPECT_FALSE(receive(socket, milliseconds(300))) << c.name;
  }
  EXPECT_EQ(relays_->udp().bindings(), 0u);
}

TEST_F(RelaysTest, UdpProbeIsEchoedToAnySender) {
  udp::socket socket = loopback_socket(io_);
  // This socket has not bound with a ticket, so an answer shows that probes need none.
  send(socket, relays_->udp().endpoint(), relay_probe::probe(0x0102030405060708));
  auto echo = receive(socket, milliseconds(2000));
  ASSERT_TRUE(echo);
  EXPECT_EQ(relay_probe::nonce_of_echo(*echo), 0x0102030405060708u);
  // Not a probe: no answer.
  Bytes echo_itself = *echo;
  send(socket, relays_->udp().endpoint(), echo_itself);
  EXPECT_FALSE(receive(socket, milliseconds(300)));
}

TEST_F(RelaysTest, UdpLossAndDelayKnobs) {
  udp::socket sharer = loopback_socket(io_);
  udp::socket viewer = loopback_socket(io_);
  const udp::endpoint relay = relays_->udp().endpoint();
  ASSERT_TRUE(transport::bind_to_relay(sharer, relay, ticket("j1", TicketSide::Sharer)));
  ASSERT_TRUE(transport::bind_to_relay(viewer, relay, ticket("j1", TicketSide::Viewer)));

  // The knobs are turned after both bindings are in place. A loss of 1.0 drops every datagram
  // without a random draw, so the outcome does not depend on the seed.
  test_services::knobs(relays_->udp()).set_loss(1.0);
  send(sharer, relay, to_bytes("lost"));
  EXPECT_FALSE(receive(viewer, milliseconds(300)));
  EXPECT_EQ(relays_->udp().lost(), 1u);

  test_services::knobs(relays_->udp()).set_loss(0.0);
  test_services::knobs(relays_->udp()).set_delay(milliseconds(150));
  // Taken before the send, so the measured span covers the whole delay. The test checks a lower
  // bound of 150 ms; the 3 s receive limit leaves room for a slow machine.
  const auto sent_at = std::chrono::steady_clock::now();
  send(sharer, relay, to_bytes("late"));
  EXPECT_EQ(receive(viewer, milliseconds(3000)), to_bytes("late"));
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, milliseconds(150));
}

// --- WebSocket side -----------------------------------------------------------

asio::awaitable<WsStreamPtr> connect_to(std::string url) {
  transport::WsConnectOptions options;
  // The relay's certificate is signed by the test CA, so that CA has to be among the anchors for
  // the wss connection.
  options.extra_ca_pem = test_ca().ca_cert_pem;
  auto connecting = transport::ws_connect(url, options);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    ADD_FAILURE() << "could not reach the relay: " << connected.error().text();
    co_return nullptr;
  }
  co_return std::move(*connected);
}

// `message` is taken by value so that its bytes stay in this coroutine's frame until the write has
// finished. `ws` is a reference, and the caller must keep the stream alive that long.
asio::awaitable<bool> write(transport::WsStream& ws, Bytes message) {
  auto writing = ws.write(WsMessageKind::binary, message);
  auto wrote = co_await std::move(writing);
  co_return wrote.has_value();
}

// The next message's bytes, or nothing when the connection ended.
asio::awaitable<std::optional<Bytes>> read(transport::WsStream& ws) {
  auto reading = ws.read();
  auto message = co_await std::move(reading);
  if (!message) co_return std::nullopt;
  co_return std::move(message->data);
}

// Plays both ends of one join in a single coroutine, so each step is awaited before the next
// begins. It gives false when a connection could not be made. Other failures are recorded with
// EXPECT and the script goes on, because the ASSERT macros use a plain return, which a coroutine
// does not allow.
asio::awaitable<bool> pair_and_forward(std::string url, Bytes sharer_ticket, Bytes viewer_ticket,
                                       WssRelay* relay) {
  auto connecting_sharer = connect_to(url);
  auto sharer = co_await std::move(connecting_sharer);
  if (!sharer) co_return false;
  // A probe before the ticket is echoed.
  auto probing = write(*sharer, relay_probe::probe(7));
  co_await std::move(probing);
  auto reading_echo = read(*sharer);
  auto echo = co_await std::move(reading_echo);
  EXPECT_TRUE(echo && relay_probe::nonce_of_echo(*echo) == 7u);

  auto sending_ticket = write(*sharer, sharer_ticket);
  co_await std::move(sending_ticket);
  auto connecting_viewer = connect_to(url);
  auto viewer = co_await std::move(connecting_viewer);
  if (!viewer) co_return false;
  // The viewer is connected by now but has not sent its ticket, so a connection alone must not
  // count as a pair.
  EXPECT_EQ(relay->pairs(), 0u) << "paired before the viewer's ticket";
  auto sending_viewer_ticket = write(*viewer, viewer_ticket);
  co_await std::move(sending_viewer_ticket);
  // Each side gets a one-byte message, 0x01, once the two are paired. It has to be read here, or
  // the reads below would take it for a forwarded frame.
  for (auto* ws : {sharer.get(), viewer.get()}) {
    auto reading_ready = read(*ws);
    auto ready = co_await std::move(reading_ready);
    EXPECT_EQ(ready, Bytes{0x01});
  }

  // The first byte tells the kinds of frame apart: the loss test below uses 2 for a datagram and 0
  // for stream data. Sending one of each shows that both are forwarded and that their order holds
  // across kinds.
  const Bytes first{0, 0, 0, 0, 1, 'a'};
  const Bytes second{2, 0, 0, 0, 0, 'b'};
  auto w1 = write(*sharer, first);
  co_await std::move(w1);
  auto w2 = write(*sharer, second);
  co_await std::move(w2);
  auto r1 = read(*viewer);
  auto got1 = co_await std::move(r1);
  auto r2 = read(*viewer);
  auto got2 = co_await std::move(r2);
  EXPECT_EQ(got1, first);
  EXPECT_EQ(got2, second);
  const Bytes back{1, 0, 0, 0, 2};
  auto w3 = write(*viewer, back);
  co_await std::move(w3);
  auto r3 = read(*sharer);
  auto got3 = co_await std::move(r3);
  EXPECT_EQ(got3, back);
  // A probe after pairing goes back to its sender, not to the peer.
  auto probing_again = write(*viewer, relay_probe::probe(8));
  co_await std::move(probing_again);
  auto reading_echo_again = read(*viewer);
  auto echo_again = co_await std::move(reading_echo_again);
  EXPECT_TRUE(echo_again && relay_probe::nonce_of_echo(*echo_again) == 8u);

  // One side leaving ends the other.
  sharer.reset();
  // This read ends when the connection does. If the relay kept the viewer open, it would stay
  // pending until the 20 s limit in run() failed the test.
  auto reading_end = read(*viewer);
  auto after = co_await std::move(reading_end);
  EXPECT_FALSE(after) << "the viewer's connection outlived the sharer's";
  co_return true;
}

TEST_F(RelaysTest, WssPairsTheTwoSidesOfAJoinAndForwardsInOrder) {
  EXPECT_TRUE(run(pair_and_forward(relays_->relay().wss_url, ticket("j2", TicketSide::Sharer),
                                   ticket("j2", TicketSide::Viewer), &relays_->wss())));
  EXPECT_EQ(relays_->wss().pairs(), 1u);
  // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
  // port open.
  EXPECT_EQ(relays_->relay().wss_url.rfind("wss://localhost:", 0), 0u);
}

asio::awaitable<bool> refused_ticket(std::string url, Bytes ticket) {
  auto connecting = connect_to(url);
  auto ws = co_await std::move(connecting);
  if (!ws) co_return false;
  auto sending = write(*ws, ticket);
  co_await std::move(sending);
  auto reading = read(*ws);
  // Nothing here means that the connection ended. A relay that merely stayed silent would leave
  // the read waiting until the limit in run().
  auto answer = co_await std::move(reading);
  EXPECT_FALSE(answer) << "a refused ticket got an answer";
  co_return true;
}

TEST_F(RelaysTest, WssRefusedTicketEndsTheConnection) {
  const Bytes wrong = make_relay_ticket(to_bytes("another key"), "relay-a", "j3", TicketSide::Sharer);
  EXPECT_TRUE(run(refused_ticket(relays_->relay().wss_url, wrong)));
  EXPECT_EQ(relays_->wss().refused(), 1u);
}

asio::awaitable<bool> lossy_datagrams(std::string url, Bytes sharer_ticket, Bytes viewer_ticket) {
  // The && from awaitable_operators runs both connects at the same time and completes when both
  // are done, giving the two streams as a tuple.
  auto connecting = connect_to(url) && connect_to(url);
  auto both = co_await std::move(connecting);
  auto& [sharer, viewer] = both;
  if (!sharer || !viewer) co_return false;
  auto t1 = write(*sharer, sharer_ticket);
  co_await std::move(t1);
  auto t2 = write(*viewer, viewer_ticket);
  co_await std::move(t2);
  for (auto* ws : {sharer.get(), viewer.get()}) {
    auto reading_ready = read(*ws);
    co_await std::move(reading_ready);
  }
  const Bytes datagram{2, 0, 0, 0, 0, 'x'};
  const Bytes data{0, 0, 0, 0, 1, 'y'};
  // The datagram goes first on purpose of order: had it survived, the viewer would read it before
  // the data frame. A single read that gives `data` therefore shows both that the datagram was
  // dropped and that the stream frame was not.
  auto w1 = write(*sharer, datagram);
  co_await std::move(w1);
  auto w2 = write(*sharer, data);
  co_await std::move(w2);
  auto reading = read(*viewer);
  auto got = co_await std::move(reading);
  EXPECT_EQ(got, data) << "the datagram frame was not dropped, or the data frame was";
  co_return true;
}

TEST_F(RelaysTest, WssLossKnobDropsDatagramFramesOnly) {
  // Set before either side connects, so the whole session runs under full loss; the tickets and
  // ready messages must still get through for the pair to form.
  test_services::knobs(relays_->wss()).set_loss(1.0);
  EXPECT_TRUE(run(lossy_datagrams(relays_->relay().wss_url, ticket("j4", TicketSide::Sharer),
                                  ticket("j4", TicketSide::Viewer))));
  EXPECT_EQ(relays_->wss().lost(), 1u);
}

}  // namespace

}  // namespace nivor::local_services
