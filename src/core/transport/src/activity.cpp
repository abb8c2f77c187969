/*
 * Tells the rendezvous service that a join is in use, sending at most one SessionActive per
 * kActivityInterval; without a reporter a call does nothing.
 */
#include "nivor/transport/activity.h"

#include <mutex>
#include <optional>

#include "nivor/transport/signal.h"

namespace nivor::transport {

struct Activity::Reporter {
  Reporter(SignalSender s, std::string id, std::shared_ptr<const Clock> c)
      : sender(std::move(s)), join_id(std::move(id)), clock(std::move(c)) {}

  const SignalSender sender;
  const std::string join_id;
  const std::shared_ptr<const Clock> clock;
  std::mutex mutex;
  std::optional<Clock::time_point> last;  // under mutex
};

Activity Activity::reporting(SignalSender sender, std::string join_id, std::shared_ptr<const Clock> clock) {
  Activity activity;
  activity.reporter_ = std::make_shared<Reporter>(std::move(sender), std::move(join_id), std::move(clock));
  return activity;
}

void Activity::active() const {
  if (!reporter_) return;
  Reporter& r = *reporter_;
  {
    std::lock_guard lock(r.mutex);
    const Clock::time_point now = r.clock->now();
    if (r.last && now - *r.last < kActivityInterval) return;
    // Set before the send, whose result is dropped: a failed report uses up the interval too. The
    // mutex covers only this check, so of two simultaneous callers one sends.
    r.last = now;
  }
  protocol_rendezvous::SessionActive body;
  body.join_id = r.join_id;
  (void)r.sender.send(std::move(body));
}

}  // namespace nivor::transport
