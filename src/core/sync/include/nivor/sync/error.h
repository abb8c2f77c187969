#pragma once

// Errors of the nivor::sync primitives.
//
//   auto [ec] = co_await tx.send(std::move(item), as_tuple(use_awaitable));
//   if (ec == nivor::sync::SyncError::closed) ...  // the receiver is gone
//
// A wait that was cancelled (or whose primitive was destroyed) completes with
// boost::asio::error::operation_aborted, as Asio's own operations do.

#include <type_traits>

#include <boost/system/error_code.hpp>

namespace nivor::sync {

enum class SyncError {
  closed = 1,  // "the channel is closed": the other side is gone or closed it
  full,        // "the channel is full"
  empty,       // "the channel is empty"
};

const boost::system::error_category& sync_category() noexcept;

inline boost::system::error_code make_error_code(SyncError e) noexcept {
  return {static_cast<int>(e), sync_category()};
}

}  // namespace nivor::sync

template <>
struct boost::system::is_error_code_enum<nivor::sync::SyncError> : std::true_type {};
