/*
 * Exercises the bounded and unbounded channel: item order, room, closing from either end,
 * cancellation, and what becomes of an item or a slot already promised to a waiter. Small
 * coroutines produce and consume items, while tests that need exact timing pass callbacks bound to
 * an io_context. A wake-up is then only posted, and the test can cancel, drop the receiver or
 * destroy the context before running it. Coroutines that take a sender or receiver by value own
 * it, so their end also closes that side of the channel.
 */
#include "nivor/sync/mpsc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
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
using testing::run_task;
using testing::run_threads;

// Ends when recv() yields an empty optional, which comes once the channel is closed and its queue
// is drained. If some sender stayed alive, this would wait forever.
asio::awaitable<std::vector<int>> collect(MpscReceiver<int> rx) {
  std::vector<int> items;
  while (std::optional<int> item = co_await rx.recv()) items.push_back(*item);
  co_return items;
}

asio::awaitable<void> send_then_drop(MpscSender<int> tx, std::vector<int> items) {
  for (int item : items) {
    co_await tx.send(item);
    // Gives the receiver a turn between items, so it goes back to waiting and is woken again
    // instead of finding a backlog.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

TEST(Mpsc, DeliversBufferedItemsAfterTheLastSenderGoes) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::unbounded();
  MpscSender<int> copy = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(copy.try_send(2));
  // The channel stays open through the copy. It closes when the copy goes too, and the three
  // queued items are still delivered.
  tx.reset();
  ASSERT_TRUE(copy.try_send(3));
  copy.reset();
  EXPECT_EQ(run_task(io, collect(std::move(rx))), (std::vector<int>{1, 2, 3}));
}

TEST(Mpsc, WaitingReceiverSeesItemsThenTheClose) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(1);
  std::vector<int> got;
  asio::co_spawn(io, collect(std::move(rx)), [&](std::exception_ptr e, std::vector<int> items) {
    ASSERT_FALSE(e);
    got = std::move(items);
  });
  // Without this poll the sender could run first, and the receiver would find an item instead of
  // having to wait for one.
  io.poll();  // the receiver now waits
  asio::co_spawn(io, send_then_drop(std::move(tx), {4, 5, 6}), asio::detached);
  io.run();
  EXPECT_EQ(got, (std::vector<int>{4, 5, 6}));
}

TEST(Mpsc, TrySendGivesTheItemBackWhenFullOrClosed) {
  auto [tx, rx] = mpsc<std::unique_ptr<int>>::bounded(1);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));

  // The move-only item shows that a refused send hands back the very object: the error holds both
  // the reason and the item.
  auto full = tx.try_send(std::make_unique<int>(2));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().error, SyncError::full);
  ASSERT_TRUE(full.error().item);
  EXPECT_EQ(*full.error().item, 2);

  // Assigning an empty receiver drops the old one, which closes the channel for its senders.
  rx = {};
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error, SyncError::closed);
  EXPECT_EQ(*closed.error().item, 3);
}

TEST(Mpsc, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = mpsc<int>::unbounded();
  EXPECT_EQ(rx.try_recv().error(), SyncError::empty);
  ASSERT_TRUE(tx.try_send(9));
  tx.reset();
  // The queued 9 comes out before the close is reported, so closed means both no senders and
  // nothing left.
  EXPECT_EQ(rx.try_recv().value(), 9);
  EXPECT_EQ(rx.try_recv().error(), SyncError::closed);
}

asio::awaitable<void> bounded_producer(MpscSender<int> tx, int count) {
  for (int i = 0; i < count; ++i) {
    int item = i;
    co_await tx.send(item);
  }
}

asio::awaitable<std::vector<int>> slow_consumer(MpscReceiver<int>* rx, std::size_t capacity, bool* overfilled) {
  std::vector<int> items;
  for (;;) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Checked right after a yield, when the producer has had its chance to fill the queue. With
    // capacity 2, a size of 3 would mean that a send did not wait.
    if (rx->size() > capacity) *overfilled = true;
    std::optional<int> item = co_await rx->recv();
    if (!item) break;
    items.push_back(*item);
  }
  co_return items;
}

TEST(Mpsc, BoundedSendWaitsForRoomAndKeepsOrder) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(2);
  asio::co_spawn(io, bounded_producer(std::move(tx), 100), asio::detached);
  bool overfilled = false;
  std::vector<int> got = run_task(io, slow_consumer(&rx, 2, &overfilled));
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(overfilled);
}

// seq counts from 0 separately for each producer, so order can be checked per sender although the
// senders interleave freely.
struct Tagged {
  int producer = 0;
  int seq = 0;
};

asio::awaitable<void> tagged_producer(MpscSender<Tagged> tx, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    Tagged item{producer, i};
    co_await tx.send(item);
  }
}

asio::awaitable<void> check_tagged(MpscReceiver<Tagged> rx, std::map<int, int>* next_seq, int* total, bool* in_order) {
  while (std::optional<Tagged> item = co_await rx.recv()) {
    // A producer not seen before starts at 0 through operator[]. After seq 4 the map holds 5, so
    // both a repeated 4 and a skipped 5 clear the flag.
    if ((*next_seq)[item->producer] != item->seq) *in_order = false;
    (*next_seq)[item->producer] = item->seq + 1;
    ++*total;
  }
}

// Many threads: plain threads with try_send, and coroutines with send() on a
// pool, all into one receiver. Every item arrives once, in each sender's order.
TEST(Mpsc, ManyThreadsSending) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  asio::io_context io;
  auto [tx, rx] = mpsc<Tagged>::bounded(16);

  std::map<int, int> next_seq;
  int total = 0;
  bool in_order = true;
  asio::co_spawn(asio::make_strand(io), check_tagged(std::move(rx), &next_seq, &total, &in_order), asio::detached);
  // Producers 0 to 3 are coroutines and 4 to 7 are plain threads, so every producer number is
  // distinct and next_seq keeps them apart.
  for (int p = 0; p < kThreads; ++p) {
    asio::co_spawn(asio::make_strand(io), tagged_producer(tx, p, kPerThread), asio::detached);
  }
  std::vector<std::thread> raw;
  for (int p = kThreads; p < 2 * kThreads; ++p) {
    raw.emplace_back([sender = tx, p]() mutable {
      // i advances on success alone. A refused item is retried with the same seq, so a full
      // channel leaves no gap in the sequence.
      for (int i = 0; i < kPerThread;) {
        if (sender.try_send(Tagged{p, i})) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  // The tasks and threads hold their own copies. Were this one kept, check_tagged would never see
  // the channel close.
  tx.reset();
  // Must come before the joins: the raw threads spin while the 16 slots are full, and they can
  // finish only if the pool is draining the channel.
  run_threads(io, kThreads);
  for (auto& t : raw) t.join();
  // The raw threads' senders may have gone after the pool ran dry.
  io.run();

  EXPECT_TRUE(in_order);
  EXPECT_EQ(total, 2 * kThreads * kPerThread);
}

TEST(Mpsc, DroppingTheReceiverFailsAWaitingSend) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(1);
  ASSERT_TRUE(tx.try_send(1));
  // Starts as a value that neither success nor a close would produce, so an unchanged result means
  // the handler has not run.
  boost::system::error_code result = SyncError::empty;
  tx.send(2, asio::bind_executor(io, [&](boost::system::error_code ec) { result = ec; }));
  io.poll();
  EXPECT_EQ(result, SyncError::empty);  // still waiting for room
  // Nothing will ever take the queued item now, so the waiting send has to fail instead of waiting
  // for room.
  rx = {};
  io.run();
  EXPECT_EQ(result, SyncError::closed);
}

TEST(Mpsc, DroppingTheReceiverAbortsItsWaitingRecv) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::unbounded();
  // Moved to the heap so that the receiver can be destroyed at a chosen moment, while its recv is
  // still waiting.
  auto receiver = std::make_unique<MpscReceiver<int>>(std::move(rx));
  boost::system::error_code result;
  bool called = false;
  receiver->recv(asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<int>) {
    result = ec;
    called = true;
  }));
  io.poll();
  EXPECT_FALSE(called);
  receiver.reset();
  io.run();
  EXPECT_TRUE(called);
  // The reader sees an abort here, not the empty optional with which a channel ends after its
  // senders are gone.
  EXPECT_EQ(result, asio::error::operation_aborted);
}

// A recv cancelled before it ran leaves the item queued, whether the item came
// before the cancellation (its wake-up already posted) or after.
TEST(Mpsc, CancelledRecvLeavesItsItemQueued) {
  for (bool item_first : {false, true}) {
    SCOPED_TRACE(item_first ? "item, then cancel" : "cancel, then item");
    asio::io_context io;
    auto [tx, rx] = mpsc<int>::unbounded();
    asio::cancellation_signal cancel;
    boost::system::error_code result;
    std::optional<int> received;
    rx.recv(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code ec, std::optional<int> item) {
          result = ec;
          received = item;
        })));
    io.poll();
    if (item_first) {
      ASSERT_TRUE(tx.try_send(42));
    }
    // With the item sent first, the wake-up is already posted to io but not run, so the
    // cancellation lands between the two. In the other order the recv is simply waiting.
    cancel.emit(asio::cancellation_type::terminal);
    if (!item_first) {
      ASSERT_TRUE(tx.try_send(42));
    }
    io.run();
    EXPECT_EQ(result, asio::error::operation_aborted);
    EXPECT_FALSE(received);
    // The receiver itself is still alive, so the item the cancelled recv did not take can be read
    // here.
    EXPECT_EQ(rx.try_recv().value(), 42);
  }
}

// A send cancelled while waiting, or after room was promised to it but before
// it ran, has not queued its item, and the room goes back to the channel.
TEST(Mpsc, CancelledSendDoesNotQueueAndGivesBackRoom) {
  for (bool room_first : {false, true}) {
    SCOPED_TRACE(room_first ? "room, then cancel" : "cancel while full");
    asio::io_context io;
    auto [tx, rx] = mpsc<int>::bounded(1);
    ASSERT_TRUE(tx.try_send(1));
    asio::cancellation_signal cancel;
    boost::system::error_code result;
    tx.send(2, asio::bind_cancellation_slot(
                   cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code ec) { result = ec; })));
    io.poll();
    if (room_first) {
      // Frees the single slot, which is promised to the waiting send. Its handler has not run yet,
      // so the cancellation below still reaches it.
      EXPECT_EQ(rx.try_recv().value(), 1);
    }
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_EQ(result, asio::error::operation_aborted);
    if (!room_first) {
      EXPECT_EQ(rx.try_recv().value(), 1);
    }
    EXPECT_EQ(rx.try_recv().error(), SyncError::empty);
    // Capacity is 1, so this succeeds only if the cancelled send kept neither its item in the
    // queue nor its claim on the slot.
    EXPECT_TRUE(tx.try_send(3));
  }
}

TEST(Mpsc, WaitingSendHoldsTheChannelOpenAfterItsSenderIsGone) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(1);
  ASSERT_TRUE(tx.try_send(1));
  boost::system::error_code result = SyncError::empty;
  tx.send(2, asio::bind_executor(io, [&](boost::system::error_code ec) { result = ec; }));
  tx.reset();
  // The pending send counts as a sender. Taking 1 makes room for 2, and the channel ends after 2
  // has been delivered.
  EXPECT_EQ(run_task(io, collect(std::move(rx))), (std::vector<int>{1, 2}));
  EXPECT_FALSE(result);
}

TEST(Mpsc, CloseRefusesSendsButDeliversWhatIsQueued) {
  asio::io_context io;
  auto [tx, rx] = mpsc<int>::bounded(1);
  ASSERT_TRUE(tx.try_send(1));
  boost::system::error_code waiting = SyncError::empty;
  tx.send(2, asio::bind_executor(io, [&](boost::system::error_code ec) { waiting = ec; }));
  io.poll();
  // Closing keeps the receiver usable, unlike dropping it: 1 can still be read, while the waiting
  // 2 and the new 3 are both refused.
  rx.close();
  EXPECT_EQ(tx.try_send(3).error().error, SyncError::closed);
  EXPECT_EQ(run_task(io, collect(std::move(rx))), (std::vector<int>{1}));
  EXPECT_EQ(waiting, SyncError::closed);
}

// alive lives in the coroutine frame, so a weak_ptr to it expires exactly when the frame is
// destroyed.
asio::awaitable<void> recv_into(MpscReceiver<int>* rx, std::shared_ptr<int> alive, std::optional<int>* out) {
  (void)alive;
  *out = co_await rx->recv();
}

// Once an item has woken a waiting recv(), it is that recv's or the queue's,
// never nobody's: a recv that never runs (its context destroyed with the
// wake-up still queued) gives it back to the front of the queue or to the
// next waiting recv, and a recv whose receiver is dropped before it runs
// still completes with it.
TEST(Mpsc, AnItemThatWokeARecvIsNeverLost) {
  enum class Then { context_destroyed, context_destroyed_while_another_waits, receiver_dropped };
  for (bool bounded : {true, false}) {
    for (Then then : {Then::context_destroyed, Then::context_destroyed_while_another_waits, Then::receiver_dropped}) {
      SCOPED_TRACE(::testing::Message() << (bounded ? "bounded" : "unbounded") << ", case " << static_cast<int>(then));
      auto [tx, rx] = bounded ? mpsc<int>::bounded(4) : mpsc<int>::unbounded();
      auto receiver = std::make_unique<MpscReceiver<int>>(std::move(rx));
      auto doomed = std::make_unique<asio::io_context>();
      auto alive = std::make_shared<int>(0);
      std::weak_ptr<int> watch = alive;
      std::optional<int> first;
      asio::co_spawn(*doomed, recv_into(receiver.get(), std::move(alive), &first), asio::detached);
      // Runs the coroutine up to its recv, which suspends because the channel is empty.
      doomed->poll();

      asio::io_context other;
      std::optional<int> second;
      if (then == Then::context_destroyed_while_another_waits) {
        // Waits behind the first recv and runs on a context that survives, so it can take over the
        // item.
        receiver->recv(asio::bind_executor(other, [&](boost::system::error_code ec, std::optional<int> item) {
          EXPECT_FALSE(ec);
          second = item;
        }));
      }
      ASSERT_TRUE(tx.try_send(1));  // wakes the first recv; its run is queued on `doomed`
      // The second item shows that 1 returns to the front: the reads must give 1, then 2. With
      // another recv waiting, 2 would wake that one and hide whether 1 was passed on, so that case
      // sends one item.
      if (then != Then::context_destroyed_while_another_waits) {
        ASSERT_TRUE(tx.try_send(2));
      }

      switch (then) {
        case Then::context_destroyed:
          // Destroys the posted wake-up together with the suspended coroutine, which is what makes
          // the item go back.
          doomed.reset();
          EXPECT_TRUE(watch.expired());
          EXPECT_EQ(receiver->try_recv().value(), 1);
          EXPECT_EQ(receiver->try_recv().value(), 2);
          break;
        case Then::context_destroyed_while_another_waits:
          doomed.reset();
          other.run();
          EXPECT_EQ(second, 1);
          EXPECT_EQ(receiver->try_recv().error(), SyncError::empty);
          break;
        case Then::receiver_dropped:
          receiver.reset();
          EXPECT_TRUE(tx.is_closed());
          // The coroutine resumes after its receiver is gone, yet finishes with the item it was
          // woken for.
          doomed->run();
          EXPECT_EQ(first, 1);
          break;
      }
    }
  }
}

asio::awaitable<void> hold_and_wait(MpscReceiver<int> rx, std::shared_ptr<int> alive) {
  (void)alive;
  (void)co_await rx.recv();
}

// A context destroyed under a wait that can never finish frees the waiting
// coroutine (and the receiver it owns) instead of leaking it.
TEST(Mpsc, DestroyingTheContextFreesAWaitingCoroutine) {
  auto [tx, rx] = mpsc<int>::unbounded();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    asio::io_context io;
    asio::co_spawn(io, hold_and_wait(std::move(rx), std::move(alive)), asio::detached);
    io.poll();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  // The receiver was a parameter of the freed coroutine, so its destruction closed the channel.
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace nivor::sync
