/*
 * Connects the screen capture thread with the session that sends its frames. open makes a pipe
 * under a new owner number, start_capture starts a capture whose ToSession callbacks carry that
 * number, and close or close_now takes both away again. The process has one slot for a pipe and
 * one for a capture, so a callback or call whose number no longer matches gets a neutral answer
 * instead of touching a newer share. Starting a capture runs on the worker pool, and so does
 * joining its thread when the caller is on the runtime, because both can block.
 */
#include "nivor/bridge/services/screen_output.h"

#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/debug_log.h"
#include "nivor/base/live_count.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/host/x11.h"
#include "nivor/sync/oneshot.h"
#include "nivor/sync/select.h"

namespace nivor::bridge::services::video {

namespace asio = boost::asio;
using Instant = std::chrono::steady_clock::time_point;

namespace {

// The sending end and the shared parts of one share. The owner number is what tells late calls of
// an earlier share from those of the present one.
struct Pipe {
  PipeOwner owner = 0;
  session::video::FrameChannel::Sender frames;
  PipeParts parts;
};

// Captures from their start until their thread is joined.
LiveCount captures;

struct Screen {
  Screen(PipeOwner o, host::ScreenShare s) : owner(o), share(std::move(s)) {}
  PipeOwner owner = 0;
  // Destroyed after the share, so it counts until the thread is joined.
  std::unique_ptr<LiveCount::Scope> count = std::make_unique<LiveCount::Scope>(captures);
  host::ScreenShare share;
};

// Capture threads take this lock in their callbacks, so a capture must not be joined while it is
// held. It also guards last_owner.
std::mutex pipe_mutex;
std::optional<Pipe> pipe_;  // PIPE
PipeOwner last_owner = 0;

// Where both locks are needed, this one is taken first and pipe_mutex inside it, as start_capture
// does. The opposite order could deadlock with it.
std::mutex screen_mutex;
std::optional<Screen> screen_;  // SCREEN

std::mutex started_mutex;
// One slot for the process: a newer start overwrites it and the first frame afterwards empties it.
std::optional<Instant> capture_started;  // CAPTURE_STARTED

using StartOutcome = std::expected<host::ScreenShare, host::HostError>;

// The capture thread is started and joined on the blocking pool; the waiting
// side gives up after the limit, and whatever the work makes afterwards is
// dropped on the pool.
template <class T, class Work>
asio::awaitable<std::optional<T>> on_pool_within(Work work, std::chrono::steady_clock::duration limit) {
  auto [sender, receiver] = sync::oneshot<T>::channel();
  // The handler owns both the work and the sender, so it can finish after the waiting coroutine
  // has gone.
  asio::post(runtime().workers, [work = std::move(work), sender = std::move(sender)]() mutable {
    // A refused send (the waiter gave up) destroys the value here.
    [[maybe_unused]] auto refused = sender.send(work());
  });
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto value = receiver.recv();
  auto timeout = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await sync::select(std::move(value), std::move(timeout));
  // Index 1 is the timer, the second argument of select. The work is not cancelled by this; it
  // only loses its listener.
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

struct StartWork {
  PipeOwner owner;
  host::ShareParts parts;
  // Moves the parts into the capture, so it can be called only once.
  StartOutcome operator()() { return host::ScreenShare::start(std::make_unique<ToSession>(owner), std::move(parts)); }
};

// Drops a capture (joining its thread) and says it is done.
struct DropWork {
  // Shared with the waiting side. If that side gives up, the pool still holds the capture and
  // finishes the drop.
  std::shared_ptr<std::optional<Screen>> screen;
  bool operator()() {
    screen->reset();
    return true;
  }
};

// Does not wait for the drop, unlike close, which awaits a DropWork.
void drop_on_pool(std::optional<Screen> screen) {
  if (!screen) return;
  auto held = std::make_shared<std::optional<Screen>>(std::move(screen));
  asio::post(runtime().workers, [held] { held->reset(); });
}

}  // namespace

Opened open(PipeParts parts) {
  auto [sender, receiver] = session::video::FrameChannel::bounded(session::video::kFrameChannelSize);
  std::optional<Pipe> previous;
  Opened opened;
  {
    std::lock_guard lock(pipe_mutex);
    opened.owner = ++last_owner;
    // A moved-from optional still holds a value; the emplace below replaces it. The earlier
    // share's calls stop matching from here on.
    previous = std::move(pipe_);
    pipe_.emplace(Pipe{opened.owner, std::move(sender), std::move(parts)});
  }
  opened.frames = std::move(receiver);
  return opened;  // the previous pipe goes here, outside the lock
}

host::ShareParts default_share_parts() {
  host::ShareParts parts;
  parts.source = host::x11::capture_source("");
  return parts;
}

// Fails in three ways: the start took too long, the capture itself reported an error, or the
// share's pipe was gone or replaced by the time the capture was ready. The capture is kept only
// when its owner still has the pipe.
asio::awaitable<std::expected<void, host::HostError>> start_capture(PipeOwner owner, host::ShareParts parts) {
  {
    std::lock_guard lock(started_mutex);
    // Set before the work is posted, so the time logged with the first frame includes the start
    // itself.
    capture_started = std::chrono::steady_clock::now();
  }
  auto starting = on_pool_within<StartOutcome>(StartWork{owner, std::move(parts)}, kCaptureStartLimit);
  std::optional<StartOutcome> started = co_await std::move(starting);
  if (!started) co_return std::unexpected(host::HostError("the capture did not start in time"));
  if (!*started) co_return std::unexpected(started->error());
  std::optional<Screen> dropped;
  bool current = false;
  {
    // The screen lock stays held from the owner check to the store, so no other caller can change
    // the screen slot between the two.
    std::lock_guard lock(screen_mutex);
    {
      std::lock_guard pipe_lock(pipe_mutex);
      current = pipe_ && pipe_->owner == owner;
    }
    if (current) {
      // Whatever capture was in the slot gives way to the new one and is joined later on the pool.
      dropped = std::move(screen_);
      screen_.emplace(Screen{owner, std::move(**started)});
    } else {
      // The share is gone, so the fresh capture itself takes the path of the dropped one.
      dropped.emplace(Screen{owner, std::move(**started)});
    }
  }
  // Posted after both locks are released, since the thread being joined may itself be waiting for
  // the pipe lock.
  drop_on_pool(std::move(dropped));
  if (!current) co_return std::unexpected(host::HostError("the share ended before capture started"));
  co_return std::expected<void, host::HostError>{};
}

namespace {

// The owner's capture, taken out; none when another share holds it.
std::optional<Screen> take_screen(PipeOwner owner) {
  std::lock_guard lock(screen_mutex);
  if (!screen_ || screen_->owner != owner) return std::nullopt;
  // The exchange leaves the slot empty. A plain move would leave a hollow value behind, and
  // capturing would go on answering true.
  return std::exchange(screen_, std::nullopt);
}

// The owner's pipe, taken out; none when another share holds it.
std::optional<Pipe> take_pipe(PipeOwner owner) {
  std::lock_guard lock(pipe_mutex);
  if (!pipe_ || pipe_->owner != owner) return std::nullopt;
  return std::exchange(pipe_, std::nullopt);
}

}  // namespace

// Ends the capture first and removes the pipe after, so the last callbacks of the thread still
// find their pipe. The wait is limited, and the pipe goes even when the join takes longer. A
// second call for the same owner finds nothing and does no harm.
asio::awaitable<void> close(PipeOwner owner) {
  auto taken = std::make_shared<std::optional<Screen>>(take_screen(owner));
  if (*taken) {
    auto dropping = on_pool_within<bool>(DropWork{taken}, kCaptureStartLimit);
    co_await std::move(dropping);
  }
  (void)take_pipe(owner);
}

void close_now(PipeOwner owner) {
  std::optional<Screen> taken = take_screen(owner);
  (void)take_pipe(owner);
  // On the runtime thread the join goes to the pool. On any other thread the capture is destroyed
  // on return, so the caller waits for the join here.
  if (on_runtime_thread()) drop_on_pool(std::move(taken));
}

bool capturing(PipeOwner owner) {
  std::lock_guard lock(screen_mutex);
  return screen_ && screen_->owner == owner;
}

bool pipe_open(PipeOwner owner) {
  std::lock_guard lock(pipe_mutex);
  return pipe_ && pipe_->owner == owner;
}

std::size_t live_captures() { return captures.now(); }

std::vector<host::DisplayInfo> displays(host::CaptureSource& source) {
  std::vector<host::DisplayInfo> list = source.displays();
  // With fewer than two displays there is nothing to choose, so one display gives an empty list
  // and two give both.
  if (list.size() < 2) list.clear();
  return list;
}

std::vector<host::DisplayInfo> displays() { return displays(*host::x11::capture_source("")); }

// Every operation holds the pipe's lock while it works on the pipe, and
// answers for its own share's pipe only; `neutral` otherwise.
template <class R, class F>
R with_pipe(PipeOwner owner, R neutral, F work) {
  // The lock is not recursive, so the work must not call with_pipe again or anything else that
  // takes the pipe lock.
  std::lock_guard lock(pipe_mutex);
  if (!pipe_ || pipe_->owner != owner) return neutral;
  return work(*pipe_);
}

template <class F>
void with_pipe(PipeOwner owner, F work) {
  std::lock_guard lock(pipe_mutex);
  // Without a matching pipe the work is skipped silently.
  if (pipe_ && pipe_->owner == owner) work(*pipe_);
}

void ToSession::display_shown(std::uint32_t id) {
  with_pipe(owner_, [&](Pipe& pipe) { [[maybe_unused]] auto sent = pipe.parts.display_shown.try_send(id); });
}

std::optional<host::RefineAreas> ToSession::refine_wanted() {
  // The request leaves the pipe before it is checked, so one that yields no areas is not tried
  // again. The areas are worked out after the lock is released.
  std::optional<protocol_share::RefineRequest> request = with_pipe(
      owner_, std::optional<protocol_share::RefineRequest>(), [](Pipe& pipe) { return pipe.parts.refine->take(); });
  if (!request) return std::nullopt;
  std::optional<std::vector<host::Area>> areas =
      session::refine::areas_of(request->width, request->height, request->blocks);
  if (!areas) return std::nullopt;
  return host::RefineAreas{std::move(*areas), request->width, request->height};
}

double ToSession::bit_rate_scale() {
  // 1.0 leaves the bit rate as it is when the share is gone.
  return with_pipe(owner_, 1.0, [](Pipe& pipe) { return pipe.parts.pace.bit_rate_scale(); });
}

void ToSession::capture_failed(const host::HostError& error) {
  debug_log("capture failed, opening again: " + error.text());
}

std::optional<std::uint32_t> ToSession::display_wanted() {
  return with_pipe(owner_, std::optional<std::uint32_t>(), [](Pipe& pipe) { return pipe.parts.wanted->display(); });
}

void ToSession::capture_gave_up() {
  debug_log("capture gave up");
  // Unlike capture_failed, which only logs, this wakes whoever waits for the end of the capture.
  with_pipe(owner_, [](Pipe& pipe) { pipe.parts.capture_ended->notify_one(); });
}

bool ToSession::keyframe_wanted() {
  const bool asked = with_pipe(owner_, false, [](Pipe& pipe) { return pipe.parts.keyframe.take(); });
  if (asked) debug_log("keyframe asked");
  return asked;
}

bool ToSession::hold() {
  return with_pipe(owner_, false, [](Pipe& pipe) { return pipe.parts.pace.hold(); });
}

void ToSession::tile(host::RawTile tile) {
  with_pipe(owner_, [&](Pipe& pipe) { pipe.parts.tiles->push(std::move(tile)); });
}

void ToSession::frame(host::RawFrame frame) {
  std::optional<Instant> started;
  {
    std::lock_guard lock(started_mutex);
    // Taking the time out makes only the first frame after a start log its delay.
    started = std::exchange(capture_started, std::nullopt);
  }
  if (started) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started);
    debug_log("first frame " + std::to_string(ms.count()) + " ms after capture started");
  }
  debug_log("sent frame " + std::to_string(frame.data.size()) + " bytes key " + (frame.keyframe ? "true" : "false") +
            " capture_ms " + std::to_string(frame.capture_ms) + " changed " +
            (frame.changed ? "true" : "false"));
  const bool dropped = with_pipe(owner_, false, [&](Pipe& pipe) {
    // Must come before the send, which moves the frame and its list of changes away.
    pipe.parts.tiles->drop_changed(frame.changed);
    if (pipe.frames.try_send(std::move(frame))) return false;
    // Later frames may build on the one that was refused, so a keyframe is asked for to give the
    // receiver a fresh start.
    pipe.parts.keyframe.request();
    return true;
  });
  if (dropped) debug_log("frame queue full, dropped");
}

bool ToSession::paused() {
  return with_pipe(owner_, false, [](Pipe& pipe) { return pipe.parts.wanted->paused(); });
}

void ToSession::wake_by(std::function<void()> wake) {
  with_pipe(owner_, [&](Pipe& pipe) {
    // The same function is set on all three sources, so a keyframe request, a refine request or a
    // change of what is wanted can each wake the capture.
    pipe.parts.keyframe.wake().set(wake);
    pipe.parts.refine->wake().set(wake);
    pipe.parts.wanted->wake().set(wake);
  });
}


}  // namespace nivor::bridge::services::video
