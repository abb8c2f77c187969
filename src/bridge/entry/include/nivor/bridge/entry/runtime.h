#pragma once

// The bridge handler: the asynchronous runtime on which asynchronous calls
// and all network tasks run, and the worker pool for blocking work (key
// store, file reads, picture encoding, system checks). Made on first use
// under a once-guard; stopped once, at shutdown (shutdown.h), and never
// destroyed.

#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nivor::bridge {

struct Runtime {
  boost::asio::io_context& io;        // two threads
  boost::asio::thread_pool& workers;  // one thread per logical processor
};

Runtime& runtime();

// Whether runtime() has made the handler.
bool runtime_started();

// Stops the runtime and the worker pool where they run: queued work is
// dropped, and the threads are joined until `deadline`. False when some did
// not end by then; they are left running. Later calls do nothing.
bool stop_runtime(std::chrono::steady_clock::time_point deadline);

// True on the threads that run the asynchronous runtime. Blocking there
// would stall network tasks, so synchronous handle calls refuse to run.
bool on_runtime_thread();

inline constexpr const char* kBlockingRefusal =
    "a call that blocks cannot run on a thread of the asynchronous runtime";

namespace detail {

template <class F>
struct WorkerJob {
  F work;
  template <class Handler>
  void operator()(Handler handler) {
    using T = std::invoke_result_t<F&>;
    auto executor = boost::asio::get_associated_executor(handler, runtime().io.get_executor());
    boost::asio::post(runtime().workers, [work = std::move(work), handler = std::move(handler), executor]() mutable {
      std::exception_ptr failed;
      T value{};
      try {
        value = work();
      } catch (...) {
        failed = std::current_exception();
      }
      boost::asio::post(executor, [handler = std::move(handler), failed, value = std::move(value)]() mutable {
        std::move(handler)(failed, std::move(value));
      });
    });
  }
};

}  // namespace detail

// Runs blocking work on the worker pool and resumes the awaiting task on its
// own executor with the result (or the work's exception).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_workers(F work) {
  using T = std::invoke_result_t<F&>;
  auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
      detail::WorkerJob<F>{std::move(work)}, boost::asio::use_awaitable);
  T value = co_await std::move(operation);
  co_return value;
}

}  // namespace nivor::bridge
