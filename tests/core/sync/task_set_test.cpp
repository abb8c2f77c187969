/*
 * Checks what becomes of coroutines owned by a TaskSet when it is cancelled, reused or destroyed
 * before its io_context. Small coroutines sleep, wait, finish or throw, and record how they ended
 * in a shared Outcome. Each test drives the context by hand on one thread, so cancellation shows
 * in the counters only after the context runs again.
 */
#include "nivor/sync/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"

namespace nivor::sync {
namespace {

namespace asio = boost::asio;

// Held by shared_ptr in the test and in each coroutine that counts, so a task ending after its set
// is gone can still write here.
struct Outcome {
  std::atomic<int> cancelled{0};
  std::atomic<int> finished{0};
};

asio::awaitable<void> sleep_long(std::shared_ptr<Outcome> out) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) ++out->cancelled;
    throw;
  }
}

asio::awaitable<void> wait_on(Notify* notify, std::shared_ptr<Outcome> out) {
  try {
    co_await notify->notified();
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) ++out->cancelled;
    throw;
  }
}

asio::awaitable<void> finish_now(std::shared_ptr<Outcome> out) {
  ++out->finished;
  co_return;
}

asio::awaitable<void> fail_now() {
  throw std::runtime_error("boom");
  // Never reached, but it makes this a coroutine: without it the throw would leave the fail_now()
  // call itself, before spawn() had a task.
  co_return;
}

TEST(TaskSet, DestroyingTheSetCancelsItsTasks) {
  asio::io_context io;
  // Outside the inner scope because wait_on() keeps a raw pointer to it until the last io.run().
  Notify notify;
  auto out = std::make_shared<Outcome>();
  {
    TaskSet tasks(io.get_executor());
    tasks.spawn(sleep_long(out), "sleeper");
    tasks.spawn(wait_on(&notify, out), "waiter");
    tasks.spawn(finish_now(out), "quick");
    tasks.spawn(fail_now(), "failing");
    io.poll();
    EXPECT_EQ(tasks.size(), 2u);  // the quick and the failing task are gone
  }
  io.run();  // returns only once both waits have ended
  EXPECT_EQ(out->cancelled, 2);
  EXPECT_EQ(out->finished, 1);
}

TEST(TaskSet, CancelAllLeavesTheSetUsable) {
  asio::io_context io;
  auto out = std::make_shared<Outcome>();
  TaskSet tasks(io.get_executor());
  tasks.spawn(sleep_long(out));
  // Nothing has run the context yet, so the cancel precedes the sleep; a count of 1 needs the body
  // to start and see its wait aborted.
  tasks.cancel_all();
  io.run();
  // Running out of work leaves the context stopped; without this the second run() would return at
  // once and finished would stay 0.
  io.restart();
  EXPECT_EQ(out->cancelled, 1);
  EXPECT_EQ(tasks.size(), 0u);
  tasks.spawn(finish_now(out));
  io.run();
  EXPECT_EQ(out->finished, 1);
}

asio::awaitable<void> hold(MpscReceiver<int> rx, std::shared_ptr<int> alive) {
  (void)alive;
  (void)co_await rx.recv();
}

// The set goes first and the context never runs again (a fixture torn down in
// declaration order): the context's destruction still frees the tasks.
TEST(TaskSet, ContextDestroyedAfterTheSetFreesTasks) {
  auto [tx, rx] = mpsc<int>::unbounded();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    asio::io_context io;
    {
      TaskSet tasks(io.get_executor());
      // Moving `alive` leaves the coroutine frame as its sole owner, so `watch` expires exactly
      // when that frame is destroyed.
      tasks.spawn(hold(std::move(rx), std::move(alive)));
      io.poll();
    }
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace nivor::sync
