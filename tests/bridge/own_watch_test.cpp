// The own-devices watch against the local rendezvous service: online lists,
// asks from another own device, notices, declines through the bounded queue,
// close, and the failures of the connection; and the device keys.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "nivor/bridge/api/own_device.h"
#include "nivor/bridge/api/share_failure.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/test_ca.h"

namespace nivor::bridge {
namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
using local_services::RendezvousService;

// Plays the app's side and a second device's side against a rendezvous service that lives in the
// same io_context. The test's own thread runs that context, so nothing moves unless the test pumps
// it: spawn starts an operation and hands back a cell, and wait pumps until the cell is filled.
// Watches are read one event at a time through next, while the service's record of received
// messages shows what a watch sent. The access token decides which account and device a connection
// stands for. The last two tests need no service and check the device keys and the mapping of
// errors.
transport::AppIdentity identity(std::string token) {
  transport::AppIdentity id;
  id.app_version = "1.0.4";
  id.platform = "linux";
  id.access_token = std::move(token);
  return id;
}

// The service's certificate comes from the shared test authority, which a client has to be told to
// accept for its connection to succeed.
transport::SignalOptions options() {
  transport::SignalOptions o;
  o.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
  return o;
}

// Another device's own connection (co_spawn needs a result that default-constructs).
asio::awaitable<std::optional<transport::Signal>> connect(std::string url, std::string token) {
  auto op = transport::Signal::connect(std::move(url), identity(std::move(token)), options());
  auto signal = co_await std::move(op);
  // The reason for a failure is lost here; callers only check that they got a signal.
  if (!signal) co_return std::nullopt;
  co_return std::move(*signal);
}

using WatchResult = std::expected<std::shared_ptr<OwnWatch>, ShareFailure>;
using EventResult = std::expected<OwnEvent, ShareFailure>;
using DeclineResult = std::expected<void, ShareFailure>;

// Generous: a loaded machine under the sanitizers.
constexpr std::chrono::seconds kWait{30};

class OwnWatchTest : public ::testing::Test {
 protected:
  OwnWatchTest() {
    local_services::RendezvousConfig config;
    // tok-a and tok-b are two devices of one account, so each shows up in the other's online list
    // and can ask it.
    config.own_devices = {{"tok-a", {"acct-1", "dev-a"}},
                          {"tok-b", {"acct-1", "dev-b"}},
                          {"tok-x", {"acct-2", "dev-x"}}};
    service_.emplace(io_.get_executor(), test_services::shared_ca(), config);
  }
  // Watches and service go first, then the context runs a little longer so that operations they
  // cancelled can finish while the context still exists. The restart is needed because a context
  // that has stopped would return from run_for at once.
  ~OwnWatchTest() override {
    watches_.clear();
    service_.reset();
    io_.restart();
    io_.run_for(std::chrono::milliseconds(200));
  }

  // Starts an operation; its result appears in the cell once it completes.
  template <class T>
  std::shared_ptr<std::optional<T>> spawn(asio::awaitable<T> op) {
    // The caller and the completion handler share the cell, so a test may drop its copy while the
    // operation still runs. An empty cell means "not finished yet", which lets a test check that
    // something is still waiting.
    auto cell = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, std::move(op), [cell](std::exception_ptr e, T value) {
      // The exception comes out of run_for, and so out of pump_until, into the test that is
      // pumping.
      if (e) std::rethrow_exception(e);
      cell->emplace(std::move(value));
    });
    return cell;
  }
  // An optional of void can't exist, so a bool stands in; it is only ever set to true, and a
  // filled cell means the operation ended.
  std::shared_ptr<std::optional<bool>> spawn_void(asio::awaitable<void> op) {
    auto cell = std::make_shared<std::optional<bool>>();
    asio::co_spawn(io_, std::move(op), [cell](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      cell->emplace(true);
    });
    return cell;
  }
  // Runs the context until `done` holds or the wait is over.
  template <class F>
  bool pump_until(F done, std::chrono::steady_clock::duration limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Once the context runs out of work it counts as stopped, and further runs would return
      // without doing anything until it is restarted.
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    // Asked once more, so that a condition met during the last slice still counts after the
    // deadline has passed.
    return done();
  }
  template <class T>
  T wait(const std::shared_ptr<std::optional<T>>& cell) {
    // Without a result there is no T to return, so the whole test program ends here instead of
    // only this test.
    if (!pump_until([&] { return cell->has_value(); })) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    // The result is moved out while the cell stays filled, so wait for a cell only once.
    return std::move(**cell);
  }

  std::shared_ptr<OwnWatch> start(std::string token, bool can_be_asked = true) {
    auto result = wait(spawn(OwnWatch::start(service_->url(), identity(std::move(token)), can_be_asked, options())));
    if (!result) {
      ADD_FAILURE() << "watch did not start: " << static_cast<int>(result.error());
      std::abort();
    }
    // The fixture keeps a share in each watch, so it lives until the destructor even if the test
    // lets go of its own.
    watches_.push_back(*result);
    return *result;
  }
  // Call this only when an event is due: with none, it pumps for the full kWait and then aborts.
  EventResult next(const std::shared_ptr<OwnWatch>& watch) { return wait(spawn(OwnWatch::next_event(watch))); }
  // Right after a start, this number is the id of that watch's connection, as inject, cut and
  // watchers use it. Read it before anything else connects.
  std::uint64_t last_connection() const { return service_->connections(); }

  std::vector<pr::WatchOwnDevices> watch_bodies() const {
    std::vector<pr::WatchOwnDevices> bodies;
    for (const auto& r : service_->received()) {
      if (auto* w = std::get_if<pr::WatchOwnDevices>(&r.envelope.body)) bodies.push_back(*w);
    }
    return bodies;
  }

  // Counts the messages of one body type over all connections since the service began.
  template <class T>
  std::size_t received_count() const {
    std::size_t n = 0;
    for (const auto& r : service_->received()) n += std::holds_alternative<T>(r.envelope.body);
    return n;
  }

  // Declared first and so destroyed last: the service is built on this context's executor.
  asio::io_context io_;
  std::optional<RendezvousService> service_;
  std::vector<std::shared_ptr<OwnWatch>> watches_;
};

OwnEvent online(std::vector<std::string> ids) { return api::online_event(std::move(ids)); }

TEST_F(OwnWatchTest, OnlineListsAsksAndNotices) {
  auto a = start("tok-a");
  const std::uint64_t a_connection = last_connection();
  // The first event after a start is the current list, and it includes the watching device itself.
  EXPECT_EQ(next(a), online({"dev-a"}));
  ASSERT_EQ(service_->watchers(), std::vector<std::uint64_t>{a_connection});
  ASSERT_EQ(watch_bodies().size(), 1U);
  EXPECT_TRUE(watch_bodies()[0].can_be_asked);

  auto b = start("tok-b", false);
  EXPECT_EQ(next(a), online({"dev-a", "dev-b"}));
  ASSERT_EQ(watch_bodies().size(), 2U);
  EXPECT_FALSE(watch_bodies()[1].can_be_asked);
  // This list arrived while the test was reading from the other watch; it is kept until b asks for
  // its next event.
  EXPECT_EQ(next(b), online({"dev-a", "dev-b"}));

  // dev-b asks to enter dev-a over a connection of its own.
  auto asker = wait(spawn(connect(service_->url(), "tok-b")));
  ASSERT_TRUE(asker.has_value());
  pr::AskOwnDevice ask;
  ask.device_id = "dev-a";
  ASSERT_TRUE(asker->send(ask));
  // The service belongs to this test alone, so its first ask is "a-1"; the decline test counts on
  // the same id.
  EXPECT_EQ(next(a), api::ask_event("a-1", "dev-b"));

  // An error reply and an unrelated body are skipped; the same next_event
  // answers the notice after them.
  pr::Error error;
  error.code = pr::ErrorCode::Busy;
  service_->inject(a_connection, error);
  service_->inject(a_connection, pr::JoinAccepted{});
  pr::OwnDeviceNotice notice;
  notice.entry_id = "e-1";
  // A kind outside the named ones must still come through as an event, with "unknown" as its
  // notice, and not end the watch.
  notice.kind = static_cast<pr::OwnDeviceNoticeKind>(9);
  notice.from_device_id = "dev-b";
  notice.to_device_id = "dev-a";
  service_->inject(a_connection, notice);
  OwnEvent expected;
  expected.entry_id = "e-1";
  expected.notice = "unknown";
  expected.from_device_id = "dev-b";
  expected.to_device_id = "dev-a";
  EXPECT_EQ(next(a), expected);

  notice.kind = pr::OwnDeviceNoticeKind::NotMe;
  service_->inject(a_connection, notice);
  expected.notice = "not_me";
  EXPECT_EQ(next(a), expected);

  service_->inject(a_connection, pr::OwnDevicesOnline{});
  EXPECT_EQ(next(a), online({})) << "an empty list is still an online event";

  // dev-b can not be asked; nor is a device of another account reachable.
  pr::AskOwnDevice ask_b;
  ask_b.device_id = "dev-b";
  // That the send succeeds says only that the ask went out; the refusal comes back as a reply,
  // which recv turns into an error.
  ASSERT_TRUE(asker->send(ask_b));
  auto refused = wait(spawn(asker->recv()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().server_code(), pr::ErrorCode::NotAvailable);
}

// A decline call only puts the answer into a bounded queue; a running next_event is what sends it.
// The test fills the queue with no next_event running, sees that nothing leaves, then starts one
// and sees all five go out.
TEST_F(OwnWatchTest, DeclinesGoOutFromAPendingNextEvent) {
  auto a = start("tok-a");
  const std::uint64_t a_connection = last_connection();
  EXPECT_EQ(next(a), online({"dev-a"}));
  auto asker = wait(spawn(connect(service_->url(), "tok-b")));
  ASSERT_TRUE(asker.has_value());
  pr::AskOwnDevice ask;
  ask.device_id = "dev-a";
  ASSERT_TRUE(asker->send(ask));
  EXPECT_EQ(next(a), api::ask_event("a-1", "dev-b"));

  // Five declines while no next_event runs: four fit the queue.
  std::vector<std::shared_ptr<std::optional<DeclineResult>>> declines;
  // Only "a-1" belongs to a real ask; the other ids just take up room in the queue.
  for (const char* id : {"a-1", "x-2", "x-3", "x-4", "x-5"}) declines.push_back(spawn(OwnWatch::decline(a, id)));
  EXPECT_TRUE(pump_until([&] { return declines[3]->has_value(); }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*declines[i], DeclineResult()) << i;
  // The condition never holds, so this simply runs the context for 200 ms, giving the fifth
  // decline every chance to finish wrongly.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(declines[4]->has_value()) << "the fifth waits for room";
  EXPECT_EQ(received_count<pr::DeclineOwnAsk>(), 0U);

  auto pending = spawn(OwnWatch::next_event(a));
  EXPECT_EQ(wait(declines[4]), DeclineResult()) << "a next_event took one out";
  EXPECT_TRUE(pump_until([&] { return received_count<pr::DeclineOwnAsk>() == 5; }));
  EXPECT_FALSE(pending->has_value()) << "declines are no events";

  // The service tells the asker, and the watch goes on.
  auto answer = wait(spawn(asker->recv()));
  // A declined ask ends with the same code as an ask to a device that can't be asked, so the asker
  // can't tell the two apart by it.
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().server_code(), pr::ErrorCode::NotAvailable);
  // Gives the pending call an event to return, which shows that the call that sent the declines is
  // still the one listening.
  service_->inject(a_connection, pr::OwnDevicesOnline{});
  EXPECT_EQ(wait(pending), online({}));
}

TEST_F(OwnWatchTest, CloseEndsAPendingNextEventAndLaterCalls) {
  auto a = start("tok-a");
  EXPECT_EQ(next(a), online({"dev-a"}));
  auto pending = spawn(OwnWatch::next_event(a));
  auto second = spawn(OwnWatch::next_event(a));  // waits for the first's turn
  // Lets both calls get under way first; a close before that would test only calls made after
  // closing.
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_FALSE(pending->has_value());
  wait(spawn_void(OwnWatch::close(a)));
  EXPECT_EQ(wait(pending), std::unexpected(ShareFailure::cancelled));
  EXPECT_EQ(wait(second), std::unexpected(ShareFailure::cancelled));
  EXPECT_EQ(next(a), std::unexpected(ShareFailure::cancelled));
  // After a close the two calls differ: next_event reports cancelled, while decline reports
  // network.
  EXPECT_EQ(wait(spawn(OwnWatch::decline(a, "a-1"))), std::unexpected(ShareFailure::network));
  EXPECT_TRUE(pump_until([&] { return service_->open_connections() == 0; })) << "the connection is closed";
  EXPECT_TRUE(service_->watchers().empty());
}

TEST_F(OwnWatchTest, ConnectionFailures) {
  service_->config().hello_error = pr::ErrorCode::SignInRequired;
  auto refused = wait(spawn(OwnWatch::start(service_->url(), identity("tok-a"), true, options())));
  EXPECT_EQ(refused, std::unexpected(ShareFailure::sign_in_required));
  // Cleared again, or the next start on the same service would be refused too.
  service_->config().hello_error.reset();

  auto a = start("tok-a");
  EXPECT_EQ(next(a), online({"dev-a"}));
  auto pending = spawn(OwnWatch::next_event(a));
  // The call has to be waiting when the connection is cut, so that the cut ends a pending call and
  // not a later one.
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  service_->cut(last_connection());
  EXPECT_EQ(wait(pending), std::unexpected(ShareFailure::network));

  // A service that is gone: its port no longer answers.
  std::string gone_url;
  {
    // A service is started just to get an address that was real; leaving the block destroys it,
    // and the connection attempt below finds nobody there.
    RendezvousService gone(io_.get_executor(), test_services::shared_ca());
    gone_url = gone.url();
  }
  auto nobody = wait(spawn(OwnWatch::start(gone_url, identity("tok-a"), true, options())));
  EXPECT_EQ(nobody, std::unexpected(ShareFailure::network));
}

TEST(DeviceKeys, NewKeyAndItsPublicHalf) {
  const auto key = api::new_device_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->private_key.size(), 32U);
  EXPECT_EQ(api::device_public_key(key->private_key), key->public_key);
  // A second key must differ from the first, which rules out a fixed key.
  EXPECT_NE(api::new_device_key()->private_key, key->private_key);
  // One byte too few and one too many: only 32 bytes make a private key, and other lengths are an
  // error, not cut or padded.
  EXPECT_EQ(api::device_public_key(Bytes(31, 1)), std::unexpected(ShareFailure::unexpected));
  EXPECT_EQ(api::device_public_key(Bytes(33, 1)), std::unexpected(ShareFailure::unexpected));
}

TEST(ShareFailures, FromFlowErrors) {
  using transport::FlowError;
  EXPECT_EQ(api::share_failure_from(FlowError::server(pr::ErrorCode::SignInRequired)), ShareFailure::sign_in_required);
  // A server code with no failure of its own here ends as unexpected, just like a message that
  // breaks the protocol; a lost connection is kept apart as network.
  EXPECT_EQ(api::share_failure_from(FlowError::server(pr::ErrorCode::BadRequest)), ShareFailure::unexpected);
  EXPECT_EQ(api::share_failure_from(FlowError::disconnected()), ShareFailure::network);
  EXPECT_EQ(api::share_failure_from(FlowError::protocol("invalid server message")), ShareFailure::unexpected);
  // The 30 does not survive: the result says only that it is locked.
  EXPECT_EQ(api::share_failure_from(FlowError::locked(30)), ShareFailure::locked);
}

}  // namespace
}  // namespace nivor::bridge
