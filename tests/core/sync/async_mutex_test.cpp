/*
 * Exercises mutual exclusion, hand-over order, cancellation and destruction of the mutex. One test
 * runs coroutines on several threads, each doing a deliberately interrupted read-modify-write
 * under the lock. The others share a fixture: lock() starts callback waiters, poll() runs their
 * completions on io_, and each granted guard stays in guards_ until release() drops it. Since a
 * completion waits for poll(), a test can act between the lock being handed to a waiter and that
 * waiter running.
 */
#include "nivor/sync/async_mutex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sync_test_util.h"

namespace nivor::sync {
namespace {

namespace asio = boost::asio;

struct Shared {
  AsyncMutex mutex;
  int counter = 0;  // guarded by mutex
  int inside = 0;   // guarded by mutex
  bool overlapped = false;
};

// Read, yield to other tasks and threads, write: loses increments unless the
// lock really excludes.
asio::awaitable<void> increment(Shared* shared, int times) {
  for (int i = 0; i < times; ++i) {
    AsyncMutexGuard guard = co_await shared->mutex.lock();
    // inside is back at 0 whenever the lock is free, so a second holder entering during the yield
    // below would count 2 and set the flag.
    if (++shared->inside != 1) shared->overlapped = true;
    int value = shared->counter;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    shared->counter = value + 1;
    --shared->inside;
  }
}

TEST(AsyncMutex, ExcludesAcrossTasksOnManyThreads) {
  asio::io_context io;
  Shared shared;
  // Each task gets its own strand, so the eight can overlap on the pool while the steps of any
  // single one stay serial.
  for (int t = 0; t < 8; ++t) asio::co_spawn(asio::make_strand(io), increment(&shared, 300), asio::detached);
  testing::run_threads(io, 4);
  EXPECT_EQ(shared.counter, 8 * 300);
  EXPECT_FALSE(shared.overlapped);
}

class MutexWaiters : public ::testing::Test {
 protected:
  // Runs what is ready; the context may have stopped when it last ran dry.
  void poll() {
    io_.restart();
    io_.poll();
  }
  void lock(int id, asio::cancellation_signal* cancel = nullptr) {
    auto handler = asio::bind_executor(io_, [this, id](boost::system::error_code ec, AsyncMutexGuard guard) {
      if (ec) {
        order_.push_back(-id);
      } else {
        order_.push_back(id);
        guards_.push_back(std::move(guard));
      }
    });
    if (cancel != nullptr) {
      mutex_->lock(asio::bind_cancellation_slot(cancel->slot(), handler));
    } else {
      mutex_->lock(handler);
    }
  }
  // Releases the oldest guard held.
  void release() {
    // Needs a non-empty guards_. Destroying the guard passes the lock to the next waiter, and the
    // poll lets that waiter's handler append its own guard.
    guards_.erase(guards_.begin());
    poll();
  }

  asio::io_context io_;
  // Held by pointer so that a test can destroy the mutex while waiters are still queued.
  std::unique_ptr<AsyncMutex> mutex_ = std::make_unique<AsyncMutex>();
  std::vector<int> order_;  // id when locked, -id when aborted
  std::vector<AsyncMutexGuard> guards_;
};

TEST_F(MutexWaiters, HandsTheLockOnInArrivalOrderWithoutBarging) {
  std::optional<AsyncMutexGuard> holder = mutex_->try_lock();
  ASSERT_TRUE(holder);
  lock(1);
  lock(2);
  lock(3);
  poll();
  EXPECT_TRUE(order_.empty());
  holder.reset();
  EXPECT_FALSE(mutex_->try_lock());  // handed to 1, not free
  poll();
  release();
  release();
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3}));
  // Nobody waits behind 3, so this release leaves the mutex free instead of handing it on.
  release();
  EXPECT_TRUE(mutex_->try_lock());
}

TEST_F(MutexWaiters, CancelledLockHandsItsTurnOn) {
  std::optional<AsyncMutexGuard> holder = mutex_->try_lock();
  asio::cancellation_signal cancel_waiting;
  asio::cancellation_signal cancel_handed;
  lock(1, &cancel_waiting);
  lock(2, &cancel_handed);
  lock(3);
  poll();
  cancel_waiting.emit(asio::cancellation_type::terminal);  // still queued
  holder.reset();                                          // handed to 2 ...
  cancel_handed.emit(asio::cancellation_type::terminal);   // ... cancelled before it ran
  poll();
  // 1 left the queue, 2 passed on the lock it had been handed, and so 3 alone holds a guard.
  EXPECT_EQ(order_, (std::vector<int>{-1, -2, 3}));
  release();
  EXPECT_TRUE(mutex_->try_lock());
}

TEST_F(MutexWaiters, DestroyingTheMutexAbortsWaitersAndGuardsOutliveIt) {
  std::optional<AsyncMutexGuard> holder = mutex_->try_lock();
  lock(1);
  poll();
  mutex_.reset();
  poll();
  EXPECT_EQ(order_, (std::vector<int>{-1}));
  holder.reset();  // unlocking a destroyed mutex is harmless
}

}  // namespace
}  // namespace nivor::sync
