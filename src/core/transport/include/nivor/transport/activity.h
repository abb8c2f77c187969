#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "nivor/base/clock.h"

namespace nivor::transport {

class SignalSender;

// Least time between two activity reports of one session.
inline constexpr std::chrono::seconds kActivityInterval{60};

// The activity reporter of one running session, made by Signal::activity.
// Copies share one reporter; callable from any thread.
class Activity {
 public:
  // Reports nothing.
  Activity() = default;

  // Sends SessionActive for the session's join when no report went out yet or
  // the last is kActivityInterval or more old; a failed send is ignored.
  // Does nothing without a reporter.
  void active() const;

  bool reports() const { return reporter_ != nullptr; }

 private:
  friend class Signal;
  struct Reporter;

  static Activity reporting(SignalSender sender, std::string join_id, std::shared_ptr<const Clock> clock);

  std::shared_ptr<Reporter> reporter_;
};

}  // namespace nivor::transport
