#pragma once

#include <algorithm>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace nivor::channel::testing {

// A thread-safe wake-up that keeps one permit: notify() before wait() is not
// lost. Waiters re-check their condition after every wake-up and, when they
// leave something for others, notify again.
class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // Handing the permit to a waiter whose executor has shut down destroys that
  // waiter on the spot, inside the channel's lock; a destructor it runs may
  // notify this same wake-up again. The outer call already hands out the
  // permit, so the inner one returns instead of locking the channel twice.
  void notify() {
    thread_local std::vector<const Wakeup*> notifying;
    if (std::find(notifying.begin(), notifying.end(), this) != notifying.end()) return;
    notifying.push_back(this);
    struct Leave {
      ~Leave() { notifying.pop_back(); }
    } leave;
    channel_.try_send(boost::system::error_code{});
  }

  // Completes on a permit, or with the error of a cancellation.
  boost::asio::awaitable<boost::system::error_code> wait() {
    auto [ec] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace nivor::channel::testing
