#pragma once

// Runs an io_context on a thread of its own while other threads call in;
// the thread stops when this goes.

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace nivor::test_services {

class IoThread {
 public:
  explicit IoThread(boost::asio::io_context& io) : io_(io), work_(boost::asio::make_work_guard(io)) {
    io_.restart();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

 private:
  boost::asio::io_context& io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace nivor::test_services
