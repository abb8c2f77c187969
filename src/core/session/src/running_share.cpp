/*
 * Holds together everything one approved share needs: the session, the host that captures, the
 * background tasks and the sharer's own controls. approve builds these in order, giving the host
 * the sending ends of two channels whose receiving ends feed the announcer tasks, and passing the
 * host's frames to the video sender. start_capture is a separate step after that. Ending is
 * guarded by one flag, so the waiting and the immediate way of ending never both run.
 */
#include "nivor/session/running_share.h"

#include <mutex>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "nivor/base/live_count.h"
#include "nivor/session/session_end.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::session {

namespace asio = boost::asio;

namespace {

// One counter for all shares, created on first use. The video sender and both announcers count
// themselves in it.
LiveCount& share_tasks() {
  static LiveCount count;
  return count;
}

// The video sender of one running share, counted while it runs.
asio::awaitable<void> run_video_sender(video::SenderParts parts) {
  const LiveCount::Scope counted(share_tasks());
  video::VideoSender sender(std::move(parts));
  auto running = sender.run();
  auto ended = co_await std::move(running);
  (void)ended;  // the sender gives its own notification and log line
}

}  // namespace

std::size_t share_tasks_running() { return share_tasks().now(); }

// Passes each value on until the channel ends or an announcement fails; either one ends the task
// quietly.
asio::awaitable<void> announce_screen_hidden(sync::mpsc<bool>::Receiver hidden, ScreenHiddenAnnouncer announcer) {
  const LiveCount::Scope counted(share_tasks());
  for (;;) {
    auto receiving = hidden.recv(sync::kUseTuple);
    auto [ec, value] = co_await std::move(receiving);
    if (ec || !value) co_return;
    auto announcing = announcer.announce(*value);
    auto sent = co_await std::move(announcing);
    if (!sent) co_return;
  }
}

// Looks the displays up afresh for every id, so the announced list is current. The next id is not
// read until this one has been sent.
asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                        DisplaysLookup displays) {
  const LiveCount::Scope counted(share_tasks());
  for (;;) {
    auto receiving = shown.recv(sync::kUseTuple);
    auto [ec, id] = co_await std::move(receiving);
    if (ec || !id) co_return;
    auto asking = displays();
    std::vector<displays::DisplayInfo> list = co_await std::move(asking);
    auto announcing = announcer.announce(display_list(list, *id));
    auto sent = co_await std::move(announcing);
    if (!sent) co_return;
  }
}

// Lives behind a pointer because a once_flag cannot be moved, and so that references to the
// session stay valid when the RunningShare moves. The session is declared first and is therefore
// destroyed last, after the tasks and the side built from it.
struct RunningShare::Parts {
  explicit Parts(flow::SharerSession s) : session(std::move(s)) {}

  flow::SharerSession session;
  std::shared_ptr<ShareHost> host;
  std::optional<sync::TaskSet> tasks;
  std::optional<SharerSide> side;
  // Shared because the video sender holds this one too, as the host does the next.
  std::shared_ptr<sync::Notify> sender_ended = std::make_shared<sync::Notify>();
  std::shared_ptr<sync::Notify> capture_ended = std::make_shared<sync::Notify>();
  std::once_flag ending;

  // The parts that end without waiting; the host's, if started, is the
  // caller's.
  void stop_tasks() {
    // tasks and side are unset until approve creates them, so ending must also work for a share
    // that was only partly built.
    if (tasks) tasks->cancel_all();
  }
  void stop_side() {
    if (!side) return;
    side->files.stop();
    if (side->update_orders) side->update_orders->close();
  }
};

RunningShare::RunningShare(flow::SharerSession session) : parts_(std::make_unique<Parts>(std::move(session))) {}
RunningShare::RunningShare(RunningShare&&) noexcept = default;
RunningShare& RunningShare::operator=(RunningShare&& other) noexcept {
  if (this != &other) {
    // The parts being replaced are ended first; the check for self-assignment keeps a share from
    // ending itself.
    end_parts_now();
    parts_ = std::move(other.parts_);
  }
  return *this;
}
// Does nothing after a move, which leaves parts_ null, or when the parts were already ended.
RunningShare::~RunningShare() { end_parts_now(); }

// This and the two notify getters must not be called on a share that was moved from; side()
// returns null there.
flow::SharerSession& RunningShare::session() { return parts_->session; }
const SharerSide* RunningShare::side() const { return parts_ && parts_->side ? &*parts_->side : nullptr; }
sync::Notify& RunningShare::sender_ended() { return *parts_->sender_ended; }
sync::Notify& RunningShare::capture_ended() { return *parts_->capture_ended; }

asio::awaitable<FlowResult<RunningShare>> RunningShare::approve(flow::QuickShare share,
                                                                      flow::IncomingRequest request, bool control,
                                                                      bool clipboard, media::MediaOptions options,
                                                                      std::shared_ptr<ShareHost> host) {
  auto listing = host->displays();
  const std::vector<displays::DisplayInfo> shown = co_await std::move(listing);
  // Set before approval because the share is moved into it. The first display is taken as the
  // current one, or 0 when there is none.
  share.set_displays(display_list(shown, shown.empty() ? 0 : shown.front().id));

  auto approving = flow::QuickShare::approve(std::move(share), std::move(request), control, clipboard, std::move(options));
  auto approved = co_await std::move(approving);
  // Nothing of the host has been started yet, so a refusal has nothing to end.
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  RunningShare running(std::move(*approved));
  Parts& parts = *running.parts_;
  flow::SharerSession& session = parts.session;
  flow::SessionCore& core = session.core();
  auto executor = co_await asio::this_coro::executor;

  // From here on the host's parts end with the running share.
  parts.host = host;
  auto linking = host->start_links(executor, core, control);
  co_await std::move(linking);

  // Made before the pipe is opened, because the host gets the sending ends in its records.
  auto [shown_sender, shown_receiver] = sync::mpsc<std::uint32_t>::unbounded();
  auto [hidden_sender, hidden_receiver] = sync::mpsc<bool>::unbounded();
  PictureRecords records;
  records.keyframe = core.events.keyframe;
  records.refine = core.events.refine;
  records.tiles = session.tiles;
  records.pace = session.pace;
  records.wanted = core.events.wanted;
  records.display_shown = std::move(shown_sender);
  records.screen_hidden = std::move(hidden_sender);
  records.capture_ended = parts.capture_ended;
  video::FrameChannel::Receiver frames = host->open_pipe(std::move(records));

  parts.side.emplace(SharerSide{core.gate, session.files(), session.update_orders(),
                                ClipboardSwitch(core.link.control, core.gate),
                                UpdateAnnouncer(core.link.control, core.peer_minor)});

  parts.tasks.emplace(executor);
  parts.tasks->spawn(announce_screen_hidden(std::move(hidden_receiver), ScreenHiddenAnnouncer(core.link.control)),
                     "screen-hidden announcer");
  // Captures the host by shared pointer, which keeps it alive for as long as the announcer may
  // ask.
  DisplaysLookup lookup = [host] { return host->displays(); };
  parts.tasks->spawn(announce_displays(std::move(shown_receiver),
                                       DisplayAnnouncer(core.link.control, session.announced_displays),
                                       std::move(lookup)),
                     "display announcer");
  video::SenderParts sending = session.video_sender_parts(std::move(frames));
  // Has to be set before the parts are moved into the task.
  sending.ended = parts.sender_ended;
  parts.tasks->spawn(run_video_sender(std::move(sending)), "video sender");
  co_return running;
}

asio::awaitable<std::expected<void, std::string>> RunningShare::start_capture() {
  if (!parts_->host) co_return std::unexpected(std::string("nothing to capture into"));
  auto starting = parts_->host->start_capture();
  co_return co_await std::move(starting);
}

// Later callers return at once, without waiting for the first one to finish.
asio::awaitable<void> RunningShare::end_parts() {
  if (!parts_) co_return;
  bool first = false;
  // The flag only picks the first caller, as a co_await cannot stand inside the callback. The work
  // itself follows outside.
  std::call_once(parts_->ending, [&] { first = true; });
  if (!first) co_return;
  parts_->stop_tasks();
  if (parts_->host) {
    auto ending = parts_->host->end();
    co_await std::move(ending);
  }
  parts_->stop_side();
}

// Used where nothing can be awaited, such as the destructor. It keeps the order of end_parts, but
// calls the host's end_now.
void RunningShare::end_parts_now() {
  if (!parts_) return;
  std::call_once(parts_->ending, [&] {
    parts_->stop_tasks();
    if (parts_->host) parts_->host->end_now();
    parts_->stop_side();
  });
}

// Takes the share by value, so the coroutine owns it until the end.
asio::awaitable<FlowResult<void>> RunningShare::end_because(RunningShare share,
                                                                 protocol_share::CloseReason reason) {
  // The viewer hears Close before the parts end: joining capture and the
  // clipboard may take a while on a busy machine, and an end at shutdown has
  // only a few seconds.
  flow::SessionCore& core = share.parts_->session.core();
  auto closing = flow::send_close(core, reason);
  // The result is kept and not acted on here: the parts end whether or not Close went out.
  const bool closed = co_await std::move(closing);
  auto ending = share.end_parts();
  co_await std::move(ending);
  // Moves the core out of the session, so it must come after everything that still uses it.
  auto finishing = flow::end_after_close(std::move(core), closed);
  co_return co_await std::move(finishing);
}

}  // namespace nivor::session
