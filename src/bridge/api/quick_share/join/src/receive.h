#pragma once

// The running session's receive tasks: video pieces into whole frames for
// the decoder thread, refinement tiles, and the one first-frame report.

#include <chrono>
#include <memory>

#include "nivor/base/clock.h"
#include "nivor/bridge/api/join/join_handle.h"
#include "nivor/session/video.h"
#include "nivor/sync/task_set.h"

namespace nivor::bridge::join {

struct ReceiveParts {
  session::video::VideoReceiver receiver;
  std::shared_ptr<JoinCounters> counters;
  std::shared_ptr<session::channels::IncomingChannels> channels;
  session::ControlLinkPtr control;
  std::shared_ptr<const session::displays::SharerDisplays> displays;
  std::chrono::milliseconds first_frame_step{100};
  std::chrono::milliseconds first_frame_after{3000};
  std::shared_ptr<const Clock> first_frame_clock = system_clock_ptr();
};

// Starts the decoder thread and the three tasks in `tasks`; they end with
// the session's connection, or when `tasks` is cancelled.
void start_receiving(sync::TaskSet& tasks, ReceiveParts parts);

}  // namespace nivor::bridge::join
