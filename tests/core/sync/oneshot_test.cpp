#include "nivor/sync/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sync_test_util.h"

namespace nivor::sync {
namespace {

namespace asio = boost::asio;
using testing::run_task;

asio::awaitable<std::optional<std::string>> receive(OneshotReceiver<std::string> rx) {
  std::optional<std::string> value = co_await rx.recv();
  co_return value;
}

TEST(Oneshot, DeliversAValueSentFromAnotherThread) {
  asio::io_context io;
  auto [tx, rx] = oneshot<std::string>::channel();
  std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send("hello")); });
  EXPECT_EQ(run_task(io, receive(std::move(rx))), "hello");
  sender.join();
}

TEST(Oneshot, SenderDroppedUnsentGivesNothing) {
  for (bool while_waiting : {false, true}) {
    SCOPED_TRACE(while_waiting ? "dropped while the receiver waits" : "dropped before");
    asio::io_context io;
    auto [tx, rx] = oneshot<std::string>::channel();
    if (!while_waiting) tx = {};
    bool done = false;
    std::optional<std::string> value("unset");
    rx.recv(asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<std::string> v) {
      EXPECT_FALSE(ec);
      value = std::move(v);
      done = true;
    }));
    io.poll();
    if (while_waiting) {
      EXPECT_FALSE(done);
      tx = {};
    }
    io.run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(value);
    EXPECT_EQ(rx.try_recv().error(), SyncError::closed);
  }
}

TEST(Oneshot, SendToADroppedReceiverGivesTheValueBack) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>::channel();
  EXPECT_FALSE(tx.is_closed());
  rx = {};
  EXPECT_TRUE(tx.is_closed());
  auto result = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error(), 5);
}

TEST(Oneshot, CancelledRecvLeavesTheValueForTheNext) {
  asio::io_context io;
  auto [tx, rx] = oneshot<int>::channel();
  asio::cancellation_signal cancel;
  boost::system::error_code first;
  rx.recv(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<int>) { first = ec; })));
  io.poll();
  ASSERT_TRUE(tx.send(7));  // wake-up posted, not yet run
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  io.restart();
  EXPECT_EQ(first, asio::error::operation_aborted);
  EXPECT_EQ(rx.try_recv().value(), 7);
}

TEST(Oneshot, DroppingTheReceiverAbortsItsWait) {
  asio::io_context io;
  auto [tx, rx] = oneshot<int>::channel();
  auto receiver = std::make_unique<OneshotReceiver<int>>(std::move(rx));
  boost::system::error_code result;
  receiver->recv(asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<int>) { result = ec; }));
  io.poll();
  receiver.reset();
  io.run();
  EXPECT_EQ(result, asio::error::operation_aborted);
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace nivor::sync
