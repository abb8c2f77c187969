/*
 * Keeps the single end value of a session and wakes whoever waits for it. Each subscriber gets its
 * own Notify, which the signal holds only weakly, so a dropped subscription needs no sign-off.
 * end() stores the value before it wakes the waiters.
 */
#include "nivor/bridge/api/vnc/end_signal.h"

#include <boost/asio/use_awaitable.hpp>

namespace nivor::bridge::api::vnc {

boost::asio::awaitable<void> EndSignal::Subscription::wait() {
  auto op = notify_->notified(boost::asio::use_awaitable);
  co_await std::move(op);
}

bool EndSignal::end(EndValue value) {
  std::vector<std::shared_ptr<sync::Notify>> wake;
  {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = value;
    for (auto& weak : waiters_) {
      if (auto notify = weak.lock()) wake.push_back(std::move(notify));
    }
    waiters_.clear();
  }
  // notify_one keeps a permit, so a waiter that is between two waits still sees it.
  for (auto& notify : wake) notify->notify_one();
  return true;
}

std::optional<EndValue> EndSignal::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

EndSignal::Subscription EndSignal::subscribe() {
  auto notify = std::make_shared<sync::Notify>();
  // Checking the value and joining the list under one lock leaves no gap: either end() finds this
  // waiter or the permit is given here.
  std::lock_guard lock(mutex_);
  if (value_) {
    notify->notify_one();
  } else {
    std::erase_if(waiters_, [](const std::weak_ptr<sync::Notify>& w) { return w.expired(); });
    waiters_.push_back(notify);
  }
  return Subscription(std::move(notify));
}

boost::asio::awaitable<EndValue> EndSignal::stopped() {
  Subscription subscription = subscribe();
  auto op = subscription.wait();
  co_await std::move(op);
  // The value is never cleared once set, so it is present after the wake.
  co_return *value();
}

}  // namespace nivor::bridge::api::vnc
