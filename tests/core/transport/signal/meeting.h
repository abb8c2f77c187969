#pragma once

// Steps two clients take at the rendezvous stand-in, shared by the tests that
// bring a sharer and a viewer together.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "nivor/secure/pairing.h"
#include "nivor/transport/signal.h"

namespace nivor::transport::testing {

// The code both sides pair with.
inline constexpr std::string_view kPairingCode = "7654321";

// The next body, which must be a T; a test failure otherwise.
template <class T>
boost::asio::awaitable<std::optional<T>> recv_as(Signal& signal) {
  auto op = signal.recv();
  FlowResult<Signal::Body> body = co_await std::move(op);
  if (!body) {
    ADD_FAILURE() << "recv failed: " << body.error().text();
    co_return std::nullopt;
  }
  if (auto* value = std::get_if<T>(&*body)) co_return std::move(*value);
  ADD_FAILURE() << "unexpected body " << body->index();
  co_return std::nullopt;
}

inline boost::asio::awaitable<secure::SecureResult<secure::SecureSessionPtr>> pair_sharer(Signal& signal,
                                                                                       std::string join_id) {
  PeerPipe pipe(signal, join_id);
  auto op = secure::pair_as_sharer(pipe, to_bytes(kPairingCode), to_bytes(join_id));
  co_return co_await std::move(op);
}

inline boost::asio::awaitable<secure::SecureResult<secure::SecureSessionPtr>> pair_viewer(Signal& signal,
                                                                                       std::string join_id) {
  PeerPipe pipe(signal, join_id);
  auto op = secure::pair_as_viewer(pipe, to_bytes(kPairingCode), to_bytes(join_id));
  co_return co_await std::move(op);
}

}  // namespace nivor::transport::testing
