#pragma once

// The end of one VNC session: set once (the first end wins) and watched by
// the session's tasks and by wait_until_ended.

#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/bridge/entry/values.h"
#include "nivor/sync/notify.h"

namespace nivor::bridge::api::vnc {

// An end without failure.
struct Ended {
  friend bool operator==(const Ended&, const Ended&) = default;
};
using EndValue = std::variant<Ended, VncFailure>;

class EndSignal {
 public:
  // One waiter's view of the end. Its wait completes once the end is set,
  // also when that happened before the wait began. Cancellable.
  class Subscription {
   public:
    explicit Subscription(std::shared_ptr<sync::Notify> notify) : notify_(std::move(notify)) {}
    boost::asio::awaitable<void> wait();

   private:
    std::shared_ptr<sync::Notify> notify_;
  };

  // Stores the value when none is stored yet and wakes every waiter; false
  // when the session had already ended.
  bool end(EndValue value);
  std::optional<EndValue> value() const;
  bool ended() const { return value().has_value(); }

  Subscription subscribe();
  // Waits until the end is set and gives it.
  boost::asio::awaitable<EndValue> stopped();

 private:
  mutable std::mutex mutex_;
  std::optional<EndValue> value_;
  std::vector<std::weak_ptr<sync::Notify>> waiters_;
};

}  // namespace nivor::bridge::api::vnc
