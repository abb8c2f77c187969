/*
 * Tests QUIC endpoints and their connections over loopback, from handshake to teardown, including
 * stray packets, datagram limits, segmentation offload and several threads. Most test bodies are
 * coroutines that QuicPathTest::run drives on the fixture's io_context, starting from a connected
 * pair made by direct_bounded. Waits that could hang are mostly wrapped in within, whose result is
 * empty when time runs out, so such values have two layers to check: the time limit and then the
 * operation. Streams are written to before the other side accepts them, because a QUIC peer learns
 * of a stream only from its first frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gnutls/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../conformance/channel_conformance.h"
#include "nivor/base/random.h"
#include "quic_test_support.h"

namespace nivor::transport::testing {
namespace {

using namespace std::chrono_literals;
using conformance::kStepTimeout;
using conformance::pattern;
using conformance::read_to_end;
using conformance::sleep_for;
using conformance::within;

class QuicPathTest : public ::testing::Test {
 protected:
  // Takes a plain function pointer, so a body keeps its state in its parameters and its coroutine
  // frame, and no lambda closure has to outlive it.
  void run(asio::awaitable<void> (*body)(asio::any_io_executor)) {
    conformance::run_io(io_, std::bind(body, io_.get_executor()));
  }
  // GoogleTest builds a new fixture for each test, so no test inherits pending work from another.
  asio::io_context io_;
};

asio::awaitable<channel::IoResult<QuicPair>> direct_bounded(asio::any_io_executor executor, QuicOptions dialer = {},
                                                   QuicOptions acceptor = {}) {
  auto connecting = within(kStepTimeout, connect_direct(executor, std::move(dialer), std::move(acceptor)));
  auto connected = co_await std::move(connecting);
  // The empty outer result becomes an error of its own, which leaves callers one layer to check.
  // Tests that expect a handshake to fail must therefore rule out timed_out, or a hang would pass
  // as a refusal.
  if (!connected) co_return std::unexpected(IoError(IoErrorKind::timed_out, "connecting hung"));
  co_return std::move(*connected);
}

// Sends until the datagram arrives; false when it never does.
asio::awaitable<bool> deliver(const channel::ChannelConnection& from, const channel::ChannelConnection& to, Bytes datagram) {
  // Datagrams may be lost, so the same one is sent up to five times. A send error ends the
  // attempts at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    if (!sent) co_return false;
    // Passes over other datagrams that were still on their way and compares whole contents. A
    // quiet second or a receive error leads to the next send.
    for (;;) {
      auto receiving = within(1000ms, to.recv_unreliable());
      auto got = co_await std::move(receiving);
      if (!got || !*got) break;
      if (**got == datagram) co_return true;
    }
  }
  co_return false;
}

// One stream from `from` to `to`, written, echoed and ended.
asio::awaitable<bool> echo(const channel::ChannelConnection& from, const channel::ChannelConnection& to) {
  auto opening = within(kStepTimeout, from.open_reliable());
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) co_return false;
  auto stream = std::move(**opened);
  Bytes hello = to_bytes("hello");
  auto writing = write_all(*stream, hello);
  auto wrote = co_await std::move(writing);
  // Ends only this sending side. The stream can still be read, which the echo at the end depends
  // on.
  auto shutting = stream->shutdown();
  auto shut = co_await std::move(shutting);
  if (!wrote || !shut) co_return false;
  auto accepting = within(kStepTimeout, to.accept_reliable());
  auto accepted = co_await std::move(accepting);
  if (!accepted || !*accepted) co_return false;
  auto peer = std::move(**accepted);
  auto reading = within(kStepTimeout, read_to_end(*peer, 64));
  auto got = co_await std::move(reading);
  if (!got || !*got || **got != hello) co_return false;
  // Sends back over the accepted stream, so one call covers both directions of a single stream.
  auto echoing = write_all(*peer, hello);
  auto echoed = co_await std::move(echoing);
  if (!echoed) co_return false;
  peer.reset();  // ends its side in order
  // Can finish only because the peer's side was dropped just before; otherwise no end would follow
  // the five bytes and the wait would run out.
  auto reading_back = within(kStepTimeout, read_to_end(*stream, 64));
  auto back = co_await std::move(reading_back);
  co_return back && *back && **back == hello;
}

// ---- handshake ---------------------------------------------------------------

asio::awaitable<void> alpn_mismatch_fails(asio::any_io_executor executor) {
  // Each row has no protocol in common between the two sides. The third offers two names, so a
  // dialer with several choices is covered as well.
  struct Case {
    std::vector<std::string> dialer;
    std::vector<std::string> acceptor;
  };
  const Case cases[] = {
      {{"other/1"}, {"nivor/1"}},
      {{"nivor/1"}, {"other/1"}},
      {{"nivor/0", "nivor/2"}, {"nivor/1"}},
  };
  for (const auto& c : cases) {
    QuicOptions dialer;
    dialer.alpn = c.dialer;
    QuicOptions acceptor;
    acceptor.alpn = c.acceptor;
    auto connecting = direct_bounded(executor, dialer, acceptor);
    auto pair = co_await std::move(connecting);
    CO_REQUIRE(!pair.has_value());
    // The handshake itself has to fail. A time-out would mean that the two sides had merely waited
    // for each other.
    EXPECT_NE(pair.error().kind(), IoErrorKind::timed_out) << pair.error().text();
  }
}

TEST_F(QuicPathTest, AlpnMismatchFailsTheHandshakeOnBothSides) { run(alpn_mismatch_fails); }

// Fields start out empty or zero and stay so when a certificate cannot be read, which then fails
// the comparisons in the test.
struct CertificateFacts {
  std::string dns_name;
  int pk_algorithm = 0;
  int curve = 0;
  int signature = 0;
  bool self_issued = false;
};

CertificateFacts inspect(const Bytes& der) {
  CertificateFacts facts;
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  // The GnuTLS struct has no const pointer, but the import only reads the bytes.
  gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) == 0) {
    char name[256];
    // Goes in as the room available and comes back as the length of the name.
    size_t name_size = sizeof name;
    unsigned critical = 0;
    if (gnutls_x509_crt_get_subject_alt_name(crt, 0, name, &name_size, &critical) == GNUTLS_SAN_DNSNAME) {
      facts.dns_name.assign(name, name_size);
    }
    unsigned bits = 0;
    facts.pk_algorithm = gnutls_x509_crt_get_pk_algorithm(crt, &bits);
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) == 0) {
      facts.curve = curve;
      // GnuTLS allocates both coordinates and leaves it to the caller to free them. Only the curve
      // is of interest.
      gnutls_free(x.data);
      gnutls_free(y.data);
    }
    facts.signature = gnutls_x509_crt_get_signature_algorithm(crt);
    // Asks whether the certificate could be its own issuer. This compares names and key
    // identifiers and does not verify the signature.
    facts.self_issued = gnutls_x509_crt_check_issuer(crt, crt) != 0;
  }
  // Runs whether or not the import worked, since the handle was initialised before it.
  gnutls_x509_crt_deinit(crt);
  return facts;
}

// One dialer connects to two acceptors in turn. Each connection must show exactly the certificate
// of the endpoint it reached, and the two must differ. The dialer accepts both without having been
// told of either, and presents none itself.
asio::awaitable<void> fresh_certificate_per_endpoint(asio::any_io_executor executor) {
  auto first = QuicEndpoint::bind(executor, loopback());
  auto second = QuicEndpoint::bind(executor, loopback());
  auto dialer = QuicEndpoint::bind(executor, loopback());
  CO_REQUIRE(first && second && dialer);
  std::vector<Bytes> presented;
  // Iterates over pointers because the endpoints are held by owning pointers that should stay
  // where they are.
  for (auto* acceptor : {&*first, &*second}) {
    using namespace asio::experimental::awaitable_operators;
    auto address = (*acceptor)->local_addr();
    CO_REQUIRE(address.has_value());
    // Waits for both ends of the handshake at once. An error from one comes back as a value and
    // does not cancel the other, so the time limit covers the pair.
    auto both = within(kStepTimeout, (*acceptor)->accept() && (*dialer)->connect(*address));
    auto result = co_await std::move(both);
    CO_REQUIRE(result.has_value());
    auto& [accepted, connected] = *result;
    CO_REQUIRE(accepted.has_value() && connected.has_value());
    EXPECT_EQ((*connected)->peer_certificate(), (*acceptor)->certificate());
    EXPECT_TRUE((*accepted)->peer_certificate().empty());
    presented.push_back((*connected)->peer_certificate());
  }
  EXPECT_NE(presented[0], presented[1]);
  for (const auto& der : presented) {
    auto facts = inspect(der);
    EXPECT_EQ(facts.dns_name, "nivor");
    EXPECT_EQ(facts.pk_algorithm, GNUTLS_PK_ECDSA);
    EXPECT_EQ(facts.curve, GNUTLS_ECC_CURVE_SECP256R1);
    EXPECT_EQ(facts.signature, GNUTLS_SIGN_ECDSA_SHA256);
    EXPECT_TRUE(facts.self_issued);
  }
}

TEST_F(QuicPathTest, EachEndpointPresentsAFreshCertificateAndAnyIsAccepted) { run(fresh_certificate_per_endpoint); }

asio::awaitable<void> handshake_gives_up(asio::any_io_executor executor) {
  // A socket that takes packets and never answers.
  UdpSocket silent(executor, loopback());
  QuicOptions options;
  // Has to be shorter than kStepTimeout: the outer result must then hold a value, with the
  // endpoint's own timed_out inside it.
  options.handshake_timeout = 500ms;
  auto dialer = QuicEndpoint::bind(executor, loopback(), options);
  CO_REQUIRE(dialer.has_value());
  auto connecting = within(kStepTimeout, (*dialer)->connect(silent.local_endpoint()));
  auto result = co_await std::move(connecting);
  CO_REQUIRE(result.has_value());
  CO_REQUIRE(!result->has_value());
  EXPECT_EQ(result->error().kind(), IoErrorKind::timed_out);
}

TEST_F(QuicPathTest, HandshakeGivesUpAfterItsTimeOut) { run(handshake_gives_up); }

// Waits on a connect that never completes; `alive` goes with the frame.
asio::awaitable<void> connect_forever(std::shared_ptr<QuicEndpoint> dialer, UdpAddress silent,
                                      std::shared_ptr<int> alive, std::atomic<bool>* started) {
  auto connecting = dialer->connect(silent);
  // From here on the frame has no handle of its own to the endpoint; whatever keeps it alive
  // belongs to the connect.
  dialer.reset();
  // Set before the wait, so the test knows that the coroutine has come this far.
  started->store(true);
  auto result = co_await std::move(connecting);
  (void)result;
  (void)alive;
}

// An io_context destroyed while a connect waits frees the connection, its
// endpoint and what awaits it, as it does for its own operations.
TEST(QuicEndpointLifetime, AContextDestroyedWithAConnectWaitingFreesEverything) {
  // Watches an int whose only owner moves into the coroutine's frame. Once the pointer has
  // expired, the frame has been destroyed and not leaked.
  std::weak_ptr<int> frame;
  {
    // First in its block and so destroyed last, after the silent socket. The connect is still
    // waiting when this happens.
    asio::io_context io;
    UdpSocket silent(io.get_executor(), loopback());
    auto dialer = QuicEndpoint::bind(io.get_executor(), loopback(), QuicOptions{});
    ASSERT_TRUE(dialer.has_value());
    auto alive = std::make_shared<int>(0);
    // Has to be taken before the shared pointer is moved away.
    frame = alive;
    std::atomic<bool> started{false};
    asio::co_spawn(io, connect_forever(std::move(*dialer), silent.local_endpoint(), std::move(alive), &started),
                   asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Runs in short slices, because the connect never completes and a plain run would not
      // return.
      io.run_for(50ms);
      if (started) break;
    }
    ASSERT_TRUE(started.load());
    io.run_for(100ms);  // the connect reaches the endpoint and sends its first packet
  }
  EXPECT_TRUE(frame.expired());
}

// ---- strays on the socket ----------------------------------------------------

std::vector<Bytes> stray_datagrams() {
  // Built anew on each call, so every round sends different random bytes along with the fixed
  // datagrams.
  std::vector<Bytes> strays;
  strays.push_back({kPunchByte});
  // A well-formed bind reply that nobody has asked for.
  Bytes reply{kRelayBindReply};
  for (char c : std::string("203.0.113.7:40001")) reply.push_back(static_cast<std::uint8_t>(c));
  strays.push_back(reply);
  Bytes echo{4};
  for (char c : std::string("nivor-relay-probe")) echo.push_back(static_cast<std::uint8_t>(c));
  // Pads the 1 + 17 = 18 bytes so far with eight sevens.
  echo.resize(26, 7);
  strays.push_back(echo);
  // The sizes run from a single byte to more than the 1,452 bytes that a packet grows to on this
  // path.
  for (std::size_t size : {1u, 5u, 21u, 100u, 1200u, 1500u}) {
    Bytes junk(size);
    system_random().fill(junk);
    strays.push_back(junk);
  }
  // Looks like a client's first packet; its protection does not hold.
  Bytes initial(1200);
  // The random fill comes first, since it would otherwise overwrite the header bytes set below.
  system_random().fill(initial);
  initial[0] = 0xc3;
  // Four bytes give QUIC version 1. A length of 8 at index 5 puts the destination connection ID at
  // 6 to 13, which is why the next length stands at index 14.
  initial[1] = 0;
  initial[2] = 0;
  initial[3] = 0;
  initial[4] = 1;
  initial[5] = 8;
  initial[14] = 8;
  strays.push_back(initial);
  return strays;
}

asio::awaitable<void> strays_do_not_disturb(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  auto dialer_address = pair->dialer_endpoint->local_addr();
  auto acceptor_address = pair->acceptor_endpoint->local_addr();
  CO_REQUIRE(dialer_address && acceptor_address);

  // Strays come from an address that neither endpoint has a connection with.
  UdpSocket stranger(executor, loopback());
  for (int round = 0; round < 3; ++round) {
    for (const auto& stray : stray_datagrams()) {
      stranger.send_to(asio::buffer(stray), *dialer_address);
      stranger.send_to(asio::buffer(stray), *acceptor_address);
    }
    // Punching toward a live peer is harmless too.
    EXPECT_TRUE(pair->dialer_endpoint->punch(*acceptor_address).has_value());
    EXPECT_TRUE(pair->acceptor_endpoint->punch(*dialer_address).has_value());
  }
  // Gives both endpoints time to read what was sent before the connection is put to use.
  auto pausing = sleep_for(100ms);
  co_await std::move(pausing);

  auto echoing = echo(*pair->dialer, *pair->acceptor);
  bool echoed = co_await std::move(echoing);
  EXPECT_TRUE(echoed);
  // Goes the other way from the stream above, so each side has to send something of its own.
  auto delivering = deliver(*pair->acceptor, *pair->dialer, to_bytes("still here"));
  bool delivered = co_await std::move(delivering);
  EXPECT_TRUE(delivered);
  // No stray became a connection.
  auto accepting = within(300ms, pair->acceptor_endpoint->accept());
  auto accepted = co_await std::move(accepting);
  EXPECT_FALSE(accepted.has_value());
}

TEST_F(QuicPathTest, PunchBytesAndStrayDatagramsDoNotDisturbALiveConnection) { run(strays_do_not_disturb); }

// ---- datagrams -----------------------------------------------------------------

asio::awaitable<void> datagram_limits(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  // Lets the limits come to rest first, so that the value read below still holds when the sizes
  // derived from it are sent.
  auto settling = settle_datagram_limits(*pair);
  co_await std::move(settling);
  auto& from = *pair->dialer;
  const std::size_t max = from.max_unreliable_size();
  // Path MTU discovery has raised the first 1,200-byte packets to 1,452.
  EXPECT_GT(max, 1200u);
  EXPECT_LT(max, kQuicDatagramRefusedFrom);

  struct Case {
    std::size_t size;
    bool sends;
  };
  // Between the path's limit and kQuicDatagramRefusedFrom a send reports success, but the datagram
  // is dropped and counted. From that size on the send is an error.
  const Case cases[] = {{max + 1, true}, {kQuicDatagramRefusedFrom - 1, true}, {kQuicDatagramRefusedFrom, false},
                        {1500, false}};
  std::uint64_t dropped = 0;
  for (const auto& c : cases) {
    Bytes datagram(c.size, 0x5a);
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    EXPECT_EQ(sent.has_value(), c.sends) << c.size << " bytes";
    if (c.sends) {
      ++dropped;
    } else if (!sent) {
      EXPECT_EQ(sent.error().kind(), IoErrorKind::other);
    }
  }
  // Two of the four sends count. The refused ones failed before they could become drops.
  EXPECT_EQ(from.datagram_stats().oversize_dropped, dropped);
  EXPECT_EQ(from.unreliable_backlog(), 0u) << "a dropped datagram was queued";
  // A datagram of exactly the limit gets through, so the limit itself is a usable size.
  auto delivering = deliver(from, *pair->acceptor, pattern(max, 1));
  bool delivered = co_await std::move(delivering);
  EXPECT_TRUE(delivered);
  // Nothing oversized arrived before it.
  auto receiving = within(200ms, pair->acceptor->recv_unreliable());
  auto extra = co_await std::move(receiving);
  // Compares sizes and not mere presence, because deliver may have sent its datagram more than
  // once and a second copy could still arrive.
  EXPECT_FALSE(extra.has_value() && extra->has_value() && (*extra)->size() > max);
}

TEST_F(QuicPathTest, DatagramsOverThePathLimitAreDroppedBelow1453AndRefusedFrom1453) { run(datagram_limits); }

asio::awaitable<void> backlog_is_bounded(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  auto& from = *pair->dialer;
  EXPECT_EQ(from.unreliable_backlog(), 0u);
  // The largest datagrams that fit fill the buffer in the fewest sends.
  Bytes datagram = pattern(from.max_unreliable_size(), 2);
  std::size_t peak = 0;
  // Twice the send buffer, without yielding: the oldest give way.
  for (std::size_t sent_bytes = 0; sent_bytes < 2 * kQuicDatagramSendBuffer; sent_bytes += datagram.size()) {
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    CO_REQUIRE(sent.has_value());
    peak = std::max(peak, from.unreliable_backlog());
    // Checked after every send, so the bound has to hold while the queue is full and not just once
    // it has drained.
    EXPECT_LE(from.unreliable_backlog(), kQuicDatagramSendBuffer);
  }
  // Shows that the queue did fill up; without this the bound above could hold simply because
  // nothing was ever waiting.
  EXPECT_GT(peak, kQuicDatagramSendBuffer / 2);
  EXPECT_GT(from.datagram_stats().send_overflow_dropped, 0u);
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  // Each sleep hands the thread back to the io_context, which needs it to send what is queued.
  while (from.unreliable_backlog() > 0 && std::chrono::steady_clock::now() < deadline) {
    auto sleeping = sleep_for(10ms);
    co_await std::move(sleeping);
  }
  EXPECT_EQ(from.unreliable_backlog(), 0u);
}

TEST_F(QuicPathTest, BacklogNeverExceedsTheSendBufferAndTheOldestAreDropped) { run(backlog_is_bounded); }

asio::awaitable<void> peer_without_datagrams(asio::any_io_executor executor) {
  QuicOptions no_datagrams;
  // Only the acceptor turns datagrams off, yet both sides must report a limit of 0, the dialer
  // included.
  no_datagrams.datagrams = false;
  auto connecting = direct_bounded(executor, {}, no_datagrams);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  for (const auto* side : {pair->dialer.get(), pair->acceptor.get()}) {
    EXPECT_EQ(side->max_unreliable_size(), 0u);
    Bytes datagram = to_bytes("x");
    auto sending = side->send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    // The send has to fail openly. Reported as a quiet drop, it would leave the caller unaware
    // that no datagram can ever arrive.
    CO_REQUIRE(!sent);
    EXPECT_EQ(sent.error().kind(), IoErrorKind::other);
  }
  auto echoing = echo(*pair->dialer, *pair->acceptor);
  bool echoed = co_await std::move(echoing);
  EXPECT_TRUE(echoed) << "streams need no datagrams";
}

TEST_F(QuicPathTest, WithoutDatagramsOnEitherSideTheLimitIsZeroAndSendsFail) { run(peer_without_datagrams); }

// ---- ending --------------------------------------------------------------------

asio::awaitable<void> dead_peer_fails_everything(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  auto& survivor = *pair->dialer;
  // Opened while the peer still lives, so that writing and reading on an existing stream can be
  // tried after the close.
  auto opening = survivor.open_reliable();
  auto opened = co_await std::move(opening);
  CO_REQUIRE(opened.has_value());
  auto stream = std::move(*opened);
  // Dropping the peer's connection is what closes it; the peer's endpoint stays in the pair.
  pair->acceptor.reset();

  // Comes first because it waits until the close has arrived. The calls after it find the
  // connection already closed and need no time limit.
  auto receiving = within(kStepTimeout, survivor.recv_unreliable());
  auto received = co_await std::move(receiving);
  CO_REQUIRE(received.has_value());
  CO_REQUIRE(!received->has_value());
  EXPECT_EQ(received->error().kind(), IoErrorKind::other);
  EXPECT_EQ(received->error().text(), "the peer closed the connection");

  // A sender that sizes its datagrams by the path's limit learns the close
  // reason, not that nothing fits.
  Bytes datagram(survivor.max_unreliable_size(), 'x');
  // The limit has to survive the close. An empty datagram here would make the checks below say
  // nothing about a sender with real data.
  CO_REQUIRE(!datagram.empty());
  auto sending = survivor.send_unreliable(datagram);
  auto sent = co_await std::move(sending);
  EXPECT_FALSE(sent.has_value());
  auto opening_again = survivor.open_reliable();
  auto reopened = co_await std::move(opening_again);
  EXPECT_FALSE(reopened.has_value());
  auto accepting = survivor.accept_reliable();
  auto accepted = co_await std::move(accepting);
  EXPECT_FALSE(accepted.has_value());
  auto writing = stream->write(datagram);
  auto wrote = co_await std::move(writing);
  EXPECT_FALSE(wrote.has_value());
  std::uint8_t byte = 0;
  auto reading = stream->read(MutableByteView(&byte, 1));
  auto read = co_await std::move(reading);
  EXPECT_FALSE(read.has_value());
  // Asking a result that holds a value for its error is undefined, so an operation that wrongly
  // succeeded gives a null pointer and is skipped; its own check has already reported it. The
  // read's error is not in this list, so for it only the failure is checked.
  for (const IoError* error : {sent ? nullptr : &sent.error(), reopened ? nullptr : &reopened.error(),
                               accepted ? nullptr : &accepted.error(), wrote ? nullptr : &wrote.error()}) {
    if (error == nullptr) continue;
    EXPECT_EQ(error->kind(), IoErrorKind::other);
    EXPECT_EQ(error->text(), "the peer closed the connection");
  }
}

TEST_F(QuicPathTest, AfterThePeerClosesEveryOperationFailsWithItsCloseReason) { run(dead_peer_fails_everything); }

// ---- waiting -------------------------------------------------------------------

asio::awaitable<void> cancelled_waits_lose_nothing(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  auto& dialer = *pair->dialer;
  auto& acceptor = *pair->acceptor;

  // The pattern used three times here: a wait is cut short after 50 ms, then the awaited thing is
  // sent, and a new wait must receive it. A cancelled waiter that stayed registered would swallow
  // it.
  auto waiting_datagram = within(50ms, acceptor.recv_unreliable());
  auto no_datagram = co_await std::move(waiting_datagram);
  EXPECT_FALSE(no_datagram.has_value());
  auto delivering = deliver(dialer, acceptor, to_bytes("after a cancelled wait"));
  bool delivered = co_await std::move(delivering);
  EXPECT_TRUE(delivered);

  auto waiting_stream = within(50ms, acceptor.accept_reliable());
  auto no_stream = co_await std::move(waiting_stream);
  EXPECT_FALSE(no_stream.has_value());
  auto opening = dialer.open_reliable();
  auto opened = co_await std::move(opening);
  CO_REQUIRE(opened.has_value());
  auto stream = std::move(*opened);
  Bytes first = to_bytes("first");
  // The bytes make the stream known to the peer, so the accept below has something to find.
  auto writing = write_all(*stream, first);
  auto wrote = co_await std::move(writing);
  CO_REQUIRE(wrote.has_value());
  auto accepting = within(kStepTimeout, acceptor.accept_reliable());
  auto accepted = co_await std::move(accepting);
  CO_REQUIRE(accepted && *accepted);
  auto peer = std::move(**accepted);

  // Reads all of the first message, which leaves the stream empty for the wait that is to be cut
  // short.
  Bytes got(first.size());
  auto reading = within(kStepTimeout, read_exact(*peer, got));
  auto read = co_await std::move(reading);
  CO_REQUIRE(read && *read);
  std::uint8_t byte = 0;
  auto waiting_read = within(50ms, peer->read(MutableByteView(&byte, 1)));
  auto no_byte = co_await std::move(waiting_read);
  EXPECT_FALSE(no_byte.has_value());
  Bytes second = to_bytes("second");
  auto writing_more = write_all(*stream, second);
  auto wrote_more = co_await std::move(writing_more);
  CO_REQUIRE(wrote_more.has_value());
  Bytes rest(second.size());
  // Had the cancelled read taken the first byte of "second", only five would be left for these six
  // places and this read would run out of time.
  auto reading_rest = within(kStepTimeout, read_exact(*peer, rest));
  auto read_rest = co_await std::move(reading_rest);
  CO_REQUIRE(read_rest && *read_rest);
  EXPECT_EQ(rest, second);
}

TEST_F(QuicPathTest, CancelledWaitsLoseNoDatagramStreamOrByte) { run(cancelled_waits_lose_nothing); }

asio::awaitable<void> stream_limit_is_renewed(asio::any_io_executor executor) {
  // With a limit of 100 the loop runs 210 times, one stream after the other. If closing gave
  // nothing back, an open would hang once the limit was used up.
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  // Well past the 100 streams the peer allows at once: each closed stream
  // must make room for another.
  for (std::uint64_t i = 0; i < 2 * kQuicPeerStreamLimit + 10; ++i) {
    auto opening = within(kStepTimeout, pair->dialer->open_reliable());
    auto opened = co_await std::move(opening);
    CO_REQUIRE(opened && *opened);
    auto stream = std::move(**opened);
    // The seed changes with the round, so bytes are compared with those of their own stream.
    Bytes one = pattern(1, static_cast<std::uint32_t>(i));
    auto writing = write_all(*stream, one);
    auto wrote = co_await std::move(writing);
    CO_REQUIRE(wrote.has_value());
    auto shutting = stream->shutdown();
    auto shut = co_await std::move(shutting);
    CO_REQUIRE(shut.has_value());
    auto accepting = within(kStepTimeout, pair->acceptor->accept_reliable());
    auto accepted = co_await std::move(accepting);
    CO_REQUIRE(accepted && *accepted);
    auto peer = std::move(**accepted);
    auto reading = within(kStepTimeout, read_to_end(*peer, 1));
    auto got = co_await std::move(reading);
    CO_REQUIRE(got && *got && **got == one);
    // Ends the acceptor's direction. A stream is closed only when both directions have ended, and
    // only then can it make room for another.
    peer.reset();
    // Waits for the end of a stream that must carry no bytes back, so the dialer has seen the
    // close before the next round.
    auto ending = within(kStepTimeout, read_to_end(*stream, 0));
    auto ended = co_await std::move(ending);
    CO_REQUIRE(ended && *ended);
  }
}

TEST_F(QuicPathTest, StreamLimitIsRenewedAsPeerStreamsClose) { run(stream_limit_is_renewed); }

// ---- segmentation offload --------------------------------------------------------

// Enough full packets that segmented sends and coalesced reads happen.
constexpr std::size_t kOffloadStreamBytes = 2 * 1024 * 1024;
// Six rounds of ten sizes make 60 datagrams in each direction.
constexpr int kOffloadDatagramRounds = 6;

// Owns its share of the stream and its copy of the bytes, since it runs detached and may outlast
// the code that started it. Errors are not reported here; the reader notices them as missing data.
asio::awaitable<void> write_and_shut(std::shared_ptr<channel::ByteStream> stream, Bytes bytes) {
  auto writing = write_all(*stream, bytes);
  co_await std::move(writing);
  auto shutting = stream->shutdown();
  co_await std::move(shutting);
}

// Datagrams of uneven sizes back to back, so that runs of equal packets end
// early and coalesced reads are split at every size; each must arrive whole.
asio::awaitable<void> uneven_datagrams_arrive(const channel::ChannelConnection& from, const channel::ChannelConnection& to) {
  // Takes the smaller limit, so the sizes below suit both directions.
  const std::size_t max = std::min(from.max_unreliable_size(), to.max_unreliable_size());
  // Keeps the fixed size of 600 in the list within the limit.
  CO_REQUIRE(max > 600);
  // A segmented send needs packets of one size, of which only the last may be shorter. Three full
  // ones followed by a single byte end such a run early, and max - 1 after max starts another that
  // is just one byte shorter.
  const std::size_t sizes[] = {max, max, max, 1, max, max - 1, max - 1, 600, max, 40};
  std::vector<Bytes> expected;
  for (int round = 0; round < kOffloadDatagramRounds; ++round) {
    for (std::size_t size : sizes) {
      // The running index is the seed. The search below finds datagrams by content, so two of the
      // same size must not look alike.
      expected.push_back(pattern(size, static_cast<std::uint32_t>(expected.size())));
      auto sending = from.send_unreliable(expected.back());
      auto sent = co_await std::move(sending);
      CO_REQUIRE(sent.has_value());
    }
  }
  // Datagrams may arrive out of order, so each is ticked off by its index, which also catches one
  // that is handed over twice.
  std::vector<bool> seen(expected.size(), false);
  std::size_t arrived = 0;
  while (arrived < expected.size()) {
    auto receiving = within(2000ms, to.recv_unreliable());
    auto got = co_await std::move(receiving);
    // A quiet two seconds ends the loop, and the count after it then reports how many are missing.
    if (!got) break;
    CO_REQUIRE(got->has_value());
    auto match = std::find(expected.begin(), expected.end(), **got);
    // Contents that match nothing mean that a coalesced read was split in the wrong place or that
    // bytes were changed.
    CO_REQUIRE(match != expected.end());
    const auto index = static_cast<std::size_t>(match - expected.begin());
    EXPECT_FALSE(seen[index]) << "datagram " << index << " came twice";
    seen[index] = true;
    ++arrived;
  }
  EXPECT_EQ(arrived, expected.size());
}

QuicOptions offload_options(bool offload) {
  QuicOptions options;
  options.segmentation_offload = offload;
  return options;
}

asio::awaitable<void> offload_either_side(asio::any_io_executor executor) {
  struct Case {
    bool dialer;
    bool acceptor;
  };
  // All four combinations, since a side that segments its sends must also work with one that reads
  // packet by packet, and the reverse.
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offload: dialer " << c.dialer << ", acceptor " << c.acceptor);
    auto connecting = direct_bounded(executor, offload_options(c.dialer), offload_options(c.acceptor));
    auto pair = co_await std::move(connecting);
    CO_REQUIRE(pair.has_value());
    // Full-sized packets are wanted here, so the path limits have to have settled before traffic
    // starts.
    auto settling = settle_datagram_limits(*pair);
    co_await std::move(settling);
    // This kernel takes both where they are asked for.
    EXPECT_EQ(pair->dialer_endpoint->offload().send, c.dialer);
    EXPECT_EQ(pair->dialer_endpoint->offload().receive, c.dialer);
    EXPECT_EQ(pair->acceptor_endpoint->offload().send, c.acceptor);
    EXPECT_EQ(pair->acceptor_endpoint->offload().receive, c.acceptor);

    // A stream each way at once, so both sides send full packets.
    const Bytes data = pattern(kOffloadStreamBytes, 21);
    auto opening = within(kStepTimeout, pair->dialer->open_reliable());
    auto opened = co_await std::move(opening);
    CO_REQUIRE(opened && *opened);
    // Shared, because the detached writer and the reader below use the same stream at the same
    // time.
    std::shared_ptr<channel::ByteStream> stream(std::move(**opened));
    // Runs in the background: flow control may hold back a write of 2 MiB until the peer reads,
    // and that reading starts further down in this coroutine.
    asio::co_spawn(executor, write_and_shut(stream, data), asio::detached);
    auto accepting = within(kStepTimeout, pair->acceptor->accept_reliable());
    auto accepted = co_await std::move(accepting);
    CO_REQUIRE(accepted && *accepted);
    std::shared_ptr<channel::ByteStream> peer(std::move(**accepted));
    asio::co_spawn(executor, write_and_shut(peer, data), asio::detached);
    // The readers take turns, but both writers are already under way, so data flows in both
    // directions.
    for (auto* reader : {&peer, &stream}) {
      auto reading = within(kStepTimeout, read_to_end(**reader, kOffloadStreamBytes));
      auto got = co_await std::move(reading);
      CO_REQUIRE(got && *got);
      EXPECT_TRUE(**got == data) << "the stream's bytes came changed";
    }

    // Reuses the connection after the bulk transfer, one direction at a time.
    auto forward = uneven_datagrams_arrive(*pair->dialer, *pair->acceptor);
    co_await std::move(forward);
    auto backward = uneven_datagrams_arrive(*pair->acceptor, *pair->dialer);
    co_await std::move(backward);
  }
}

TEST_F(QuicPathTest, WithOrWithoutSegmentationOffloadOnEitherSideStreamsAndDatagramsArriveIntact) {
  run(offload_either_side);
}

// A waiting read takes bytes straight from the packets, the rest is kept for
// the next read: reads shorter than a packet, or ending inside one, must see
// every byte once and in order.
asio::awaitable<void> uneven_reads_see_every_byte(asio::any_io_executor executor) {
  auto connecting = direct_bounded(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  constexpr std::size_t kBytes = 512 * 1024;
  const Bytes data = pattern(kBytes, 33);
  auto opening = within(kStepTimeout, pair->dialer->open_reliable());
  auto opened = co_await std::move(opening);
  CO_REQUIRE(opened && *opened);
  std::shared_ptr<channel::ByteStream> stream(std::move(**opened));
  asio::co_spawn(executor, write_and_shut(stream, data), asio::detached);
  auto accepting = within(kStepTimeout, pair->acceptor->accept_reliable());
  auto accepted = co_await std::move(accepting);
  CO_REQUIRE(accepted && *accepted);
  auto peer = std::move(**accepted);
  // Mixes reads far below a packet's size with some just above it and one that spans many, so that
  // the ends of reads fall at shifting places inside packets.
  const std::size_t sizes[] = {1, 7, 1000, 1500, 3001, 65536};
  Bytes got;
  std::vector<std::uint8_t> buffer(65536);
  for (std::size_t i = 0;; ++i) {
    // The sizes repeat in a cycle of six, and each read sees only that much of the buffer.
    auto reading = within(kStepTimeout, peer->read(MutableByteView(buffer).first(sizes[i % std::size(sizes)])));
    auto read = co_await std::move(reading);
    CO_REQUIRE(read && *read);
    if (**read == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(**read));
    // Stops as soon as there are more bytes than were written, so repeated data cannot keep the
    // loop going.
    CO_REQUIRE(got.size() <= kBytes);
  }
  EXPECT_TRUE(got == data) << "the stream's bytes came changed";
}

TEST_F(QuicPathTest, ReadsOfUnevenSizesSeeEveryByteOnceInOrder) { run(uneven_reads_see_every_byte); }

// ---- threads -------------------------------------------------------------------

constexpr std::size_t kThreadedStreamBytes = 1024 * 1024;

// Sends back each piece before reading the next, so it never holds more than 16 KiB of the stream.
asio::awaitable<void> echo_stream_back(std::shared_ptr<channel::ByteStream> stream) {
  std::vector<std::uint8_t> buffer(16 * 1024);
  for (;;) {
    auto reading = stream->read(buffer);
    auto got = co_await std::move(reading);
    if (!got || *got == 0) break;
    auto writing = write_all(*stream, ByteView(buffer).first(*got));
    auto wrote = co_await std::move(writing);
    if (!wrote) break;
  }
  // Reached after errors as well, so the side reading the echo is not left waiting for an end.
  auto shutting = stream->shutdown();
  co_await std::move(shutting);
}

// The raw pointer is valid because the test keeps the pair until it tears it down. The accept has
// no time limit and ends with an error when the connection does.
asio::awaitable<void> acceptor_echoes(const channel::ChannelConnection* acceptor, int streams) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < streams; ++i) {
    auto accepting = acceptor->accept_reliable();
    auto accepted = co_await std::move(accepting);
    if (!accepted) co_return;
    // One task for each stream, so a slow one does not hold up the others.
    asio::co_spawn(executor, echo_stream_back(std::shared_ptr<channel::ByteStream>(std::move(*accepted))), asio::detached);
  }
}

asio::awaitable<void> write_then_read_back(std::shared_ptr<channel::ByteStream> stream, std::uint32_t seed,
                                           std::atomic<int>* good) {
  // Each stream has its own seed, so bytes that ended up on the wrong stream would not compare
  // equal.
  Bytes data = pattern(kThreadedStreamBytes, seed);
  auto executor = co_await asio::this_coro::executor;
  // Write and read at once, from two tasks.
  asio::co_spawn(executor, write_and_shut(stream, data), asio::detached);
  auto reading = read_to_end(*stream, kThreadedStreamBytes);
  auto got = co_await std::move(reading);
  // Counts only a complete and equal echo. Any failure leaves the count short, which the test sees
  // at its deadline.
  if (got && *got == data) ++*good;
}

asio::awaitable<void> count_datagrams(const channel::ChannelConnection* connection, std::atomic<int>* count) {
  for (;;) {
    auto receiving = connection->recv_unreliable();
    auto got = co_await std::move(receiving);
    // The way out once the connection has ended; nothing else stops this loop.
    if (!got) co_return;
    ++*count;
  }
}

asio::awaitable<void> datagram_chatter(const channel::ChannelConnection* from, const channel::ChannelConnection* to,
                                       std::atomic<int>* received) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, count_datagrams(to, received), asio::detached);
  Bytes datagram = pattern(1000, 9);
  for (int i = 0; i < 2000; ++i) {
    // The result is ignored since loss is allowed here. The two queries after it are made only to
    // have them run while other threads work on the same connection.
    auto sending = from->send_unreliable(datagram);
    co_await std::move(sending);
    (void)from->unreliable_backlog();
    (void)from->max_unreliable_size();
    // Pauses 40 times in 2,000 sends, so that the queue can drain and some datagrams get through.
    if (i % 50 == 0) {
      auto sleeping = sleep_for(1ms);
      co_await std::move(sleeping);
    }
  }
}

constexpr int kThreadedStreams = 4;

asio::awaitable<void> connect_into(std::optional<QuicPair>* out) {
  auto executor = co_await asio::this_coro::executor;
  auto connecting = direct_bounded(executor);
  auto connected = co_await std::move(connecting);
  // Left empty on failure, which the test then checks.
  if (connected) *out = std::move(*connected);
}

// Starts the accepting side and the datagram traffic before the streams, so that everything
// overlaps. If an open fails, fewer echoes are counted and the test fails on that.
asio::awaitable<void> start_traffic(QuicPair* pair, std::atomic<int>* good, std::atomic<int>* received) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, acceptor_echoes(pair->acceptor.get(), kThreadedStreams), asio::detached);
  asio::co_spawn(executor, datagram_chatter(pair->dialer.get(), pair->acceptor.get(), received), asio::detached);
  for (int i = 0; i < kThreadedStreams; ++i) {
    auto opening = pair->dialer->open_reliable();
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    asio::co_spawn(executor, write_then_read_back(std::shared_ptr<channel::ByteStream>(std::move(*opened)), i, good),
                   asio::detached);
  }
}

// Destroys the pair from a coroutine, so that the teardown runs inside the io_context.
asio::awaitable<void> drop_pair(std::optional<QuicPair>* pair) {
  pair->reset();
  co_return;
}

TEST(QuicThreads, StreamsAndDatagramsFromSeveralThreadsAtOnce) {
  asio::io_context io;
  std::optional<QuicPair> pair;
  // Connects before the extra threads exist, so that only the traffic is concurrent.
  conformance::run_io(io, std::bind(connect_into, &pair), conformance::kTestTimeout, false);
  ASSERT_TRUE(pair.has_value());

  std::atomic<int> good{0};
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  // An io_context whose run has ended stays stopped, and the threads below would return from it at
  // once without this.
  io.restart();
  asio::co_spawn(io, start_traffic(&*pair, &good, &received), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&io, &done] {
      // Each thread runs the context in slices of 20 ms and so sees the done flag soon after it is
      // set. The deadline ends the threads even if it never is.
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!done && std::chrono::steady_clock::now() < deadline) io.run_for(20ms);
    });
  }
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits for the streams alone. Datagrams have no target count, so later just one has to have
  // arrived.
  while (good < kThreadedStreams && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  done = true;
  // All threads must be gone before the pair is dropped, since their tasks hold raw pointers into
  // it.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreadedStreams);
  EXPECT_GT(received.load(), 0);

  // Tear down on one thread again; the tasks still waiting end with the pair.
  conformance::run_io(io, std::bind(drop_pair, &pair));
}

}  // namespace
}  // namespace nivor::transport::testing
