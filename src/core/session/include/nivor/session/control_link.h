#pragma once

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "nivor/protocol_share/control.h"
#include "nivor/secure/streams.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/transport/flow_error.h"

namespace nivor::session {

template <class T>
using FlowResult = std::expected<T, transport::FlowError>;

template <class T>
using AsyncFlow = boost::asio::awaitable<FlowResult<T>>;

// The session's control-stream writer with the lock every sender holds for
// one message (or one burst of messages that must not interleave).
struct ControlLink {
  explicit ControlLink(secure::ControlWriter w) : writer(std::move(w)) {}
  sync::AsyncMutex lock;
  secure::ControlWriter writer;
};
using ControlLinkPtr = std::shared_ptr<ControlLink>;

// Sends `message` with the lock already held.
AsyncFlow<void> send_locked(ControlLink& link, protocol_share::ControlMessage message);
// Takes the lock, sends one message, releases the lock.
AsyncFlow<void> send_control(ControlLinkPtr link, protocol_share::ControlMessage message);

}  // namespace nivor::session
