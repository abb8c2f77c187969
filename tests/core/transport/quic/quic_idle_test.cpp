#include <gtest/gtest.h>

#include "../conformance/channel_conformance.h"
#include "quic_test_support.h"

namespace nivor::transport::testing {
namespace {

using namespace std::chrono_literals;
using conformance::kStepTimeout;
using conformance::sleep_for;
using conformance::within;

// The product's 15 s idle time-out and 5 s keep-alive, scaled down.
QuicOptions short_timers() {
  QuicOptions options;
  options.idle_timeout = 1000ms;
  options.keep_alive_interval = 300ms;
  return options;
}

asio::awaitable<channel::IoResult<QuicPair>> relay_pair(asio::any_io_executor executor) {
  auto connecting = within(kStepTimeout, connect_via_relay(executor, short_timers()));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(IoError(IoErrorKind::timed_out, "connecting hung"));
  co_return std::move(*connected);
}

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
  for (const auto* side : {pair->dialer.get(), pair->acceptor.get()}) {
    auto receiving = within(kStepTimeout, side->recv_unreliable());
    auto got = co_await std::move(receiving);
    CO_REQUIRE(got.has_value());
    CO_REQUIRE(!got->has_value());
    EXPECT_EQ(got->error().kind(), IoErrorKind::other);
    EXPECT_EQ(got->error().text(), "the connection timed out");
    auto opening = side->open_reliable();
    auto opened = co_await std::move(opening);
    EXPECT_FALSE(opened.has_value());
  }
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

}  // namespace
}  // namespace nivor::transport::testing
