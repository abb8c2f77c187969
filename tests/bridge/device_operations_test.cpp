// The device operations through the dispatchers (ids, argument order,
// failure values), and the unlock check of a share: ticket, then password.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "bridge_call.h"
#include "nivor/bridge/api/device_operations.h"
#include "nivor/bridge/api/unattended.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"
#include "nivor/test_services/rendezvous.h"
#include "session_fixture.h"
#include "signer.h"

namespace nivor::bridge {
namespace {

using namespace bridge::testing;

Bytes le32(std::int32_t v) { return args(v); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class DeviceOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    api::install_device_operations();
    services::set_key_store_for_test(std::make_unique<services::MemoryKeyStore>());
  }
  void TearDown() override { services::set_key_store_for_test(nullptr); }
};

TEST_F(DeviceOperations, AnswerThroughTheDispatchers) {
  // unattended_password_problem: Some(too_short); none for a good one.
  EXPECT_EQ(call_sync(121, args(Text("short"), List<Text>{})), cat({{0, 1}, le32(0)}));
  EXPECT_EQ(call_sync(121, args(Text("Kw#250813zQ!x"), List<Text>{"+66 81 925 0813"})), cat({{0, 1}, le32(6)}));
  EXPECT_EQ(call_sync(121, args(Text("Tq7!mZ2#pLx9"), List<Text>{})), (Bytes{0, 0}));
  // device_public_key of 31 bytes: failure Unexpected (index 13).
  EXPECT_EQ(call_sync(97, args(Bytes(31, 1))), cat({{1}, le32(13)}));
  const Bytes public_reply = call_sync(97, args(Bytes(32, 1)));
  EXPECT_EQ(public_reply.size(), 1U + 4 + 32);
  // free_space of a folder that does not exist: none.
  EXPECT_EQ(call_sync(101, args(Text("/no/such/folder"))), (Bytes{0, 0}));

  std::int64_t port = 7'000'000;
  // unattended_state with no record: off.
  EXPECT_EQ(call_primary(123, ++port, {}), cat({{0}, le32(0)}));
  // set_unattended with a password that breaks a rule: failure too_few_kinds.
  EXPECT_EQ(call_primary(112, ++port, args(Text("qwxzmnbvkjhg"), List<Text>{})), cat({{1}, le32(3)}));
  // readiness: always the three items in order.
  const Bytes checks = call_primary(122, ++port, {});
  ASSERT_EQ(checks.size(), 1U + 4 + 3 * 8);
  EXPECT_EQ(Bytes(checks.begin(), checks.begin() + 5), cat({{0}, le32(3)}));
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(checks.begin() + 5 + 8 * i, checks.begin() + 9 + 8 * i), le32(i));
  }
  // Settings of an item this platform has none for: false, nothing run.
  EXPECT_EQ(call_primary(106, ++port, args(ReadinessItem::never_sleep)), (Bytes{0, 0}));
  // new_device_key: two byte strings of 32.
  EXPECT_EQ(call_primary(105, ++port, {}).size(), 1U + 2 * (4 + 32));
  // read_picked_file of nothing: none.
  EXPECT_EQ(call_primary(107, ++port, args(PickedFile{"x", std::nullopt, std::nullopt}, u64{10})), (Bytes{0, 0}));
}

// The local rendezvous service on a thread of its own, as the bridge's
// runtime is another process's work; its calls are posted to that thread.
class ServiceThread {
 public:
  explicit ServiceThread(test_services::RendezvousConfig config) : work_(io_.get_executor()) {
    thread_ = std::thread([this] { io_.run(); });
    on_service([&] { service_.emplace(io_.get_executor(), ca(), config); });
  }
  ~ServiceThread() {
    on_service([&] { service_.reset(); });
    work_.reset();
    io_.stop();
    thread_.join();
  }
  template <class F>
  void on_service(F f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  test_services::RendezvousService& service() { return *service_; }
  static const test_services::TestCa& ca() {
    static const auto made = test_services::TestCa::generate();
    return made;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::optional<test_services::RendezvousService> service_;
  std::thread thread_;
};

TEST_F(DeviceOperations, OwnWatchThroughTheDispatchers) {
  test_services::RendezvousConfig config;
  config.own_devices = {{"tok-a", {"acct-1", "dev-a"}}};
  ServiceThread service(config);
  // The system's trust store, as the shipped code uses it, holds the test CA.
  const auto dir = std::filesystem::temp_directory_path() / ("nivor-own-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("SSL_CERT_FILE", ServiceThread::ca().write_ca_file(dir).c_str(), 1);
  std::string url;
  service.on_service([&] { url = service.service().url(); });

  std::int64_t port = 8'000'000;
  const Bytes started = call_primary(116, ++port, args(Text(url), Text("tok-a"), Text("linux"), Text("1.0.4"), true));
  ASSERT_EQ(started.size(), 1U + 8 + 4);
  ASSERT_EQ(started[0], 0);
  std::uint64_t handle = 0;
  for (int i = 0; i < 8; ++i) handle |= std::uint64_t{started[1 + i]} << (8 * i);
  const auto call = [&](std::int32_t id, Bytes rest) {
    handle_table<OwnWatch>().increment(handle);  // the reference the UI program adds for each call
    return call_primary(id, ++port, cat({args(handle), rest}));
  };

  // online ["dev-a"], then five absent fields.
  EXPECT_EQ(call(42, {}), cat({{0, 1}, le32(1), le32(5), to_bytes("dev-a"), {0, 0, 0, 0, 0}}));
  EXPECT_EQ(call(41, args(Text("a-9"))), (Bytes{0}));
  EXPECT_EQ(call(40, {}), (Bytes{0}));
  EXPECT_EQ(call(42, {}), cat({{1}, le32(11)})) << "cancelled";
  EXPECT_EQ(call(41, args(Text("a-9"))), cat({{1}, le32(12)})) << "network";
  handle_table<OwnWatch>().decrement(handle);
  EXPECT_FALSE(handle_table<OwnWatch>().contains(handle));
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir);
}

class UnlockCheckTest : public session::testing::SessionFixture {
 protected:
  static constexpr std::uint64_t kLifetime = 3600;
  void SetUp() override {
    services::set_key_store_for_test(std::make_unique<services::MemoryKeyStore>());
    services::unattended::forget_used_tickets_for_test();
    ASSERT_EQ(services::unattended::set(kRight, {}), std::nullopt);
  }
  void TearDown() override {
    services::unattended::forget_used_tickets_for_test();
    services::set_key_store_for_test(nullptr);
  }
  std::uint64_t now() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  std::string ticket(std::string jti) const {
    return signer_.issue_ticket(
        access_token::TicketBody{"", "", "acct-1", "dev-asker", "dev-target", std::move(jti), now(), now() + kLifetime});
  }
  api::UnlockCheck check(std::string ticket_text, std::string password) {
    const std::string own =
        signer_.issue(access_token::Body{"", "", "acct-1", "dev-target", now(), now() + kLifetime});
    return run(api::check_unlock(key_, own, "dev-asker", std::move(ticket_text), std::move(password)));
  }

  static constexpr const char* kRight = "Tq7!mZ2#pLx9";
  access_token::Signer signer_ = *access_token::Signer::from_pkcs8(access_token::Signer::generate_pkcs8());
  std::string key_ = access_token::public_key_text(signer_.public_key());
};

TEST_F(UnlockCheckTest, TicketFirstThenPassword) {
  auto right = check(ticket("entry-1"), kRight);
  EXPECT_EQ(right.outcome, UnlockOutcome::right);
  EXPECT_EQ(right.entry_id, "entry-1");

  EXPECT_EQ(check(ticket("entry-1"), kRight).outcome, UnlockOutcome::no_ticket) << "a ticket is used once";
  EXPECT_EQ(check("garbage", "Wrong!pass12").outcome, UnlockOutcome::no_ticket);

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(check(ticket("w-" + std::to_string(i)), "Wrong!pass12").outcome, UnlockOutcome::wrong) << i;
  }
  const auto locked = check(ticket("w-4"), "Wrong!pass12");
  EXPECT_EQ(locked.outcome, UnlockOutcome::locked) << "refused tickets did not count as wrong passwords";
  EXPECT_EQ(locked.locked_seconds, 60U);

  services::unattended::clear();
  EXPECT_EQ(check(ticket("off-1"), kRight).outcome, UnlockOutcome::off);
}

}  // namespace
}  // namespace nivor::bridge
