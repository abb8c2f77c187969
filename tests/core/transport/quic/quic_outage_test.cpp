// A path that goes black and comes back within the idle time-out carries the
// connection on: with the product's timers, traffic that flows both ways like
// a share's (a datagram every 20 ms, a stream message every 250 ms) flows
// again soon after the path returns, however long the outage was.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "../conformance/channel_conformance.h"
#include "nivor/sync/task_set.h"
#include "nivor/test_services/co_require.h"
#include "quic_test_support.h"

namespace nivor::transport::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using conformance::sleep_for;
using conformance::within;

constexpr auto kDatagramEvery = 20ms;
constexpr auto kMessageEvery = 250ms;
constexpr std::size_t kMessageSize = 64;

// What one side heard, and whether its connection ended.
struct Heard {
  std::optional<Clock::time_point> last_datagram;
  std::optional<Clock::time_point> last_message;
  bool ended = false;
};

struct Traffic {
  bool stop = false;
  Heard at_dialer;
  Heard at_acceptor;
};

asio::awaitable<void> send_datagrams(std::shared_ptr<Traffic> traffic, std::shared_ptr<QuicConnection> from) {
  const Bytes datagram = conformance::pattern(1000, 7);
  while (!traffic->stop) {
    auto sending = from->send_unreliable(datagram);
    if (!co_await std::move(sending)) co_return;
    auto resting = sleep_for(kDatagramEvery);
    co_await std::move(resting);
  }
}

asio::awaitable<void> hear_datagrams(std::shared_ptr<Traffic> traffic, std::shared_ptr<QuicConnection> at, Heard* heard) {
  while (!traffic->stop) {
    auto receiving = at->recv_unreliable();
    auto got = co_await std::move(receiving);
    if (!got) {
      heard->ended = true;
      co_return;
    }
    heard->last_datagram = Clock::now();
  }
}

asio::awaitable<void> send_messages(std::shared_ptr<Traffic> traffic, std::shared_ptr<channel::ByteStream> stream) {
  const Bytes message = conformance::pattern(kMessageSize, 9);
  while (!traffic->stop) {
    auto writing = stream->write(message);
    if (!co_await std::move(writing)) co_return;
    auto resting = sleep_for(kMessageEvery);
    co_await std::move(resting);
  }
}

asio::awaitable<void> hear_messages(std::shared_ptr<Traffic> traffic, std::shared_ptr<channel::ByteStream> stream,
                                    Heard* heard) {
  Bytes buffer(4096);
  while (!traffic->stop) {
    auto reading = stream->read(buffer);
    auto got = co_await std::move(reading);
    if (!got || *got == 0) co_return;
    heard->last_message = Clock::now();
  }
}

bool heard_since(const Heard& heard, Clock::time_point since) {
  return heard.last_datagram && *heard.last_datagram > since && heard.last_message && *heard.last_message > since;
}

struct Outcome {
  bool resumed = false;
  Clock::duration after_return{};
};

asio::awaitable<void> outage_body(asio::any_io_executor executor, std::chrono::milliseconds outage, Outcome* outcome) {
  auto connecting = within(conformance::kStepTimeout, connect_forwarded(executor));
  auto connected = co_await std::move(connecting);
  CO_REQUIRE(connected && *connected);
  QuicPair pair = std::move(**connected);

  auto opening = pair.dialer->open_reliable();
  auto dialer_stream = co_await std::move(opening);
  CO_REQUIRE(dialer_stream.has_value());
  // The acceptor learns of the stream from its first bytes.
  const Bytes hello = conformance::pattern(kMessageSize, 9);
  auto greeting = (*dialer_stream)->write(hello);
  CO_REQUIRE((co_await std::move(greeting)).has_value());
  auto accepting = within(conformance::kStepTimeout, pair.acceptor->accept_reliable());
  auto acceptor_stream = co_await std::move(accepting);
  CO_REQUIRE(acceptor_stream && acceptor_stream->has_value());

  // The tasks hold the connections and streams until they end.
  std::shared_ptr<QuicConnection> dialer = std::move(pair.dialer);
  std::shared_ptr<QuicConnection> acceptor = std::move(pair.acceptor);
  std::shared_ptr<channel::ByteStream> dialer_side = std::move(*dialer_stream);
  std::shared_ptr<channel::ByteStream> acceptor_side = std::move(**acceptor_stream);
  auto traffic = std::make_shared<Traffic>();
  sync::TaskSet tasks(executor);
  tasks.spawn(send_datagrams(traffic, dialer), "dialer datagrams");
  tasks.spawn(send_datagrams(traffic, acceptor), "acceptor datagrams");
  tasks.spawn(hear_datagrams(traffic, dialer, &traffic->at_dialer), "dialer hears datagrams");
  tasks.spawn(hear_datagrams(traffic, acceptor, &traffic->at_acceptor), "acceptor hears datagrams");
  tasks.spawn(send_messages(traffic, dialer_side), "dialer messages");
  tasks.spawn(send_messages(traffic, acceptor_side), "acceptor messages");
  tasks.spawn(hear_messages(traffic, dialer_side, &traffic->at_dialer), "dialer hears messages");
  tasks.spawn(hear_messages(traffic, acceptor_side, &traffic->at_acceptor), "acceptor hears messages");

  auto flowing = sleep_for(1s);
  co_await std::move(flowing);
  pair.forwarder->knobs().set_loss(1.0);
  auto black = sleep_for(outage);
  co_await std::move(black);
  pair.forwarder->knobs().set_loss(0.0);
  const Clock::time_point back = Clock::now();

  // Until both sides hear datagrams and messages again, either connection
  // ends, or a whole idle time-out passes.
  const auto guard = back + QuicOptions{}.idle_timeout + 5s;
  while (Clock::now() < guard && !traffic->at_dialer.ended && !traffic->at_acceptor.ended) {
    if (heard_since(traffic->at_dialer, back) && heard_since(traffic->at_acceptor, back)) {
      outcome->resumed = true;
      break;
    }
    auto polling = sleep_for(10ms);
    co_await std::move(polling);
  }
  outcome->after_return = Clock::now() - back;
  traffic->stop = true;
  tasks.cancel_all();
}

class QuicOutageTest : public ::testing::Test {
 protected:
  asio::io_context io_;
};

TEST_F(QuicOutageTest, APathBackWithinTheIdleTimeOutCarriesTheConnectionOn) {
  // The longest outage leaves two probe intervals (1 s each) before the idle
  // time-out, so a probe is always due after the path is back; with less, a
  // busy machine's late timers decide the case rather than the transport.
  const auto longest = std::chrono::duration_cast<std::chrono::seconds>(QuicOptions{}.idle_timeout) - 2s;
  for (const auto outage : {5s, 10s, longest}) {
    SCOPED_TRACE(std::to_string(outage.count()) + " s outage");
    Outcome outcome;
    conformance::run_io(io_, [&] { return outage_body(io_.get_executor(), outage, &outcome); }, 60s);
    io_.restart();
    std::printf("outage %lld s: resumed %s, both sides heard again %lld ms after the path returned\n",
                static_cast<long long>(outage.count()), outcome.resumed ? "yes" : "no",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(outcome.after_return).count()));
    EXPECT_TRUE(outcome.resumed);
  }
}

}  // namespace
}  // namespace nivor::transport::testing
