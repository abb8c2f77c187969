// Input delivery on the sharing side, over the in-memory media path: the
// injector waits on the window system, so it must never hold the runtime.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "nivor/bridge/services/input_delivery.h"
#include "nivor/secure/streams.h"
#include "nivor/test_services/co_require.h"
#include "nivor/test_services/waits.h"
#include "session_fixture.h"

namespace nivor::bridge::services {
namespace {

namespace asio = boost::asio;
namespace ps = protocol_share;
using namespace std::chrono_literals;
using test_services::eventually;
using test_services::sleep_for;

// Longest a blocked injection waits for the test to let it go: only a guard
// for a test that ends without opening the gate.
constexpr auto kGateLimit = 60s;

// An injector stuck like one on a frozen X server: each event waits until
// the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool timed_out = false;  // an event was let go by the limit, not the test
  bool dropped = false;
  std::vector<std::uint32_t> keys;      // presses
  std::vector<std::uint32_t> released;  // key releases
  std::size_t text_units = 0;

  void set(bool value) {
    std::lock_guard lock(mutex);
    open = value;
    opened.notify_all();
  }
  template <class T>
  T read(T Gate::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }
};

class GatedTarget final : public InputTarget {
 public:
  explicit GatedTarget(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~GatedTarget() override {
    std::lock_guard lock(gate_->mutex);
    gate_->dropped = true;
  }
  void perform(const host::InputEvent& event) override {
    std::unique_lock lock(gate_->mutex);
    if (const auto* key = std::get_if<host::Key>(&event)) (key->down ? gate_->keys : gate_->released).push_back(key->usage);
    if (std::holds_alternative<host::TextUnit>(event)) ++gate_->text_units;
    if (!gate_->opened.wait_for(lock, kGateLimit, [this] { return gate_->open; })) gate_->timed_out = true;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

class InputDeliveryTest : public session::testing::SessionFixture {};

asio::awaitable<void> send_body(secure::InputWriter& writer, ps::InputBody body) {
  ps::InputMessage message;
  message.body = std::move(body);
  auto sending = writer.send(message);
  CO_REQUIRE(co_await std::move(sending));
}

asio::awaitable<void> send_key(secure::InputWriter& writer, std::uint32_t usage, bool down = true) {
  ps::Key key;
  key.usb_hid = usage;
  key.down = down;
  return send_body(writer, key);
}

asio::awaitable<void> send_text(secure::InputWriter& writer, std::size_t characters) {
  ps::Text text;
  text.text.assign(characters, 'a');
  return send_body(writer, text);
}

// A delivery into a gated target on the sharer's side, and the viewer's
// writer of the input channel.
using Gated = std::pair<std::unique_ptr<InputDelivery>, secure::InputWriter>;
asio::awaitable<std::optional<Gated>> start_gated(session::testing::Connected& c, std::shared_ptr<Gate> gate) {
  auto ex = co_await asio::this_coro::executor;
  auto delivery = InputDelivery::start(ex, session::channels::IncomingChannels::start(ex, c.sharer), true,
                                       [gate]() -> InputTargetPtr { return std::make_unique<GatedTarget>(gate); });
  auto opening = c.viewer->open(secure::kInputKind);
  auto channel = co_await std::move(opening);
  if (!channel) co_return std::nullopt;
  auto [unused, writer] = secure::input_stream(std::move(*channel));
  co_return Gated{std::move(delivery), std::move(writer)};
}

asio::awaitable<void> stuck_injector_body(session::testing::Connected c, std::shared_ptr<Gate> gate) {
  auto starting = start_gated(c, gate);
  auto started = co_await std::move(starting);
  CO_REQUIRE(started);
  auto& [delivery, writer] = *started;
  for (std::uint32_t usage : {0x70004u, 0x70005u, 0x70006u}) co_await send_key(writer, usage);

  // While the injector is stuck the runtime goes on: this task runs and
  // lets it go.
  auto first = eventually([gate] { return gate->read(&Gate::keys).size() == 1; }, 10s);
  EXPECT_TRUE(co_await std::move(first));
  co_await sleep_for(100ms);
  gate->set(true);
  auto all = eventually([gate] { return gate->read(&Gate::keys).size() == 3; }, 10s);
  EXPECT_TRUE(co_await std::move(all));
  EXPECT_EQ(gate->read(&Gate::keys), (std::vector<std::uint32_t>{0x70004, 0x70005, 0x70006}));

  // Stopping while an event is stuck returns at once, drops what waits,
  // and drops the injector once the stuck event is done.
  gate->set(false);
  for (std::uint32_t usage : {0x70007u, 0x70008u}) co_await send_key(writer, usage);
  auto stuck = eventually([gate] { return gate->read(&Gate::keys).size() == 4; }, 10s);
  EXPECT_TRUE(co_await std::move(stuck));
  delivery->stop();
  co_await sleep_for(100ms);
  EXPECT_FALSE(gate->read(&Gate::dropped));
  gate->set(true);
  auto dropped = eventually([gate] { return gate->read(&Gate::dropped); }, 10s);
  EXPECT_TRUE(co_await std::move(dropped));
  EXPECT_EQ(gate->read(&Gate::keys).size(), 4u);
  EXPECT_FALSE(gate->read(&Gate::timed_out));
}

// While the injector is stuck, bodies that would take the queue past its
// bound are dropped whole, but releases of held keys still go.
asio::awaitable<void> bounded_queue_body(session::testing::Connected c, std::shared_ptr<Gate> gate) {
  auto starting = start_gated(c, gate);
  auto started = co_await std::move(starting);
  CO_REQUIRE(started);
  auto& [delivery, writer] = *started;
  constexpr std::uint32_t kA = 0x70004, kB = 0x70005, kC = 0x70006, kLast = 0x70007;
  co_await send_key(writer, kA);
  auto stuck = eventually([gate] { return gate->read(&Gate::keys).size() == 1; }, 60s);
  EXPECT_TRUE(co_await std::move(stuck));

  // Four long texts and single presses fill the queue to its bound exactly.
  constexpr std::size_t kText = 1000;
  static_assert(4 * kText < kInjectQueueLimit);
  for (int i = 0; i < 4; ++i) co_await send_text(writer, kText);
  const std::size_t presses = kInjectQueueLimit - 4 * kText;
  for (std::size_t i = 0; i < presses; ++i) co_await send_key(writer, kC);
  // Past the bound: a text and a press are dropped whole, and the release
  // of the key never pressed; the releases of the held keys go all the same.
  co_await send_text(writer, kText);
  co_await send_key(writer, kB);
  co_await send_key(writer, kA, false);
  co_await send_key(writer, kB, false);
  co_await send_key(writer, kC, false);
  const std::uint64_t sent = 1 + 4 + presses + 5;
  auto all_read = eventually([&] { return delivery->counts().read.load() == sent; }, 60s);
  EXPECT_TRUE(co_await std::move(all_read));
  EXPECT_EQ(delivery->counts().dropped.load(), 3u);

  // Once the injector goes on, the queue drains and takes new input again;
  // that input comes after everything queued before it.
  gate->set(true);
  auto drained = eventually([gate] { return gate->read(&Gate::released).size() == 2; }, 60s);
  EXPECT_TRUE(co_await std::move(drained));
  co_await send_key(writer, kLast);
  auto last = eventually([gate] { return gate->read(&Gate::keys).back() == kLast; }, 60s);
  EXPECT_TRUE(co_await std::move(last));
  const auto keys = gate->read(&Gate::keys);
  EXPECT_EQ(keys.size(), 1 + presses + 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kB), 0);
  EXPECT_EQ(gate->read(&Gate::released), (std::vector<std::uint32_t>{kA, kC}));
  EXPECT_EQ(gate->read(&Gate::text_units), 4 * kText);
  EXPECT_FALSE(gate->read(&Gate::timed_out));
  delivery->stop();
}

TEST_F(InputDeliveryTest, AStuckInjectorHoldsNoRuntimeThreadAndKeepsTheOrder) {
  auto gate = std::make_shared<Gate>();
  run(stuck_injector_body(session::testing::connect(io_), gate));
  gate->set(true);
}

TEST_F(InputDeliveryTest, BodiesBeyondTheQueueBoundAreDroppedWholeAndReleasesGo) {
  auto gate = std::make_shared<Gate>();
  run(bounded_queue_body(session::testing::connect(io_), gate));
  gate->set(true);
}

}  // namespace
}  // namespace nivor::bridge::services
