#include "nivor/sync/notify.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

namespace nivor::sync {
namespace {

namespace asio = boost::asio;

// Waiters started with callbacks, so the test sees exactly who completed when.
class NotifyTest : public ::testing::Test {
 protected:
  // Runs what is ready; the context may have stopped when it last ran dry.
  void poll() {
    io_.restart();
    io_.poll();
  }
  // Starts waiter `id`; its outcome lands in results_[id].
  void wait(int id, asio::cancellation_signal* cancel = nullptr) {
    results_.resize(std::max<std::size_t>(results_.size(), id + 1));
    auto handler =
        asio::bind_executor(io_, [this, id](boost::system::error_code ec) { results_[id] = ec ? "aborted" : "woken"; });
    if (cancel != nullptr) {
      notify_->notified(asio::bind_cancellation_slot(cancel->slot(), handler));
    } else {
      notify_->notified(handler);
    }
  }
  std::vector<std::string> settle() {
    io_.restart();
    io_.run();
    io_.restart();
    return results_;
  }

  asio::io_context io_;
  std::unique_ptr<Notify> notify_ = std::make_unique<Notify>();
  std::vector<std::string> results_;
};

TEST_F(NotifyTest, NotifyWaitersWakesOnlyCurrentWaitersAndKeepsNoPermit) {
  wait(0);
  wait(1);
  poll();
  notify_->notify_waiters();
  poll();
  wait(2);
  poll();
  EXPECT_EQ(results_, (std::vector<std::string>{"woken", "woken", ""}));
  notify_->notify_one();
  EXPECT_EQ(settle(), (std::vector<std::string>{"woken", "woken", "woken"}));
}

TEST_F(NotifyTest, NotifyOneKeepsOnePermitWhenNobodyWaits) {
  notify_->notify_one();
  notify_->notify_one();
  wait(0);
  wait(1);
  poll();
  EXPECT_EQ(results_, (std::vector<std::string>{"woken", ""}));
  notify_->notify_one();
  EXPECT_EQ(settle(), (std::vector<std::string>{"woken", "woken"}));
}

TEST_F(NotifyTest, NotifyOneWakesTheLongestWaiter) {
  wait(0);
  wait(1);
  wait(2);
  poll();
  notify_->notify_one();
  poll();
  EXPECT_EQ(results_, (std::vector<std::string>{"woken", "", ""}));
  notify_->notify_one();
  notify_->notify_one();
  EXPECT_EQ(settle(), (std::vector<std::string>{"woken", "woken", "woken"}));
}

// A waiter cancelled after notify_one picked it (wake-up posted, not run)
// hands the notification on: to the next waiter, or back as the permit.
TEST_F(NotifyTest, CancelledWaiterHandsItsNotificationOn) {
  asio::cancellation_signal cancel;
  wait(0, &cancel);
  wait(1);
  poll();
  notify_->notify_one();
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(settle(), (std::vector<std::string>{"aborted", "woken"}));

  asio::cancellation_signal cancel_alone;
  wait(2, &cancel_alone);
  poll();
  notify_->notify_one();
  cancel_alone.emit(asio::cancellation_type::terminal);
  poll();
  EXPECT_EQ(results_[2], "aborted");
  wait(3);  // takes the permit at once
  EXPECT_EQ(settle()[3], "woken");
}

TEST_F(NotifyTest, CancelledWhileWaitingLeavesNoPermit) {
  asio::cancellation_signal cancel;
  wait(0, &cancel);
  poll();
  cancel.emit(asio::cancellation_type::terminal);
  poll();
  wait(1);
  poll();
  EXPECT_EQ(results_, (std::vector<std::string>{"aborted", ""}));
  notify_->notify_one();
  EXPECT_EQ(settle()[1], "woken");
}

TEST_F(NotifyTest, DestroyingTheNotifyAbortsWaiters) {
  wait(0);
  poll();
  notify_.reset();
  EXPECT_EQ(settle(), (std::vector<std::string>{"aborted"}));
}

}  // namespace
}  // namespace nivor::sync
