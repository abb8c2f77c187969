/*
 * Carries one share from start to end as a state: Waiting holds the share, wait_for_request parks
 * a viewer's request as Asked, approve turns that into Sharing, and Ended holds nothing. A
 * transition takes the state out under state_lock_, leaving Ended behind, and puts a new one back
 * where the share goes on, so a failure on the way ends it. The waits for a request, a withdrawal,
 * the first frame and the end hold that lock throughout, so stop first wakes them through stop_
 * and the decision flag. Accessors and side channels do without the lock.
 */
#include "nivor/bridge/api/quick_share/share_handle.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/api/quick_share/records.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/sync/select.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace flow = session::flow;
namespace pr = protocol_rendezvous;
namespace ps = protocol_share;
using api::share_failure_from;
using transport::FlowError;

// The link, the expiry and the code requester are taken from the share before it is moved into
// state_, so they can be used without the state lock while a wait has the share. Members are
// initialised in the order the class declares them, so state_ must stay declared after these
// three.
ShareHandle::ShareHandle(flow::QuickShare share, std::shared_ptr<const Clock> clock)
    : link_(share.link()),
      expiry_(share.expiry()),
      clock_(std::move(clock)),
      code_requester_(share.code_requester()),
      options_(default_share_options()),
      state_(Waiting{std::move(share)}) {}

ShareHandle::~ShareHandle() {
  // Nothing waits here: dropping the running share cancels its tasks and
  // joins capture off the runtime's threads.
  state_ = Ended{};
  stop_side_channels();
}

// ---- Accessors -------------------------------------------------------------------

std::optional<std::uint32_t> ShareHandle::seconds_left() const {
  // A share without an expiry has no countdown, which is not the same as 0 seconds left.
  if (!expiry_) return std::nullopt;
  const auto now = clock_->now();
  // An expiry at or before now is answered here, since a negative count would wrap to a huge
  // number in the unsigned cast below.
  if (*expiry_ <= now) return 0;
  // The fraction is cut off: 90.9 seconds left are told as 90, and 0.4 as 0. The cap keeps more
  // than 4294967295 seconds from wrapping round.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*expiry_ - now).count();
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

// The flag is set before the waiters are woken, so a woken watch finds it true and ends; the other
// way round it could still see false and wait again. It stays set until wait_for_request parks a
// new request or check_unlock hands the request back to the usual decision.
void ShareHandle::want_decision() {
  decided_.store(true);
  decision_.notify_waiters();
}

bool ShareHandle::clipboard_open() const {
  const SideChannels* side = side_channels();
  return side != nullptr && side->gate.is_open();
}

// Asks the gate for control and for the peer's permission, not whether it is open. Like
// clipboard_open, it is false until approve has set the side channels.
bool ShareHandle::clipboard_possible() const {
  const SideChannels* side = side_channels();
  return side != nullptr && side->gate.control() && side->gate.peer_allows();
}

// The id has a mutex of its own because check_unlock writes it while holding state_lock_ and then
// goes on to the password; a reader that needed the state lock would wait for all of that.
std::optional<std::string> ShareHandle::unlock_entry_id() const {
  std::lock_guard lock(unlock_mutex_);
  return unlock_entry_id_;
}

void ShareHandle::set_unlock_entry_id(std::string id) {
  std::lock_guard lock(unlock_mutex_);
  unlock_entry_id_ = std::move(id);
}

// The badge and the join id belong to the same request. wait_for_request replaces both under
// staff_mutex_, so a name is not looked up with the badge of one viewer and the join id of
// another.
std::optional<std::string> ShareHandle::requester_staff_name(std::string key) const {
  std::lock_guard lock(staff_mutex_);
  return services::staff_badge::staff_name(key, staff_badge_, std::string(staff_join_id_.begin(), staff_join_id_.end()));
}

// Only the first call stores its channels; a later one changes nothing and returns false. That
// fits approve, which gets this far at most once for a handle, because a share that has left Asked
// for Sharing can only go on to Ended.
bool ShareHandle::set_side_channels(SideChannels channels) {
  bool stored = false;
  std::call_once(side_once_, [&] {
    side_.emplace(std::move(channels));
    // The pointer is published after side_ is fully built. The release here pairs with the acquire
    // in side_channels(), so a thread that sees the pointer also sees the finished contents. side_
    // is not replaced afterwards, so the pointer stays good as long as the handle.
    side_published_.store(&*side_, std::memory_order_release);
    stored = true;
  });
  return stored;
}

const ShareHandle::SideChannels* ShareHandle::side_channels() const {
  return side_published_.load(std::memory_order_acquire);
}

// Stops the channels but leaves them stored, so a side pointer that another coroutine holds across
// a wait stays valid. Closing the update orders is what makes next_update_order answer cancelled.
void ShareHandle::stop_side_channels() {
  const SideChannels* side = side_channels();
  if (side == nullptr) return;
  if (side->clipboard) side->clipboard->stop();
  if (side->files) side->files->stop();
  if (side->update_orders) side->update_orders->close();
}

// ---- Waits -----------------------------------------------------------------------

namespace {

// Turns a notification into an awaitable without a result, to be one arm of a select. It keeps
// only a reference, so the Notify must outlive the wait; the callers ensure that by holding the
// handle.
asio::awaitable<void> stop_given(sync::Notify& stop) {
  auto waiting = stop.notified(sync::kUseTuple);
  auto [ignored] = co_await std::move(waiting);
  (void)ignored;
}

// The video sender ends at once when the media path closes, and so before
// the session's own end can tell how it ended (the viewer's Close, the
// service's word, the path's end): that end is given this long to come.
constexpr std::chrono::milliseconds kSenderEndGrace{1000};

// The sender's end, once the grace has passed.
asio::awaitable<void> sender_ended_for_good(sync::Notify& ended) {
  auto waiting = stop_given(ended);
  co_await std::move(waiting);
  // With a sender that ends at 0 ms, a session end arriving at 300 ms wins the select in
  // wait_until_ended and gives its precise reason. If none has come by 1000 ms, this returns and
  // the answer is network.
  asio::steady_timer timer(co_await asio::this_coro::executor, kSenderEndGrace);
  co_await timer.async_wait(sync::kUseTuple);
}

// Ends once the decided flag is set. The notification keeps nothing, so a
// decision given between the caller's check and this wait is caught by
// looking at the flag again now and then.
asio::awaitable<void> decision_made(sync::Notify& decision, const std::atomic<bool>& decided,
                                    std::chrono::milliseconds recheck) {
  auto executor = co_await asio::this_coro::executor;
  // The flag alone decides: a wake-up or a timer tick only leads to another look at it. A missed
  // notification therefore costs at most about one recheck interval.
  while (!decided.load()) {
    asio::steady_timer timer(executor, recheck);
    auto notified = decision.notified(sync::kUseTuple);
    auto ticking = timer.async_wait(sync::kUseTuple);
    auto either = sync::select(std::move(notified), std::move(ticking));
    co_await std::move(either);
  }
}

// Serves the waiting share until the parked viewer leaves (true) or the
// connection fails. Join requests of other viewers meanwhile are refused
// without counting against their route, so they hear at once that the share
// is busy instead of waiting for an answer that never comes.
asio::awaitable<transport::FlowResult<bool>> until_withdrawn(flow::QuickShare& share, std::string join_id) {
  for (;;) {
    auto next = share.next_waiting_message();
    auto body = co_await std::move(next);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (auto* left = std::get_if<pr::PeerLeft>(&*body)) {
      // The leave of some other viewer does not withdraw the parked request, so the loop goes on.
      if (left->join_id == join_id) co_return true;
      continue;
    }
    if (auto* requested = std::get_if<pr::JoinRequested>(&*body)) {
      pr::RejectAccess refusal;
      refusal.join_id = requested->join_id;
      // A refusal that cannot be sent counts as a failed connection and ends the watch. Messages
      // of other kinds are read and dropped.
      if (auto sent = share.signal().send(std::move(refusal)); !sent) co_return std::unexpected(std::move(sent.error()));
    }
  }
}

std::string optional_debug(const std::optional<std::string>& value) {
  return value ? "Some(" + *value + ")" : "None";
}

}  // namespace

asio::awaitable<std::expected<std::string, ShareFailure>> ShareHandle::request_code(
    std::shared_ptr<ShareHandle> handle) {
  // Takes no state lock: wait_for_request holds it for as long as it waits, and a code is needed
  // during just that time.
  auto asking = handle->code_requester_.request();
  auto reply = co_await std::move(asking);
  if (!reply) co_return std::unexpected(share_failure_from(reply.error()));
  co_return std::move(*reply);
}

asio::awaitable<std::expected<PeerInfo, ShareFailure>> ShareHandle::wait_for_request(
    std::shared_ptr<ShareHandle> handle) {
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::cancelled);
  // The share moves into this coroutine for the whole wait and state_ reads Ended meanwhile, which
  // no one sees because the lock is held. Each return that does not put Waiting back leaves the
  // share ended. That includes a call in a wrong state, so call this only while the share is
  // Waiting.
  State taken = std::exchange(handle->state_, Ended{});
  auto* waiting = std::get_if<Waiting>(&taken);
  if (waiting == nullptr) co_return std::unexpected(ShareFailure::unexpected);
  flow::QuickShare share = std::move(waiting->share);
  taken = Ended{};

  ask_log("waiting for request");
  auto stopped = stop_given(handle->stop_);
  auto updating = stop_given(handle->update_end_);
  auto next = share.next_waited();
  // The position in the select is the index tested below: 0 for stop, 1 for an update, 2 for a
  // message or an error from the service.
  auto first = sync::select(std::move(stopped), std::move(updating), std::move(next));
  auto outcome = co_await std::move(first);
  if (outcome.index() == 0) {
    ask_log("waiting for request: cancelled");
    (void)flow::QuickShare::cancel(std::move(share));
    co_return std::unexpected(ShareFailure::cancelled);
  }
  if (outcome.index() == 1) {
    // end_for_update releases the share once it has the lock.
    handle->state_ = Waiting{std::move(share)};
    co_return std::unexpected(ShareFailure::cancelled);
  }
  auto waited = std::move(std::get<2>(outcome));
  // After a failed wait the state stays Ended, so the caller needs a new share and cannot simply
  // wait again.
  if (!waited) {
    ask_log("request: error " + optional_debug(waited.error().debug()) + ", unlock None");
    co_return std::unexpected(share_failure_from(waited.error()));
  }
  auto* request = std::get_if<flow::IncomingRequest>(&*waited);
  if (request == nullptr) {
    // Wrong codes closed the code route: the caller hears of it and waits
    // again; the link still works.
    ask_log("request: the code route closed");
    handle->state_ = Waiting{std::move(share)};
    co_return std::unexpected(ShareFailure::locked);
  }
  ask_log("request: error None, unlock " +
          optional_debug(std::string(request->unlock.has_value() ? "true" : "false")));

  {
    std::lock_guard lock(handle->staff_mutex_);
    // Stored for requester_staff_name before the request is moved into the state below.
    handle->staff_badge_ = request->details.staff_proof;
    handle->staff_join_id_ = to_bytes(request->join_id);
  }
  handle->wants_unlock_.store(request->unlock.has_value());
  // Clears the decision left from the previous request. Without this, wait_until_withdrawn would
  // return false at once for the new one.
  handle->decided_.store(false);
  // Copied from the request before the next line moves it away.
  PeerInfo info = api::peer_info_from(request->details);
  handle->state_ = Asked{std::move(share), std::make_unique<flow::IncomingRequest>(std::move(*request))};
  co_return info;
}

asio::awaitable<std::expected<bool, ShareFailure>> ShareHandle::wait_until_withdrawn(
    std::shared_ptr<ShareHandle> handle) {
  // A decision already made is answered without the lock, which the deciding call may be holding.
  if (handle->decided_.load()) co_return false;
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return false;
  auto* asked = std::get_if<Asked>(&handle->state_);
  // Looked at again because a decision may have been made, or the request answered, while this
  // waited for the lock.
  if (handle->decided_.load() || asked == nullptr) co_return false;

  // The share stays in state_ during the watch, as the lock keeps others away. A decision ends the
  // watch with the request still parked, and the waiting approve, reject or check_unlock then gets
  // the lock.
  auto deciding = decision_made(handle->decision_, handle->decided_, handle->bounds_.decision_recheck);
  auto watching = until_withdrawn(asked->share, asked->request->join_id);
  auto first = sync::select(std::move(deciding), std::move(watching));
  auto outcome = co_await std::move(first);
  if (outcome.index() == 0) co_return false;

  auto watched = std::move(std::get<1>(outcome));
  // The viewer is gone or the connection failed, so the request is dropped either way. Only after
  // a withdrawal does the share go back to Waiting; a failed connection leaves Ended.
  State taken = std::exchange(handle->state_, Ended{});
  auto& was = std::get<Asked>(taken);
  if (!watched) co_return std::unexpected(share_failure_from(watched.error()));
  handle->wants_unlock_.store(false);
  handle->state_ = Waiting{std::move(was.share)};
  co_return true;
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::reject(std::shared_ptr<ShareHandle> handle) {
  ask_log("reject");
  // Must come before the lock: a running wait_until_withdrawn holds it and lets go only once a
  // decision is made.
  handle->want_decision();
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::unexpected);
  // From here a failure leaves the share Ended, whether no request was parked or the refusal could
  // not be sent.
  State taken = std::exchange(handle->state_, Ended{});
  auto* asked = std::get_if<Asked>(&taken);
  if (asked == nullptr) co_return std::unexpected(ShareFailure::unexpected);

  ps::Reject refusal;
  refusal.reason = ps::RejectReason::Declined;
  refusal.locked_seconds = 0;
  if (auto refused = refuse_parked(*asked, refusal); !refused) co_return std::unexpected(refused.error());
  handle->state_ = Waiting{std::move(asked->share)};
  co_return std::expected<void, ShareFailure>{};
}

// Shared by reject and check_unlock, which differ only in the reason. The caller must hold the
// state lock and have taken the state out; it puts Waiting back only after success.
std::expected<void, ShareFailure> ShareHandle::refuse_parked(Asked& asked, ps::Reject refusal) {
  const flow::IncomingRequest& request = *asked.request;
  // The sealed message goes first, so the viewer gets the precise reason under the session it
  // shares with this side. Then the service is told that the join is refused, with the route it
  // came by.
  auto sent = asked.share.signal().send_sealed(*request.session, request.join_id, ps::ControlMessage(refusal));
  if (!sent) return std::unexpected(share_failure_from(sent.error()));
  if (auto refused = asked.share.refuse(request.join_id, request.route); !refused) {
    return std::unexpected(share_failure_from(refused.error()));
  }
  return {};
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::stop(std::shared_ptr<ShareHandle> handle) {
  ask_log("share stop");
  // Both wake-ups are needed before the lock: stop_ ends the waits for a request, for the first
  // frame and for the end, and the decision ends a watch for withdrawal. Otherwise this would
  // queue behind a wait that may last as long as the session.
  handle->stop_.notify_one();
  handle->want_decision();
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  (void)lock_error;  // the lock is only lost when the handle goes, and then nobody asks

  // A running share's Close goes first; its parts end after it.
  handle->stop_side_channels();
  State taken = std::exchange(handle->state_, Ended{});
  // Keeps its default, success, when the state was already Ended, so stopping twice does no harm.
  transport::FlowResult<void> ended;
  if (auto* waiting = std::get_if<Waiting>(&taken)) {
    ended = flow::QuickShare::cancel(std::move(waiting->share));
  } else if (auto* asked = std::get_if<Asked>(&taken)) {
    ended = flow::QuickShare::cancel(std::move(asked->share));
  } else if (auto* sharing = std::get_if<Sharing>(&taken)) {
    auto ending = session::RunningShare::end_because(std::move(sharing->share), ps::CloseReason::Unspecified);
    ended = co_await std::move(ending);
  }
  // The ending is done, so others may have the lock before the rest of the old state is destroyed.
  guard.unlock();
  taken = Ended{};
  if (!ended) co_return std::unexpected(share_failure_from(ended.error()));
  co_return std::expected<void, ShareFailure>{};
}

// ---- The running share -------------------------------------------------------------

namespace {

// The result of wait_until_ended for an end the session reached by itself.
std::expected<void, ShareFailure> ended_because(flow::EndReason reason) {
  // Only an end without a reason counts as success; the rest become failures the user interface
  // can tell apart.
  switch (reason) {
    case flow::EndReason::NoReason: return {};
    case flow::EndReason::AwayTooLong: return std::unexpected(ShareFailure::peer_away_too_long);
    case flow::EndReason::CaptureFailed: return std::unexpected(ShareFailure::peer_capture_failed);
    case flow::EndReason::Updating: return std::unexpected(ShareFailure::peer_updating);
    case flow::EndReason::NotMe: return std::unexpected(ShareFailure::not_me);
    // The path to the viewer timed out: the connection broke.
    case flow::EndReason::ConnectionLost: return std::unexpected(ShareFailure::network);
    case flow::EndReason::ByService: break;
  }
  // The service ended the session for a reason nobody here can act on; the
  // joining side answers the same.
  return std::unexpected(ShareFailure::not_available);
}

}  // namespace

// Ends the parts of a session that is already over, so no Close is sent. The state itself is left
// for the caller to replace, and side channels are stopped even when nothing was running.
asio::awaitable<void> ShareHandle::end_running(State& state) {
  if (auto* sharing = std::get_if<Sharing>(&state)) {
    auto ending = sharing->share.end_parts();
    co_await std::move(ending);
  }
  stop_side_channels();
}

asio::awaitable<std::expected<ConnectionPath, ShareFailure>> ShareHandle::approve(std::shared_ptr<ShareHandle> handle,
                                                                                   bool control, bool clipboard) {
  ask_log(std::string("approve, control ") + (control ? "true" : "false"));
  handle->want_decision();
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::unexpected);
  // Every failure from here on leaves the state Ended, so a share that could not be approved
  // cannot be approved again.
  State taken = std::exchange(handle->state_, Ended{});
  auto* asked = std::get_if<Asked>(&taken);
  if (asked == nullptr) {
    // Approving a running share again ends it with all it started here.
    auto ending = handle->end_running(taken);
    co_await std::move(ending);
    co_return std::unexpected(ShareFailure::unexpected);
  }
  flow::QuickShare share = std::move(asked->share);
  std::unique_ptr<flow::IncomingRequest> request = std::move(asked->request);
  taken = Ended{};

  // The session and this method share the HostParts. Its pipe and clipboard are empty until
  // open_pipe and start_links have run, which is why they are read only after approve has
  // returned.
  auto host = std::make_shared<HostParts>(handle->options_);
  auto approving = session::RunningShare::approve(std::move(share), std::move(*request), control, clipboard,
                                                  handle->options_.media, host);
  auto approved = co_await std::move(approving);
  if (!approved) co_return std::unexpected(share_failure_from(approved.error()));
  session::RunningShare running = std::move(*approved);
  // Read now, because running is moved away on both ways out below.
  const ConnectionPath path = api::connection_path_from(running.session().path());

  // Nothing below waits until capture starts, so the side channels are set
  // in one go.
  const session::SharerSide& parts = *running.side();
  handle->set_side_channels(SideChannels{parts.gate, parts.files, parts.update_orders, host->pipe(), host->clipboard(),
                                         parts.clipboard_switch, parts.update_announcer});

  auto starting = running.start_capture();
  auto started = co_await std::move(starting);
  if (!started) {
    debug_log("capture did not start: " + started.error());
    // The running share is not in state_ yet, so stop() would not find it; the session has to be
    // closed here.
    auto closing = session::RunningShare::end_because(std::move(running), ps::CloseReason::CaptureFailed);
    auto closed = co_await std::move(closing);
    (void)closed;  // capture's failure is the answer either way
    co_return std::unexpected(ShareFailure::capture_failed);
  }
  handle->state_.emplace<Sharing>(std::move(running));
  co_return path;
}

// The caller must already hold the state lock, as this does not take it. The viewer is told that
// capture failed, but a failure to tell it is ignored, because the answer is the same.
asio::awaitable<ShareFailure> ShareHandle::end_capture_failed(std::shared_ptr<ShareHandle> handle) {
  handle->stop_side_channels();
  State taken = std::exchange(handle->state_, Ended{});
  if (auto* sharing = std::get_if<Sharing>(&taken)) {
    auto closing = session::RunningShare::end_because(std::move(sharing->share), ps::CloseReason::CaptureFailed);
    auto closed = co_await std::move(closing);
    (void)closed;
  }
  co_return ShareFailure::capture_failed;
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::wait_for_first_frame(
    std::shared_ptr<ShareHandle> handle) {
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::unexpected);
  auto* sharing = std::get_if<Sharing>(&handle->state_);
  if (sharing == nullptr) co_return std::unexpected(ShareFailure::unexpected);

  auto shown = sharing->share.session().wait_for_first_frame();
  auto stopped = stop_given(handle->stop_);
  auto sender_ended = stop_given(sharing->share.sender_ended());
  auto capture_ended = stop_given(sharing->share.capture_ended());
  // The position of each arm is the index in the switch: first frame, stop, sender's end,
  // capture's end. The sender's end gets no grace here and is answered as network at once.
  auto first = sync::select(std::move(shown), std::move(stopped), std::move(sender_ended), std::move(capture_ended));
  auto outcome = co_await std::move(first);
  switch (outcome.index()) {
    case 0: {
      auto confirmed = std::get<0>(std::move(outcome));
      if (!confirmed) co_return std::unexpected(share_failure_from(confirmed.error()));
      co_return std::expected<void, ShareFailure>{};
    }
    case 1: co_return std::unexpected(ShareFailure::cancelled);
    case 2: co_return std::unexpected(ShareFailure::network);
    default: break;
  }
  // Only a failed capture ends the share from here. The other outcomes leave it Sharing, so
  // wait_until_ended or stop can follow.
  auto ending = end_capture_failed(handle);
  const ShareFailure failure = co_await std::move(ending);
  co_return std::unexpected(failure);
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::wait_until_ended(std::shared_ptr<ShareHandle> handle) {
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  if (lock_error) co_return std::unexpected(ShareFailure::unexpected);
  auto* sharing = std::get_if<Sharing>(&handle->state_);
  if (sharing == nullptr) co_return std::unexpected(ShareFailure::unexpected);

  auto ended = sharing->share.session().wait_for_end();
  auto stopped = stop_given(handle->stop_);
  auto updating = stop_given(handle->update_end_);
  // The grace applies to this arm alone; a stop, an update or a failed capture is answered without
  // delay.
  auto sender_ended = sender_ended_for_good(sharing->share.sender_ended());
  auto capture_ended = stop_given(sharing->share.capture_ended());
  auto first = sync::select(std::move(ended), std::move(stopped), std::move(updating), std::move(sender_ended),
                            std::move(capture_ended));
  auto outcome = co_await std::move(first);
  switch (outcome.index()) {
    case 0: {
      const flow::EndReason reason = std::get<0>(outcome);
      debug_log("share ended: reason " + std::to_string(static_cast<int>(reason)));
      // The session is over, but the share is still in state_, so its parts are ended there before
      // the state is replaced.
      auto ending = handle->end_running(handle->state_);
      co_await std::move(ending);
      // The other side or the service ended it: nothing more is sent.
      handle->state_ = Ended{};
      co_return ended_because(reason);
    }
    // For a stop or an update the state stays Sharing: returning frees the lock, and the stop or
    // end_for_update waiting for it then sends the Close with its own reason.
    case 1: co_return std::unexpected(ShareFailure::cancelled);
    case 2: co_return std::unexpected(ShareFailure::updating);
    case 3: co_return std::unexpected(ShareFailure::network);
    default: break;
  }
  auto ending = end_capture_failed(handle);
  const ShareFailure failure = co_await std::move(ending);
  co_return std::unexpected(failure);
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::end_for_update(std::shared_ptr<ShareHandle> handle) {
  ask_log("end for update");
  handle->update_end_.notify_one();
  // A watch of a parked request lets go of the lock too.
  handle->want_decision();
  auto locking = handle->state_lock_.lock(sync::kUseTuple);
  auto [lock_error, guard] = co_await std::move(locking);
  (void)lock_error;  // the lock is only lost when the handle goes, and then nobody asks
  handle->stop_side_channels();
  // wait_for_request puts the share back as Waiting when it is woken for an update, so a share
  // that was waiting is let go here too.
  State taken = std::exchange(handle->state_, Ended{});
  if (auto* sharing = std::get_if<Sharing>(&taken)) {
    auto ending = session::RunningShare::end_because(std::move(sharing->share), ps::CloseReason::Updating);
    auto ended = co_await std::move(ending);
    if (!ended) co_return std::unexpected(share_failure_from(ended.error()));
  }
  // A waiting share or a parked request is simply let go: its connection
  // to the service closes.
  co_return std::expected<void, ShareFailure>{};
}

// ---- Side channels -----------------------------------------------------------------

asio::awaitable<std::expected<bool, ShareFailure>> ShareHandle::set_clipboard(std::shared_ptr<ShareHandle> handle,
                                                                             bool enabled) {
  // No state lock here or in the methods below: wait_until_ended holds it for the whole session,
  // and these must work meanwhile. Before approval there is no switch, and the answer is false.
  const SideChannels* side = handle->side_channels();
  if (side == nullptr || !side->clipboard_switch) co_return false;
  auto setting = side->clipboard_switch->set(enabled);
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(share_failure_from(set.error()));
  // The switch's own answer is passed on, which need not equal the value asked for.
  co_return *set;
}

asio::awaitable<std::optional<std::string>> ShareHandle::next_clipboard_text(std::shared_ptr<ShareHandle> handle) {
  const SideChannels* side = handle->side_channels();
  // None comes back at once when there is no clipboard link, without waiting for one to be set.
  if (side == nullptr || !side->clipboard) co_return std::nullopt;
  auto next = services::ClipboardLink::next_text(side->clipboard);
  co_return co_await std::move(next);
}

asio::awaitable<std::expected<void, ShareFailure>> ShareHandle::offer_update(std::shared_ptr<ShareHandle> handle,
                                                                            std::string version) {
  const SideChannels* side = handle->side_channels();
  if (side == nullptr || !side->update_announcer) co_return std::unexpected(ShareFailure::unexpected);
  auto announcing = side->update_announcer->announce(std::move(version));
  auto announced = co_await std::move(announcing);
  if (!announced) co_return std::unexpected(share_failure_from(announced.error()));
  co_return std::expected<void, ShareFailure>{};
}

asio::awaitable<std::expected<std::string, ShareFailure>> ShareHandle::next_update_order(
    std::shared_ptr<ShareHandle> handle) {
  const SideChannels* side = handle->side_channels();
  if (side == nullptr || !side->update_orders) co_return std::unexpected(ShareFailure::unexpected);
  const std::shared_ptr<session::update_offer::UpdateOrders> orders = side->update_orders;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Looked at before taking an order, so nothing is handed out once stop_side_channels has
    // closed the orders, even if one is still there.
    if (orders->closed()) co_return std::unexpected(ShareFailure::cancelled);
    if (std::optional<std::string> order = orders->take()) {
      // The offer is read anew for each order. With 2.1 on offer, an order for 2.0 is logged and
      // dropped, and the loop takes the next one without waiting; an order for 2.1 is returned.
      const std::string offered = side->update_announcer ? side->update_announcer->offered() : std::string();
      // Only the update on offer may be installed at the viewer's word.
      if (!offered.empty() && *order == offered) co_return std::move(*order);
      debug_log("update order for a version not on offer, dropped: " + *order);
      continue;
    }
    // The orders' notification keeps nothing: an order given between the
    // look above and this wait is found by looking again now and then.
    asio::steady_timer timer(executor, handle->bounds_.order_recheck);
    auto changed = orders->changed().notified(sync::kUseTuple);
    auto ticking = timer.async_wait(sync::kUseTuple);
    auto either = sync::select(std::move(changed), std::move(ticking));
    co_await std::move(either);
  }
}

}  // namespace nivor::bridge
