#pragma once
// The VNC session's runtime for one test: an io_context on its own thread,
// with blocking starts and waits.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "nivor/bridge/api/vnc/session.h"
#include "nivor/test_services/io_thread.h"

namespace nivor::bridge::api::vnc::testing {

// Generous: the servers and sanitizers share a loaded machine.
inline constexpr std::chrono::seconds kWait{60};

class Runtime {
 public:
  StartResult start(StartParams params, StartOptions options = {}) {
    auto future = boost::asio::co_spawn(io_, start_session(std::move(params), std::move(options)), boost::asio::use_future);
    if (future.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("the session did not start in time");
    return future.get();
  }
  // An end that does not come within kWait reads as cancelled.
  std::expected<void, VncFailure> wait_end(std::shared_ptr<Shared> shared) {
    auto future = boost::asio::co_spawn(io_, wait_until_ended(std::move(shared)), boost::asio::use_future);
    if (future.wait_for(kWait) != std::future_status::ready) return std::unexpected(VncFailure::cancelled);
    return future.get();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  test_services::IoThread thread_{io_};
};

}  // namespace nivor::bridge::api::vnc::testing
