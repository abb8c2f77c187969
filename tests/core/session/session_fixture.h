/*
 * Lets an ordinary test body drive coroutine code on its own thread. connect() builds both ends on
 * an io_context, and SessionFixture::run() spawns an operation on the fixture's context and turns
 * it until the result is ready. Background coroutines spawned there advance only while the context
 * is being turned.
 */
#pragma once

// Shared pieces of the session tests: an io_context that runs coroutines to
// completion, a pair of sealed sessions and connections over the in-memory
// media path.

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "nivor/secure/connection.h"
#include "nivor/secure/session.h"
#include "nivor/channel/testing/memory_connection.h"

namespace nivor::session::testing {

// Bytes count up from `start`, so different starts give different, repeatable keys.
inline secure::TransportKey key_of(std::uint8_t start) {
  secure::TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

struct Connected {
  std::shared_ptr<channel::testing::MemoryLink> link;
  // The raw ends are kept so that a test can slip another layer beneath a secure connection.
  std::shared_ptr<channel::ChannelConnection> raw_viewer;  // side a
  std::shared_ptr<channel::ChannelConnection> raw_sharer;  // side b
  secure::SecureConnectionPtr viewer;
  secure::SecureConnectionPtr sharer;
};

inline Connected connect(boost::asio::io_context& io, channel::testing::MemoryConnectionOptions options = {}) {
  // Both ends get the same two keys in the same order and differ only in their role.
  auto viewer_session = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::initiator);
  auto sharer_session = *secure::SecureSession::create(key_of(0), key_of(32), secure::Role::responder);
  auto pair = channel::testing::memory_connection_pair(io.get_executor(), options);
  Connected c;
  c.link = pair.link;
  c.raw_viewer = std::move(pair.a);
  c.raw_sharer = std::move(pair.b);
  c.viewer = std::make_shared<secure::SecureConnection>(c.raw_viewer, viewer_session);
  c.sharer = std::make_shared<secure::SecureConnection>(c.raw_sharer, sharer_session);
  return c;
}

class SessionFixture : public ::testing::Test {
 protected:
  // Runs `op` to completion; an operation that never finishes fails the test
  // rather than hangs it.
  template <class T>
  T run(boost::asio::awaitable<T> op, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      // run_for leaves the context stopped when it runs out of work, and a stopped context would
      // return at once on the next turn.
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      // There is no T to return, and get() would block for good because nobody else turns the
      // context.
      std::abort();
    }
    // An exception that escaped the coroutine is rethrown here, in the test body.
    return future.get();
  }

  boost::asio::io_context io_;
};

}  // namespace nivor::session::testing
