/*
 * Exercises select(), which awaits two branches, returns the winner's result as a variant whose
 * index names the branch, and cancels the loser. The tests race channel receives, a channel send,
 * notifications and an expired timer, then look at the channel or Notify afterwards: a losing
 * branch must not have consumed an item, queued one or stayed behind as a waiter. Further cases
 * cover exceptions, cancellation from outside and a long run under concurrent sends.
 */
#include "nivor/sync/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"
#include "nivor/sync/task_set.h"
#include "sync_test_util.h"

namespace nivor::sync {
namespace {

namespace asio = boost::asio;
using testing::run_task;

asio::awaitable<void> expired_timer() {
  // A default time_point is the clock's epoch, which has already passed, so the wait ends without
  // delay.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point{});
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::size_t> recv_or_timeout(MpscReceiver<int>* rx) {
  auto result = co_await select(rx->recv(), expired_timer());
  co_return result.index();
}

TEST(Select, TheLosingRecvLeavesItsItemQueued) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::unbounded();
  // The channel is empty, so the timer at index 1 wins. The item sent next must then stay queued,
  // since no abandoned recv is left to take it.
  EXPECT_EQ(run_task(io, recv_or_timeout(&rx)), 1u);
  ASSERT_TRUE(tx.try_send(5));
  EXPECT_EQ(rx.try_recv().value(), 5);
}

asio::awaitable<std::vector<int>> race_two(MpscReceiver<int>* a, MpscReceiver<int>* b) {
  auto result = co_await select(a->recv(), b->recv());
  std::vector<int> got;
  if (result.index() == 0) {
    got.push_back(*std::get<0>(result));
  } else {
    // The offset marks the source: 1 means branch a won, and 102 means b won with its item 2.
    got.push_back(100 + *std::get<1>(result));
  }
  co_return got;
}

// Both branches have an item ready: one wins, the other item stays.
TEST(Select, BothReadyExactlyOneIsTaken) {
  asio::io_context io;
  auto [tx_a, rx_a] = mpsc<int>::unbounded();
  auto [tx_b, rx_b] = mpsc<int>::unbounded();
  ASSERT_TRUE(tx_a.try_send(1));
  ASSERT_TRUE(tx_b.try_send(2));
  std::vector<int> got = run_task(io, race_two(&rx_a, &rx_b));
  ASSERT_EQ(got.size(), 1u);
  const bool a_won = got[0] == 1;
  EXPECT_TRUE(a_won || got[0] == 102);
  EXPECT_EQ(rx_a.size() + rx_b.size(), 1u);
  // Reads the channel that lost, which must still hold its own item.
  EXPECT_EQ(a_won ? rx_b.try_recv().value() : rx_a.try_recv().value(), a_won ? 2 : 1);
}

asio::awaitable<int> void_and_throwing(Notify* notify) {
  auto first = co_await select(notify->notified(), expired_timer());
  // No permit has been given, so the notification cannot win. The -1 keeps this failure distinct
  // from the 0 returned when nothing is thrown.
  if (first.index() != 1) co_return -1;
  try {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore raised inside the branch and not while the arguments are being built.
    co_await select(notify->notified(), []() -> asio::awaitable<int> {
      throw std::runtime_error("branch failed");
      co_return 0;
    }());
  } catch (const std::runtime_error&) {
    co_return 1;
  }
  co_return 0;
}

TEST(Select, GivesMonostateForVoidAndRethrowsTheWinnersException) {
  asio::io_context io;
  Notify notify;
  EXPECT_EQ(run_task(io, void_and_throwing(&notify)), 1);
  // Neither select left a waiter behind to take this permit.
  notify.notify_one();
  bool woken = false;
  notify.notified(asio::bind_executor(io, [&](boost::system::error_code ec) { woken = !ec; }));
  io.run();
  EXPECT_TRUE(woken);
}

// The flag is shared, so it stays valid for the coroutine however long its frame lives.
asio::awaitable<void> select_forever(Notify* a, Notify* b, std::shared_ptr<std::atomic<bool>> aborted) {
  try {
    co_await select(a->notified(), b->notified());
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) *aborted = true;
    // Rethrown so that the task still ends as cancelled after the flag is set.
    throw;
  }
}

TEST(Select, CancellingTheCallerCancelsEveryBranch) {
  asio::io_context io;
  Notify a;
  Notify b;
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  {
    // The poll brings the task to its waiting select. Leaving this scope destroys the set and
    // cancels the task, and the run() that follows delivers the abort.
    TaskSet tasks(io.get_executor());
    tasks.spawn(select_forever(&a, &b, aborted));
    io.poll();
  }
  io.run();
  EXPECT_TRUE(*aborted);
  // No branch kept a wait: a permit stays a permit.
  a.notify_one();
  bool woken = false;
  a.notified(asio::bind_executor(io, [&](boost::system::error_code ec) { woken = !ec; }));
  // The earlier run() ended by running out of work, which stops the context. Without the restart
  // the next run() would return at once.
  io.restart();
  io.run();
  EXPECT_TRUE(woken);
}

// An empty optional means that channel has closed. Selecting on it again would keep returning at
// once, so the loop stops at the first close and the other channel is drained alone.
asio::awaitable<void> drain_both(MpscReceiver<int> a, MpscReceiver<int> b, std::vector<int>* from_a,
                                 std::vector<int>* from_b) {
  bool a_open = true;
  bool b_open = true;
  while (a_open && b_open) {
    auto result = co_await select(a.recv(), b.recv());
    if (result.index() == 0) {
      std::optional<int> item = std::get<0>(std::move(result));
      if (item) {
        from_a->push_back(*item);
      } else {
        a_open = false;
      }
    } else {
      std::optional<int> item = std::get<1>(std::move(result));
      if (item) {
        from_b->push_back(*item);
      } else {
        b_open = false;
      }
    }
  }
  // At most one of these two loops runs, because the select loop ends as soon as either flag is
  // cleared.
  while (a_open) {
    std::optional<int> item = co_await a.recv();
    if (!item) break;
    from_a->push_back(*item);
  }
  while (b_open) {
    std::optional<int> item = co_await b.recv();
    if (!item) break;
    from_b->push_back(*item);
  }
}

// Items race into two channels from two threads while a task on a pool keeps
// selecting between them: every item arrives exactly once and in order.
TEST(Select, LosesNothingUnderConcurrentSends) {
  constexpr int kItems = 5000;
  asio::io_context io;
  auto [tx_a, rx_a] = mpsc<int>::bounded(8);
  auto [tx_b, rx_b] = mpsc<int>::bounded(8);
  std::vector<int> from_a;
  std::vector<int> from_b;
  asio::co_spawn(asio::make_strand(io), drain_both(std::move(rx_a), std::move(rx_b), &from_a, &from_b),
                 asio::detached);
  // Retries the same i until it is accepted, so refusals cause no gaps. The sender is owned by the
  // thread function and closes its channel on return, which lets drain_both finish.
  auto produce = [](MpscSender<int> tx) {
    for (int i = 0; i < kItems;) {
      if (tx.try_send(i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  };
  std::thread producer_a(produce, std::move(tx_a));
  std::thread producer_b(produce, std::move(tx_b));
  // Runs before the joins, since the producers spin whenever their eight slots are full and need
  // the pool to empty them.
  testing::run_threads(io, 3);
  producer_a.join();
  producer_b.join();
  // The sizes are asserted first so that the indexing below stays in range.
  ASSERT_EQ(from_a.size(), std::size_t{kItems});
  ASSERT_EQ(from_b.size(), std::size_t{kItems});
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(from_a[i], i);
    ASSERT_EQ(from_b[i], i);
  }
}

asio::awaitable<int> send_or_notified(MpscSender<int> tx, Notify* notify) {
  int item = 2;
  auto result = co_await select(tx.send(item), notify->notified());
  co_return static_cast<int>(result.index());
}

TEST(Select, TheLosingSendHasNotQueued) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(1);
  ASSERT_TRUE(tx.try_send(1));
  Notify notify;
  // The permit is stored beforehand, so the notification can win at once while the send has to
  // wait for room.
  notify.notify_one();
  // A copy of the sender is passed, so the channel stays open and the last check can expect empty,
  // not closed.
  EXPECT_EQ(run_task(io, send_or_notified(tx, &notify)), 1);
  // Taking 1 frees the only slot. A send that was still waiting would now put its 2 there, and the
  // next check would find it.
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), SyncError::empty);
}

}  // namespace
}  // namespace nivor::sync
