// The device operations through the dispatchers (ids, argument order,
// failure values).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "bridge_call.h"
#include "nivor/bridge/api/device_operations.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/test_services/test_ca.h"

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

  // unattended_state with no record: off.
  EXPECT_EQ(call_primary(123, ReplyPorts::next_port(), {}), cat({{0}, le32(0)}));
  // set_unattended with a password that breaks a rule: failure too_few_kinds.
  EXPECT_EQ(call_primary(112, ReplyPorts::next_port(), args(Text("qwxzmnbvkjhg"), List<Text>{})), cat({{1}, le32(3)}));
  // readiness: always the three items in order.
  const Bytes checks = call_primary(122, ReplyPorts::next_port(), {});
  ASSERT_EQ(checks.size(), 1U + 4 + 3 * 8);
  EXPECT_EQ(Bytes(checks.begin(), checks.begin() + 5), cat({{0}, le32(3)}));
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(checks.begin() + 5 + 8 * i, checks.begin() + 9 + 8 * i), le32(i));
  }
  // Settings of an item this platform has none for: false, nothing run.
  EXPECT_EQ(call_primary(106, ReplyPorts::next_port(), args(ReadinessItem::never_sleep)), (Bytes{0, 0}));
  // new_device_key: two byte strings of 32.
  EXPECT_EQ(call_primary(105, ReplyPorts::next_port(), {}).size(), 1U + 2 * (4 + 32));
  // read_picked_file of nothing: none.
  EXPECT_EQ(call_primary(107, ReplyPorts::next_port(), args(PickedFile{"x", std::nullopt, std::nullopt}, u64{10})), (Bytes{0, 0}));
}

// The local rendezvous service on a thread of its own, as the bridge's
// runtime is another process's work; its calls are posted to that thread.
class ServiceThread {
 public:
  explicit ServiceThread(local_services::RendezvousConfig config) {
    on_service([&] { service_.emplace(io_.get_executor(), test_services::shared_ca(), config); });
  }
  ~ServiceThread() {
    on_service([&] { service_.reset(); });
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
  local_services::RendezvousService& service() { return *service_; }

 private:
  boost::asio::io_context io_;
  std::optional<local_services::RendezvousService> service_;
  test_services::IoThread thread_{io_};
};

TEST_F(DeviceOperations, OwnWatchThroughTheDispatchers) {
  local_services::RendezvousConfig config;
  config.own_devices = {{"tok-a", {"acct-1", "dev-a"}}};
  ServiceThread service(config);
  // The system's trust store, as the shipped code uses it, holds the test CA.
  const test_services::DefaultTrust trust(test_services::shared_ca());
  std::string url;
  service.on_service([&] { url = service.service().url(); });

  const Bytes started = call_primary(116, ReplyPorts::next_port(), args(Text(url), Text("tok-a"), Text("linux"), Text("1.0.4"), true));
  ASSERT_EQ(started.size(), 1U + 8 + 4);
  ASSERT_EQ(started[0], 0);
  std::uint64_t handle = 0;
  for (int i = 0; i < 8; ++i) handle |= std::uint64_t{started[1 + i]} << (8 * i);
  const auto call = [&](std::int32_t id, Bytes rest) {
    handle_table<OwnWatch>().increment(handle);  // the reference the UI program adds for each call
    return call_primary(id, ReplyPorts::next_port(), cat({args(handle), rest}));
  };

  // online ["dev-a"], then five absent fields.
  EXPECT_EQ(call(42, {}), cat({{0, 1}, le32(1), le32(5), to_bytes("dev-a"), {0, 0, 0, 0, 0}}));
  EXPECT_EQ(call(41, args(Text("a-9"))), (Bytes{0}));
  EXPECT_EQ(call(40, {}), (Bytes{0}));
  EXPECT_EQ(call(42, {}), cat({{1}, le32(11)})) << "cancelled";
  EXPECT_EQ(call(41, args(Text("a-9"))), cat({{1}, le32(12)})) << "network";
  handle_table<OwnWatch>().decrement(handle);
  EXPECT_FALSE(handle_table<OwnWatch>().contains(handle));
}

}  // namespace
}  // namespace nivor::bridge
