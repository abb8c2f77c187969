#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/test_services/co_require.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/test_services/waits.h"

namespace nivor::transport::testing {

inline const local_services::LocalCa& test_ca() {
  return test_services::shared_ca();
}

// Bound of one test body; a hang fails the test instead of the run.
inline constexpr std::chrono::seconds kTestDeadline{20};

namespace detail {

// Runs the context until `done` or the deadline; rethrows the task's failure.
inline void run_until(boost::asio::io_context& io, const bool& done, const std::exception_ptr& error) {
  boost::asio::steady_timer deadline(io, kTestDeadline);
  deadline.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) io.stop();
  });
  io.restart();
  io.run();
  deadline.cancel();
  if (!done) throw std::runtime_error("the test body did not finish in time");
  if (error) std::rethrow_exception(error);
}

}  // namespace detail

// Runs `task` on `io` (one thread, shared with the stand-ins) until it ends,
// then stops the context. Throws when the task throws or outlives the deadline.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
    done = true;
    io.stop();
  });
  detail::run_until(io, done, error);
  return std::move(*result);
}

inline void run(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
    io.stop();
  });
  detail::run_until(io, done, error);
}

using test_services::sleep_for;

// Polls `done` every few milliseconds until it holds or `limit` passes;
// gives whether it held. Gives up well inside kTestDeadline.
inline boost::asio::awaitable<bool> eventually(std::function<bool()> done,
                                               std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
  return test_services::eventually(std::move(done), limit, std::chrono::milliseconds(5));
}

}  // namespace nivor::transport::testing
