#pragma once

// Waits the flows compose: sleeping, parking until cancelled, and bounding
// an operation by a time-out.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/sync/select.h"

namespace nivor::session::flow::detail {

// Whether a rendezvous body's join id is `join_id`'s: an empty one names
// every join.
inline bool names_join(const std::string& named, const std::string& join_id) {
  return named.empty() || named == join_id;
}

// Ends by cancellation only.
inline boost::asio::awaitable<void> park() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The operation's value, or nothing when `limit` passed first (the operation
// is then cancelled and has finished).
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                                boost::asio::awaitable<T> op) {
  auto timer = sleep_for(limit);
  auto both = sync::select(std::move(op), std::move(timer));
  auto result = co_await std::move(both);
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

}  // namespace nivor::session::flow::detail
