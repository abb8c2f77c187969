/*
 * Tests how QUIC connections live and die by their idle time-out, using real timers shortened so
 * that each case takes seconds. Two cases connect a pair through a relay: one leaves the
 * connection quiet and then sends a datagram across, the other drops all traffic and expects both
 * ends to report the time-out. The third connects two endpoints directly, blocks the thread that
 * serves one of them, and measures how soon that side ends once it runs again. The fixture runs
 * each coroutine on its own io_context, and only the third case needs a second context and thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "../conformance/channel_conformance.h"
#include "nivor/test_services/io_thread.h"
#include "quic_test_support.h"

namespace nivor::transport::testing {
namespace {

using namespace std::chrono_literals;
using conformance::kStepTimeout;
using conformance::sleep_for;
using conformance::within;

// The product's 15 s idle time-out and 5 s keep-alive, scaled down.
QuicOptions short_timers() {
  // The interval fits three times into the time-out (300, 600 and 900 ms, all below 1000), so one
  // lost keep-alive need not end a quiet connection.
  QuicOptions options;
  options.idle_timeout = 1000ms;
  options.keep_alive_interval = 300ms;
  return options;
}

// Folds two layers of failure into one result: an empty outer value means the wait ran out and
// becomes a timed_out error, while a connect error passes through unchanged.
asio::awaitable<channel::IoResult<QuicPair>> relay_pair(asio::any_io_executor executor) {
  auto connecting = within(kStepTimeout, connect_via_relay(executor, short_timers()));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(IoError(IoErrorKind::timed_out, "connecting hung"));
  co_return std::move(*connected);
}

// Datagrams may be lost, so a missing or different one costs an attempt, up to five waits of 500
// ms. A failed send returns false at once.
asio::awaitable<bool> datagram_gets_through(const channel::ChannelConnection& from, const channel::ChannelConnection& to) {
  Bytes datagram = to_bytes("are you there");
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto sending = from.send_unreliable(datagram);
    auto sent = co_await std::move(sending);
    if (!sent) co_return false;
    auto receiving = within(500ms, to.recv_unreliable());
    auto got = co_await std::move(receiving);
    if (got && *got && **got == datagram) co_return true;
  }
  co_return false;
}

asio::awaitable<void> keep_alive_holds_a_quiet_connection(asio::any_io_executor executor) {
  auto connecting = relay_pair(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  // Three idle time-outs with nothing to say.
  auto resting = sleep_for(3000ms);
  co_await std::move(resting);
  auto checking = datagram_gets_through(*pair->dialer, *pair->acceptor);
  bool alive = co_await std::move(checking);
  EXPECT_TRUE(alive);
}

asio::awaitable<void> silent_path_ends_both_sides(asio::any_io_executor executor) {
  auto connecting = relay_pair(executor);
  auto pair = co_await std::move(connecting);
  CO_REQUIRE(pair.has_value());
  // The network goes: keep-alives are lost both ways.
  test_services::knobs(*pair->relay).set_loss(1.0);
  // The ends are checked in turn, so the second may already have timed out before its receive
  // starts; the error must still be reported then.
  for (const auto* side : {pair->dialer.get(), pair->acceptor.get()}) {
    auto receiving = within(kStepTimeout, side->recv_unreliable());
    auto got = co_await std::move(receiving);
    // The outer value shows that the receive finished within the step limit, the inner one that it
    // finished with an error and not a datagram.
    CO_REQUIRE(got.has_value());
    CO_REQUIRE(!got->has_value());
    EXPECT_EQ(got->error().kind(), IoErrorKind::other);
    EXPECT_EQ(got->error().text(), "the connection timed out");
    auto opening = side->open_reliable();
    auto opened = co_await std::move(opening);
    EXPECT_FALSE(opened.has_value());
  }
}

// One side stands still (a stopped process) for longer than the idle
// time-out while the other keeps talking for a while and then gives up. The
// packets that waited in the still side's socket must not revive its
// connection when it runs again: it ends at once.
asio::awaitable<void> standing_still_past_the_idle_time_out(asio::any_io_executor executor, asio::io_context* still_io) {
  using namespace asio::experimental::awaitable_operators;
  QuicOptions timers;
  timers.idle_timeout = 2000ms;
  timers.keep_alive_interval = 500ms;
  auto acceptor_endpoint = QuicEndpoint::bind(executor, loopback(), timers);
  CO_REQUIRE(acceptor_endpoint.has_value());
  // This endpoint gets its own context so that blocking its thread leaves the other side running.
  auto still_endpoint = QuicEndpoint::bind(still_io->get_executor(), loopback(), timers);
  CO_REQUIRE(still_endpoint.has_value());
  auto target = (*acceptor_endpoint)->local_addr();
  CO_REQUIRE(target.has_value());
  // Accept and connect must run together, since each needs the other to finish the handshake.
  auto shaking = within(kStepTimeout, (*acceptor_endpoint)->accept() && (*still_endpoint)->connect(*target));
  auto shaken = co_await std::move(shaking);
  CO_REQUIRE(shaken.has_value());
  auto& [accepted, connected] = *shaken;
  CO_REQUIRE(accepted.has_value() && connected.has_value());
  QuicConnectionPtr talker = std::move(*accepted);
  QuicConnectionPtr still = std::move(*connected);

  // Shared ownership keeps the promise alive for the posted handler even if a failed CO_REQUIRE
  // ends this coroutine early.
  auto resumed = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  auto resumed_at = resumed->get_future();
  // Sleeping inside a handler holds up the context's thread for 4000 ms, twice the idle time-out,
  // so the talker's 2000 ms can run out first.
  asio::post(*still_io, [resumed, still_for = 2 * timers.idle_timeout] {
    std::this_thread::sleep_for(still_for);
    resumed->set_value(std::chrono::steady_clock::now());
  });

  // The talking side hears nothing, ends, and goes away like a viewer that left.
  auto hearing = within(kStepTimeout, talker->recv_unreliable());
  auto heard = co_await std::move(hearing);
  CO_REQUIRE(heard.has_value() && !heard->has_value());
  talker.reset();
  acceptor_endpoint->reset();

  auto waiting = within(kStepTimeout, still->recv_unreliable());
  auto ended = co_await std::move(waiting);
  const auto ended_at = std::chrono::steady_clock::now();
  CO_REQUIRE(ended.has_value() && !ended->has_value());
  EXPECT_EQ(ended->error().text(), "the connection timed out");
  // Proves the still side ended only after it resumed, and that get() below won't block.
  CO_REQUIRE(resumed_at.wait_for(0s) == std::future_status::ready);
  // Had the waiting packets counted, another whole idle time-out would pass.
  EXPECT_LT(ended_at - resumed_at.get(), timers.idle_timeout);
}

class QuicIdleTest : public ::testing::Test {
 protected:
  void run(asio::awaitable<void> (*body)(asio::any_io_executor)) {
    conformance::run_io(io_, std::bind(body, io_.get_executor()));
  }
  asio::io_context io_;
};

TEST_F(QuicIdleTest, KeepAliveHoldsAQuietConnectionOpen) { run(keep_alive_holds_a_quiet_connection); }

TEST_F(QuicIdleTest, ConnectionEndsWhenNothingArrivesForTheIdleTimeOut) { run(silent_path_ends_both_sides); }

TEST_F(QuicIdleTest, ASideThatStoodStillPastTheIdleTimeOutEndsWhenItRunsAgain) {
  // Declared before the thread so that it is destroyed after it.
  asio::io_context still_io;
  test_services::IoThread still_thread(still_io);
  conformance::run_io(io_, [&] { return standing_still_past_the_idle_time_out(io_.get_executor(), &still_io); });
}

}  // namespace
}  // namespace nivor::transport::testing
