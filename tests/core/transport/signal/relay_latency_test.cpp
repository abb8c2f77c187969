/*
 * Checks how relay latency is measured, cached and reported, using loopback echoes in place of
 * relays. The first tests call the arithmetic, key and cache functions directly. The next ones run
 * measured() or over_udp() against UdpEcho and WssEcho and compare probe counts, which tell a new
 * measurement from a reused result. The last ones connect a Signal to a local rendezvous service
 * that lists relays and read the reports the service received. Each test drives its own io_context
 * through run(), and coroutines borrow services and echoes from the test body, which must outlive
 * them.
 */
#include "nivor/transport/relay_latency.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "nivor/local_services/rendezvous.h"
#include "nivor/transport/signal.h"
#include "probe_echo.h"
#include "support.h"

namespace nivor::transport::relay_latency {
namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
using namespace std::chrono_literals;
using local_services::RendezvousConfig;
using local_services::RendezvousService;
using testing::eventually;
using testing::run;
using testing::sleep_for;
using testing::test_ca;
using testing::UdpEcho;
using testing::WssEcho;

Relay relay(std::string id, std::string udp, std::string wss) {
  Relay r;
  r.relay_id = std::move(id);
  r.region = "eu";
  r.udp_address = std::move(udp);
  r.wss_url = std::move(wss);
  return r;
}

// A loopback port nothing listens on, for UDP and TCP alike.
std::uint16_t closed_port(asio::io_context& io) {
  asio::ip::udp::socket udp(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = udp.local_endpoint().port();
  return port;
}

TEST(RelayLatencyTest, RoundTripsInWholeMilliseconds) {
  // Fractions are dropped, then the result is raised to at least 1: 400 us would be 0 and becomes
  // 1, while 1999 us stays 1.
  EXPECT_EQ(round_trip_ms(400us), 1u);
  EXPECT_EQ(round_trip_ms(0ns), 1u);
  EXPECT_EQ(round_trip_ms(1999us), 1u);
  EXPECT_EQ(round_trip_ms(2s + 5ms), 2005u);
  // Sixty days are 5,184,000,000 ms, more than 32 bits hold, so the result stops at the largest
  // value instead of wrapping.
  EXPECT_EQ(round_trip_ms(std::chrono::hours(24 * 60)), 4'294'967'295u);
  // The echo of the third probe 250 ms after the start: 50 ms.
  EXPECT_EQ(udp_sample(250ms, 2), 50ms);
  // Probe index 2 leaves 200 ms after the start, so an echo at 150 ms would give -50 ms; the
  // sample is held at zero.
  EXPECT_EQ(udp_sample(150ms, 2), 0ns);
  EXPECT_EQ(udp_sample(7ms, 0), 7ms);
}

TEST(RelayLatencyTest, TheKeyLeavesTheRegionOut) {
  Relay a = relay("r1", "relay.example:3478", "wss://relay.example/ws");
  Relay b = a;
  b.region = "us";
  EXPECT_EQ(key_of(a), "r1 relay.example:3478 wss://relay.example/ws");
  EXPECT_EQ(key_of(a), key_of(b));
}

TEST(RelayLatencyTest, NoncesDiffer) { EXPECT_NE(new_nonce(), new_nonce()); }

asio::awaitable<std::optional<std::uint32_t>> measured_with(Relay r, Options options) {
  auto op = measured(std::move(r), std::move(options));
  co_return co_await std::move(op);
}

TEST(RelayLatencyTest, UdpEchoesGiveTheRoundTrip) {
  asio::io_context io;
  UdpEcho echo(io);
  Options options;
  // A cache of its own means no earlier result can stand in for the probes counted below.
  options.cache = std::make_shared<LatencyCache>();
  auto ms = run(io, measured_with(relay("udp", echo.address(), "wss://localhost:1/relay"), options));
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 1u);
  EXPECT_LT(*ms, 1000u);  // within the UDP window
  EXPECT_EQ(echo.probes(), 3);
}

TEST(RelayLatencyTest, UdpOverIpv6BindsTheV6Socket) {
  asio::io_context io;
  // The optional delays construction into the try block, so a machine that cannot bind ::1 skips
  // the test instead of failing it.
  std::optional<UdpEcho> echo;
  try {
    echo.emplace(io, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto round_trip = run(io, over_udp(relay("v6", echo->address(), "")));
  ASSERT_TRUE(round_trip.has_value());
  EXPECT_EQ(echo->probes(), 3);
}

TEST(RelayLatencyTest, FallsBackToTheWebSocketWhenUdpIsSilent) {
  asio::io_context io;
  UdpEcho silent(io);
  silent.set_answering(false);
  WssEcho wss(io);
  Options options;
  options.cache = std::make_shared<LatencyCache>();
  // The WebSocket echo uses a certificate from the test CA, so the fallback's TLS handshake needs
  // that CA added.
  options.extra_ca_pem = test_ca().ca_cert_pem;
  // The WebSocket echo sends a text message and a wrong echo before the right one.
  auto ms = run(io, measured_with(relay("fallback", silent.address(), wss.url()), options));
  ASSERT_TRUE(ms.has_value());
  EXPECT_EQ(silent.probes(), 3);
  // One probe is enough: the text message and the wrong echo are passed over without a second
  // probe being sent.
  EXPECT_EQ(wss.probes(), 1);

  // Nothing anywhere: no result and nothing kept.
  const std::string nowhere = "127.0.0.1:" + std::to_string(closed_port(io));
  auto none = run(io, measured_with(relay("none", nowhere, "wss://localhost:" + std::to_string(closed_port(io))), options));
  EXPECT_FALSE(none.has_value());
}

// Follows one cached result across its age limit. The echo is muted after the first measurement,
// so a later value can only come from the cache, and the probe count shows whether the network was
// tried.
asio::awaitable<void> cache_ages(std::shared_ptr<FakeClock> clock, UdpEcho& echo) {
  Options options;
  options.cache = std::make_shared<LatencyCache>();
  options.clock = clock;
  Relay r = relay("cached", echo.address(), "wss://localhost:1/relay");

  auto first_op = measured(r, options);
  std::optional<std::uint32_t> first = co_await std::move(first_op);
  CO_REQUIRE(first.has_value());
  EXPECT_EQ(echo.probes(), 3);

  clock->advance(599s);
  echo.set_answering(false);
  auto kept_op = measured(r, options);
  std::optional<std::uint32_t> kept_ms = co_await std::move(kept_op);
  EXPECT_EQ(kept_ms, first);
  EXPECT_EQ(echo.probes(), 3);  // no probe

  // Reuse did not refresh the instant: one more second makes it 600 s old.
  clock->advance(1s);
  // At 599 + 1 = 600 s the entry no longer counts. Three more probes go out, 3 + 3 = 6, the muted
  // echo stays silent and the WebSocket URL gives nothing, so there is no result.
  auto stale_op = measured(r, options);
  std::optional<std::uint32_t> stale = co_await std::move(stale_op);
  EXPECT_FALSE(stale.has_value());
  EXPECT_EQ(echo.probes(), 6);
}

TEST(RelayLatencyTest, CacheReusedAt599SecondsNotAt600) {
  asio::io_context io;
  UdpEcho echo(io);
  run(io, cache_ages(std::make_shared<FakeClock>(), echo));
}

TEST(RelayLatencyTest, CacheAgesInWholeSeconds) {
  LatencyCache cache;
  const Clock::time_point t0{};
  cache.put("k", t0 + 1h, 7);
  // An age of 599.999 s counts as 599 whole seconds and is still fresh; the entry expires at
  // exactly 600 s.
  EXPECT_EQ(cache.fresh("k", t0 + 1h + 599s + 999ms), 7u);
  EXPECT_EQ(cache.fresh("k", t0 + 1h + 600s), std::nullopt);
  EXPECT_EQ(cache.fresh("other", t0 + 1h), std::nullopt);
}

// ---- Reports through a connection ------------------------------------------

std::vector<pr::RelayLatency> reports(const RendezvousService& service) {
  std::vector<pr::RelayLatency> out;
  for (const auto& r : service.received()) {
    if (auto* latency = std::get_if<pr::RelayLatency>(&r.envelope.body)) {
      // Reports carry request id 0, and the check runs on each call, including the repeated calls
      // made while polling.
      EXPECT_EQ(r.envelope.request_id, 0u);
      out.push_back(*latency);
    }
  }
  return out;
}

// Holds one Signal open while its reports arrive; it is destroyed when the coroutine ends. The
// count covers everything the service has received so far, so a second connection must pass the
// running total.
asio::awaitable<void> connect_and_wait(RendezvousService& service, std::size_t expected_reports) {
  SignalOptions options;
  options.extra_ca_pem = test_ca().ca_cert_pem;
  AppIdentity identity;
  auto op = Signal::connect(service.url(), identity, options);
  FlowResult<Signal> signal = co_await std::move(op);
  CO_REQUIRE(signal.has_value());
  if (expected_reports == 0) {
    // The absence of a report cannot be polled for, so this waits a fixed time in which a wrong
    // one could arrive.
    auto settle = sleep_for(300ms);
    co_await std::move(settle);
    co_return;
  }
  auto all = eventually([&] { return reports(service).size() == expected_reports; });
  const bool arrived = co_await std::move(all);
  EXPECT_TRUE(arrived);
}

TEST(RelayLatencyTest, TwoRelaysAreMeasuredAndReported) {
  asio::io_context io;
  UdpEcho a(io), b(io);
  RendezvousConfig config;
  config.relays = {relay("two-a", a.address(), "wss://localhost:1/relay"),
                   relay("two-b", b.address(), "wss://localhost:1/relay")};
  RendezvousService service(io.get_executor(), test_ca(), config);
  run(io, connect_and_wait(service, 2));
  EXPECT_EQ(a.probes(), 3);
  EXPECT_EQ(b.probes(), 3);
  std::vector<std::string> ids;
  for (const auto& r : reports(service)) {
    ids.push_back(r.relay_id);
    EXPECT_GE(r.round_trip_ms, 1u);
  }
  // The two measurements may finish in either order, so the ids are sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"two-a", "two-b"}));

  // A second connection soon after reports the kept results without probing.
  run(io, connect_and_wait(service, 4));
  EXPECT_EQ(a.probes(), 3);
  EXPECT_EQ(b.probes(), 3);
}

TEST(RelayLatencyTest, OneRelayIsNotMeasured) {
  asio::io_context io;
  UdpEcho a(io);
  RendezvousConfig config;
  config.relays = {relay("one", a.address(), "wss://localhost:1/relay")};
  RendezvousService service(io.get_executor(), test_ca(), config);
  run(io, connect_and_wait(service, 0));
  EXPECT_EQ(a.probes(), 0);
  EXPECT_TRUE(reports(service).empty());
}

}  // namespace
}  // namespace nivor::transport::relay_latency
