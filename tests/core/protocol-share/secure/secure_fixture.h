#pragma once

// Shared pieces of the secure-channel tests: a pair of sessions, an
// io_context that runs coroutines to completion, and connected channels over
// the in-memory media path.

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "nivor/secure/connection.h"
#include "nivor/secure/session.h"
#include "nivor/channel/testing/memory_connection.h"

namespace nivor::secure::testing {

inline TransportKey key_of(std::uint8_t start) {
  TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

struct SessionPair {
  SecureSessionPtr viewer;  // initiator
  SecureSessionPtr sharer;  // responder
};

inline SessionPair make_sessions() {
  return {*SecureSession::create(key_of(0), key_of(32), Role::initiator),
          *SecureSession::create(key_of(0), key_of(32), Role::responder)};
}

class SecureFixture : public ::testing::Test {
 protected:
  // Runs `op` to completion; a test whose operation never finishes fails
  // rather than hangs.
  template <class T>
  T run(boost::asio::awaitable<T> op, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto future = boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future);
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      io_.run_for(std::chrono::milliseconds(50));
      io_.restart();
    }
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    return future.get();
  }

  // Spawns `op` to run alongside what run() drives.
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future);
  }

  boost::asio::io_context io_;
  SessionPair sessions_ = make_sessions();
};

}  // namespace nivor::secure::testing
