#pragma once

// Waits for coroutine tests: a timer pause, and polling a condition with a
// bound, on the calling coroutine's executor.

#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nivor::test_services {

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, d);
  auto op = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(op);
}

// Polls `done` every `every` until it holds or `limit` passes; gives whether
// it held.
inline boost::asio::awaitable<bool> eventually(std::function<bool()> done,
                                               std::chrono::steady_clock::duration limit = std::chrono::seconds(30),
                                               std::chrono::steady_clock::duration every =
                                                   std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) co_return false;
    auto nap = sleep_for(every);
    co_await std::move(nap);
  }
  co_return true;
}

}  // namespace nivor::test_services
