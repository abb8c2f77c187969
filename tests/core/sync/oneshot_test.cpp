/*
 * Exercises the single-value channel: delivery across threads, dropping either end, cancellation,
 * and the fate of a value whose wake-up never runs. Most of the tests bind a callback or coroutine
 * to an io_context and step it by hand, so a send, a drop or a cancellation can fall before the
 * recv waits, while it waits, or after its wake-up was posted. The end of the channel is told
 * apart from an abort: an unsent drop gives an empty optional without an error, whereas a
 * cancelled or abandoned recv gives operation_aborted.
 */
#include "nivor/sync/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
  // The thread may send before or after the receiver starts to wait, and both orders must deliver
  // the value.
  std::thread sender([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send("hello")); });
  EXPECT_EQ(run_task(io, receive(std::move(rx))), "hello");
  sender.join();
}

TEST(Oneshot, SenderDroppedUnsentGivesNothing) {
  for (bool while_waiting : {false, true}) {
    SCOPED_TRACE(while_waiting ? "dropped while the receiver waits" : "dropped before");
    asio::io_context io;
    auto [tx, rx] = oneshot<std::string>::channel();
    // Assigning an empty sender drops the real one without a value having been sent.
    if (!while_waiting) tx = {};
    bool done = false;
    // Starts non-empty, so the later check for an empty value passes only if the handler really
    // overwrote it.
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
    // Having reported the end once, the channel keeps reporting closed and not empty.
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
  // The error is the unsent value itself, here the unique_ptr, so one dereference reaches the 5.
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
  // Lets the cancelled recv finish before try_recv looks for the value it gave back.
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
  // The callback ignores the optional, because an aborted recv is told by its error code alone.
  receiver->recv(asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<int>) { result = ec; }));
  io.poll();
  receiver.reset();
  io.run();
  EXPECT_EQ(result, asio::error::operation_aborted);
  // With the receiver gone, the value has nobody to reach and the send is refused.
  EXPECT_FALSE(tx.send(1));
}

// alive sits in the coroutine frame and lets the test see when that frame is freed.
asio::awaitable<void> recv_into(OneshotReceiver<int>* rx, std::shared_ptr<int> alive, std::optional<int>* out) {
  (void)alive;
  *out = co_await rx->recv();
}

// A value that woke a waiting recv() is never lost: if that recv never runs
// (its context destroyed with the wake-up still queued) the value goes back
// to the channel or to the next waiting recv; if the receiver is dropped
// before it runs, the recv still completes with it.
TEST(Oneshot, AValueThatWokeARecvIsNeverLost) {
  enum class Then { context_destroyed, context_destroyed_while_another_waits, receiver_dropped };
  for (Then then : {Then::context_destroyed, Then::context_destroyed_while_another_waits, Then::receiver_dropped}) {
    SCOPED_TRACE(static_cast<int>(then));
    auto [tx, rx] = oneshot<int>::channel();
    auto receiver = std::make_unique<OneshotReceiver<int>>(std::move(rx));
    auto doomed = std::make_unique<asio::io_context>();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::optional<int> first;
    asio::co_spawn(*doomed, recv_into(receiver.get(), std::move(alive), &first), asio::detached);
    // Brings the first recv to its waiting state, so that the send below wakes it instead of
    // storing the value for later.
    doomed->poll();

    asio::io_context other;
    std::optional<int> second;
    if (then == Then::context_destroyed_while_another_waits) {
      // A second recv may wait on the same receiver. It must end up with the value and no error
      // once the first one is destroyed.
      receiver->recv(asio::bind_executor(other, [&](boost::system::error_code ec, std::optional<int> value) {
        EXPECT_FALSE(ec);
        second = value;
      }));
    }
    ASSERT_TRUE(tx.send(7));  // wakes the first recv; its run is queued on `doomed`

    switch (then) {
      case Then::context_destroyed:
        // The posted wake-up and the coroutine die with the context before the value was handed
        // over, so the value can be read again.
        doomed.reset();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(receiver->try_recv().value(), 7);
        break;
      case Then::context_destroyed_while_another_waits:
        doomed.reset();
        other.run();
        EXPECT_EQ(second, 7);
        break;
      case Then::receiver_dropped:
        receiver.reset();
        // The value already belongs to the woken recv, so it arrives although the receiver no
        // longer exists.
        doomed->run();
        EXPECT_EQ(first, 7);
        break;
    }
  }
}

}  // namespace
}  // namespace nivor::sync
