#include "nivor/bridge/entry/runtime.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "nivor/base/log.h"

namespace nivor::bridge {

namespace {

thread_local bool runtime_thread = false;

unsigned logical_processors() { return std::max(1u, std::thread::hardware_concurrency()); }

struct Handler {
  Handler() : io(static_cast<int>(logical_processors())), workers(logical_processors()), guard(io.get_executor()) {
    const unsigned count = std::max(2u, logical_processors());
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this] {
        runtime_thread = true;
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            log::failure(log::Level::error, "a task of the bridge runtime", std::current_exception());
          }
        }
      }).detach();
    }
  }

  boost::asio::io_context io;
  boost::asio::thread_pool workers;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  Runtime view{io, workers};
};

}  // namespace

Runtime& runtime() {
  // Made once and never destroyed: the threads run until the process ends.
  static Handler* handler = new Handler();
  return handler->view;
}

bool on_runtime_thread() { return runtime_thread; }

}  // namespace nivor::bridge
