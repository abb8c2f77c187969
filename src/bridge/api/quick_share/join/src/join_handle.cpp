/*
 * Runs the viewer's side of a screen sharing session, from pairing with a sharer to the end of the
 * session. start() or start_own_device() connects to the rendezvous service and pairs, and the new
 * handle holds a PendingJoin in state_. request() turns that into a ViewerSession and fills the
 * cells that the display, clipboard, file and update methods read without the lock; until then
 * those do nothing, answer empty or fail. state_lock_ puts request(), wait_until_ended() and end()
 * in turn. The first two keep it while they wait, so end() raises end_signal_ before it asks for
 * the lock.
 */
#include "nivor/bridge/api/join/join_handle.h"

#include <cctype>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/api/files.h"
#include "nivor/bridge/entry/runtime.h"
#include "nivor/bridge/api/share_failure.h"
#include "nivor/bridge/services/app.h"
#include "nivor/bridge/video.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/secure/streams.h"
#include "nivor/session/codes.h"
#include "nivor/session/own_device.h"
#include "nivor/sync/select.h"
#include "receive.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace ps = protocol_share;
namespace pr = protocol_rendezvous;
namespace flow = session::flow;
using transport::FlowError;

namespace join {

// Leaves the signal options to the caller, which derives them from the service url. The clipboard
// factory is only stored here; request() runs it later through on_workers.
JoinOptions default_options() {
  JoinOptions options;
  options.clipboard = services::x11_clipboard_factory("");
  return options;
}

// The name the peer goes by lands in typed_name, apart from device_name. The staff proof is copied
// byte for byte into a string, so it may hold bytes that are not text.
PeerInfo peer_info_from(const flow::PeerDetails& d) {
  PeerInfo info;
  info.typed_name = d.name;
  info.device_kind = d.device_kind;
  info.operating_system = d.os;
  info.app_version = d.app_version;
  info.device_name = d.device_name;
  info.photo = d.photo;
  info.staff_badge = std::string(d.staff_proof.begin(), d.staff_proof.end());
  return info;
}

}  // namespace join

namespace {

template <class T>
using Answer = JoinHandle::Answer<T>;

// The two overloads let a coroutine return either a ready ShareFailure or a FlowError from a lower
// layer. The result converts to an Answer of whatever value type the coroutine has.
std::unexpected<ShareFailure> failed(ShareFailure failure) { return std::unexpected(failure); }
std::unexpected<ShareFailure> failed(const FlowError& error) { return std::unexpected(api::share_failure_from(error)); }

// "NotAvailable" for not_available: the value's name in the debug log.
std::string failure_name(ShareFailure failure) {
  // The include expands each value of the table to a quoted name, so the names of later
  // enumerations follow in the same array. Indexing with a ShareFailure is right only while that
  // enumeration stays first and its values count up from 0 in table order.
  static constexpr std::string_view kNames[] = {
#define NIVOR_BRIDGE_ENUM_BEGIN(type)
#define NIVOR_BRIDGE_VALUE(name) #name,
#define NIVOR_BRIDGE_ENUM_END(type)
#include "nivor/bridge/entry/bridge_table.def"
  };
  // The first enumeration of the table is ShareFailure.
  const auto index = static_cast<std::size_t>(failure);
  // Turns snake case into camel case: for "not_me" the first letter gives "N", "ot" is copied, the
  // underscore is dropped and sets upper again, and "m" becomes "M", which makes "NotMe".
  std::string name;
  bool upper = true;
  for (const char c : kNames[index]) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return name;
}

// Both start methods come through here. The arguments are taken by value because an awaitable runs
// only once it is awaited, and the coroutine must own its strings by then.
asio::awaitable<session::FlowResult<transport::Signal>> connect(std::string url, std::string token,
                                                                std::string platform, std::string app_version,
                                                                transport::SignalOptions options) {
  auto identity = services::install_identity(std::move(token), std::move(app_version), std::move(platform));
  auto connecting = transport::Signal::connect(std::move(url), std::move(identity), std::move(options));
  co_return co_await std::move(connecting);
}

// The last step of both ways in: a typed code or link and an own device each end up as a
// JoinTarget. It consumes the signal, which from here on belongs to the pending join.
asio::awaitable<session::FlowResult<flow::PendingJoin>> pair_with(transport::Signal signal, flow::JoinTarget target,
                                                                  flow::FlowBounds bounds) {
  auto joining = flow::PendingJoin::join(std::move(signal), std::move(target), bounds);
  co_return co_await std::move(joining);
}

// The own device's share: ask the service, take the share id it names and
// derive the pairing secret from the two device keys.
asio::awaitable<session::FlowResult<flow::PendingJoin>> join_own(transport::Signal signal, std::string device_id,
                                                                 session::own_device::OwnPairing keys,
                                                                 flow::FlowBounds bounds) {
  pr::AskOwnDevice ask;
  ask.device_id = device_id;
  // An early return here or below drops the signal, which this coroutine owns, so a failed attempt
  // leaves no connection for the caller to close.
  if (auto sent = signal.send(ask); !sent) co_return std::unexpected(sent.error());
  auto receiving = signal.recv();
  auto answer = co_await std::move(receiving);
  if (!answer) co_return std::unexpected(answer.error());
  // Exactly one message is read as the reply. Any other kind of message is a protocol error and is
  // not skipped in the hope of a later match.
  const auto* shared = std::get_if<pr::OwnDeviceShared>(&*answer);
  if (!shared) co_return std::unexpected(FlowError::protocol("expected OwnDeviceShared"));
  // The secret depends on the share id in the answer, so it cannot be worked out before the
  // service has replied.
  auto secret = keys.secret(false, shared->session_id);
  if (!secret) co_return std::unexpected(secret.error());
  // The id and the secret are put into a link and parsed again, so an own device is joined through
  // the same JoinTarget as a link that somebody typed.
  auto target = flow::JoinTarget::from_link(flow::make_link(shared->session_id, *secret));
  if (!target) co_return std::unexpected(target.error());
  auto joining = pair_with(std::move(signal), std::move(*target), bounds);
  co_return co_await std::move(joining);
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// state_ moves pending away, so it must stay declared after the members that read from pending.
JoinHandle::JoinHandle(flow::PendingJoin pending, bool own_device, join::JoinOptions options)
    : sharer_(pending.sharer()),
      join_id_(pending.join_id()),
      own_device_(own_device),
      options_(std::move(options)),
      outbox_(std::make_shared<services::Outbox>(pending.sharer().os)),
      sharer_minor_(pending.sharer_minor()),
      state_(std::move(pending)) {}

// The outbox is a shared object, so dropping this pointer alone need not end it. Closing it
// explicitly does not depend on who else still holds it.
JoinHandle::~JoinHandle() { outbox_->close(); }

// Parses, connects and pairs in that order, and the first step to fail decides the answer. A
// handle exists only once pairing has worked, so its state_ starts as a PendingJoin.
asio::awaitable<Answer<JoinHandle::Ptr>> JoinHandle::start(std::string url, std::string token, std::string platform,
                                                          std::string app_version, std::string target,
                                                          join::JoinOptions options) {
  // No connection for a target that cannot be one.
  auto parsed = flow::JoinTarget::parse(target);
  if (!parsed) co_return failed(parsed.error());
  auto connecting = connect(std::move(url), std::move(token), std::move(platform), std::move(app_version),
                            options.signal);
  auto signal = co_await std::move(connecting);
  if (!signal) co_return failed(signal.error());
  auto joining = pair_with(std::move(*signal), std::move(*parsed), options.bounds);
  auto pending = co_await std::move(joining);
  if (!pending) co_return failed(pending.error());
  // The false marks a share reached by code or link, which makes request_unattended() refuse this
  // handle.
  co_return std::make_shared<JoinHandle>(std::move(*pending), false, std::move(options));
}

asio::awaitable<Answer<JoinHandle::Ptr>> JoinHandle::start_own_device(std::string url, std::string token,
                                                                     std::string platform, std::string app_version,
                                                                     std::string device_id, Bytes private_key,
                                                                     Bytes public_key, join::JoinOptions options) {
  ask_log("join own device " + device_id + ": starting");
  // The keys are checked before the connection is made, so a bad pair costs no network traffic.
  // This return also skips the closing log line further down.
  auto keys = session::own_device::OwnPairing::create(private_key, public_key);
  if (!keys) co_return failed(keys.error());
  // The outcome is gathered in these two optionals instead of being returned at once, so that one
  // log line below covers success and failure. After the branches exactly one of them is set.
  std::optional<ShareFailure> failure;
  std::optional<flow::PendingJoin> pending;
  auto connecting = connect(std::move(url), std::move(token), std::move(platform), std::move(app_version),
                            options.signal);
  auto signal = co_await std::move(connecting);
  if (!signal) {
    failure = api::share_failure_from(signal.error());
  } else {
    auto joining = join_own(std::move(*signal), device_id, std::move(*keys), options.bounds);
    auto joined = co_await std::move(joining);
    if (joined) {
      pending.emplace(std::move(*joined));
    } else {
      failure = api::share_failure_from(joined.error());
    }
  }
  // Success logs "None"; a not_available failure logs "Some(NotAvailable)".
  ask_log(std::string("join own device: ") + (failure ? "Some(" + failure_name(*failure) + ")" : "None"));
  if (failure) co_return failed(*failure);
  // pending is set whenever failure is not, so it can be dereferenced here. The true is what later
  // lets request_unattended() send a password.
  co_return std::make_shared<JoinHandle>(std::move(*pending), true, std::move(options));
}

asio::awaitable<Answer<bool>> JoinHandle::request_unattended(Ptr self, PeerInfo details, std::string ticket,
                                                             std::string password) {
  // A password goes only to the own device it was set for: a share reached
  // by a code or link belongs to whoever made it.
  if (!self->own_device_) co_return failed(ShareFailure::unexpected);
  // The ticket and the password travel together in one Unlock. From here the call is an ordinary
  // request(), with the same state checks and the same answer.
  ps::Unlock unlock;
  unlock.ticket = std::move(ticket);
  unlock.secret = std::move(password);
  auto asking = request(std::move(self), std::move(details), std::move(unlock));
  co_return co_await std::move(asking);
}

// Asks the sharer for access and, once granted, sets up the whole session; the answer is true when
// control was granted and false for viewing only. self is held by value so that the handle
// outlives each suspension. It can succeed once per handle, because the pending join is used up by
// the attempt.
asio::awaitable<Answer<bool>> JoinHandle::request(Ptr self, PeerInfo details, std::optional<ps::Unlock> unlock) {
  // as_tuple reports a failed wait as an error code instead of an exception. The guard lives until
  // the coroutine returns, so state_ cannot change hands while the sharer makes up their mind.
  auto [ec, guard] = co_await self->state_lock_.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return failed(ShareFailure::unexpected);
  // A handle that already asked is left as it is: a running session goes on.
  if (!std::holds_alternative<flow::PendingJoin>(self->state_)) co_return failed(ShareFailure::unexpected);
  // The pending join is moved out and Ended put in its place before the first wait. A refused,
  // locked or cancelled request therefore leaves the handle Ended, and another try needs a new
  // handle.
  flow::PendingJoin pending = std::get<flow::PendingJoin>(std::move(self->state_));
  self->state_.emplace<Ended>();
  ask_log(std::string("request access, unlock ") + (unlock ? "true" : "false"));

  auto asking = flow::PendingJoin::request_access_with(std::move(pending), api::peer_details_from(details),
                                                       std::move(unlock), self->options_.media);
  // end() cannot take the lock while this coroutine holds it, so its signal is raced against the
  // sharer's answer. Index 0 is the answer and index 1 the signal.
  auto ending = self->end_signal_.notified(asio::as_tuple(asio::use_awaitable));
  auto first = co_await sync::select(std::move(asking), std::move(ending));
  if (first.index() == 1) {
    ask_log("request access: cancelled");
    co_return failed(ShareFailure::cancelled);
  }
  auto granted = std::get<0>(std::move(first));
  ask_log("request access: " + (granted ? std::string("None") : "Some(" + granted.error().debug() + ")"));
  if (!granted) {
    if (granted.error().kind() == transport::FlowErrorKind::Locked) {
      // The wait time is stored before the failure is returned, so a caller that sees locked can
      // read locked_seconds() straight away.
      self->locked_seconds_.store(granted.error().locked_seconds());
      co_return failed(ShareFailure::locked);
    }
    co_return failed(granted.error());
  }

  flow::ViewerSession session = std::move(*granted);
  auto executor = co_await asio::this_coro::executor;
  // core is a reference obtained from session, so its uses must come before session is moved into
  // state_ at the end.
  auto& core = session.core();
  const bool control = session.control_granted();
  self->counters_->path.store(session.path());

  // Filling these cells is what switches on the methods that read them. They take no state_lock_,
  // so they already work while the rest of this setup is still waiting.
  self->screen_.set(session.sharer_screen());
  services::ClipboardSender sender{core.link.connection, core.gate, core.clipboard_writer};
  // Opening the clipboard talks to the window system.
  std::shared_ptr<host::Clipboard> clipboard;
  if (self->options_.clipboard) {
    auto opening = on_workers(self->options_.clipboard);
    clipboard = co_await std::move(opening);
  }
  // The link is started even without a clipboard of this machine: clipboard stays null when the
  // options carry no factory.
  self->clipboard_.set(
      services::ClipboardLink::start(executor, sender, core.link.channels, std::move(clipboard),
                                     self->options_.clipboard_poll));
  self->files_.set(session.files());
  self->displays_.set(core.events.displays);
  self->display_picker_.set(std::make_shared<session::displays::DisplayPicker>(core.link.control, self->sharer_minor_));
  self->activity_.set(core.activity);
  self->update_offer_.set(std::make_pair(core.link.control, core.events.offered));

  // The receiving tasks belong to the handle, so end() and wait_until_ended() can cancel them as
  // one set.
  self->tasks_ = std::make_unique<sync::TaskSet>(executor);
  join::start_receiving(*self->tasks_, join::ReceiveParts{session.video_receiver(), self->counters_,
                                                           core.link.channels, core.link.control,
                                                           core.events.displays, self->options_.first_frame_step,
                                                           self->options_.first_frame_after,
                                                           self->options_.first_frame_clock});

  // Without control no input channel is opened and the outbox never gets a writer. Only the
  // writing half of the stream is kept, since input goes one way.
  if (control) {
    auto opening = core.link.connection->open(secure::kInputKind);
    auto channel = co_await std::move(opening);
    if (!channel) co_return failed(FlowError(channel.error()));
    auto [unused_reader, writer] = secure::input_stream(std::move(*channel));
    self->outbox_->open(executor, std::move(writer));
  }
  // state_ becomes a running session only now, after the setup has succeeded, and the guard is
  // released on return. A wait_until_ended() or end() queued on the lock then finds the complete
  // session.
  self->state_.emplace<flow::ViewerSession>(std::move(session));
  co_return control;
}

// The cells are empty when access was never granted, hence the checks. The outbox has existed
// since the constructor and is closed in either case.
void JoinHandle::stop_side_channels() {
  if (auto link = clipboard_.get()) (*link)->stop();
  if (auto files = files_.get()) files->stop();
  outbox_->close();
}

asio::awaitable<Answer<void>> JoinHandle::end(Ptr self, bool away_too_long) {
  // The signal has to come before the lock. request() and wait_until_ended() keep the lock while
  // they wait, so asking for it first would block until the sharer answered or the session ended
  // by itself.
  self->end_signal_.notify_one();
  auto [ec, guard] = co_await self->state_lock_.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return failed(ShareFailure::unexpected);
  self->stop_side_channels();
  // tasks_ is null until request() has been granted.
  if (self->tasks_) self->tasks_->cancel_all();
  auto* running = std::get_if<flow::ViewerSession>(&self->state_);
  if (!running) {
    // A pending join goes with its rendezvous connection; nothing is sent.
    self->state_.emplace<Ended>();
    co_return Answer<void>{};
  }
  // The session is moved out before Ended replaces it, since emplace destroys what state_ held. A
  // second end() then finds no session and succeeds without sending anything.
  flow::ViewerSession session = std::move(*running);
  self->state_.emplace<Ended>();
  auto ending = flow::ViewerSession::end_because(
      std::move(session), away_too_long ? ps::CloseReason::AwayTooLong : ps::CloseReason::Unspecified);
  auto ended = co_await std::move(ending);
  if (!ended) co_return failed(ended.error());
  co_return Answer<void>{};
}

// Waits for a running session to finish and turns the reason into an answer. Called before access
// was granted, or after the session has ended, it fails at once with unexpected.
asio::awaitable<Answer<void>> JoinHandle::wait_until_ended(Ptr self) {
  auto [ec, guard] = co_await self->state_lock_.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return failed(ShareFailure::unexpected);
  auto* running = std::get_if<flow::ViewerSession>(&self->state_);
  if (!running) co_return failed(ShareFailure::unexpected);
  auto waiting = running->wait_for_end();
  auto ending = self->end_signal_.notified(asio::as_tuple(asio::use_awaitable));
  auto first = co_await sync::select(std::move(waiting), std::move(ending));
  // state_ keeps its session here on purpose: the end() that raised the signal is waiting for the
  // lock and needs that session to send the close reason.
  if (first.index() == 1) co_return failed(ShareFailure::cancelled);
  self->stop_side_channels();
  if (self->tasks_) self->tasks_->cancel_all();
  self->state_.emplace<Ended>();
  // The first four reasons count as an ordinary end and give success, even a lost connection.
  // Updating and NotMe get failures of their own so the caller can tell them apart, and ByService
  // leaves the switch for the return below it.
  switch (std::get<0>(first)) {
    case flow::EndReason::NoReason:
    case flow::EndReason::ConnectionLost:  // read as the other side having left, as before
    case flow::EndReason::AwayTooLong:
    case flow::EndReason::CaptureFailed: co_return Answer<void>{};
    case flow::EndReason::Updating: co_return failed(ShareFailure::peer_updating);
    case flow::EndReason::NotMe: co_return failed(ShareFailure::not_me);
    case flow::EndReason::ByService: break;
  }
  // The service ended the session for a reason the viewer cannot act on.
  co_return failed(ShareFailure::not_available);
}

// Does nothing until request() has set activity_.
void JoinHandle::note_activity() {
  if (auto activity = activity_.get()) activity->active();
}

// Fails with unexpected before access is granted, because the picker is created by request().
asio::awaitable<Answer<void>> JoinHandle::show_display(Ptr self, std::uint32_t id) {
  auto picker = self->display_picker_.get();
  if (!picker) co_return failed(ShareFailure::unexpected);
  ps::ShowDisplay show;
  show.display = id;
  auto sending = (*picker)->send(ps::ControlBody(show));
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(sent.error());
  co_return Answer<void>{};
}

asio::awaitable<Answer<void>> JoinHandle::set_on_screen(Ptr self, bool on) {
  const bool off = !on;
  // exchange returns the old value, so a repeated call stops here. With on true and off_screen
  // already false, off is false, the two match, and neither the picture nor the sharer is touched.
  if (self->counters_->decoder->off_screen.exchange(off) == off) co_return Answer<void>{};
  if (on) {
    std::optional<viewer::Picture> kept;
    {
      std::lock_guard lock(self->kept_mutex_);
      // The kept picture is taken out, not copied, and the lock ends with this block, so
      // publishing runs without the mutex.
      kept = std::exchange(self->kept_picture_, std::nullopt);
    }
    // Clearing comes first so that a join with nothing kept shows an empty picture and not one
    // left over from before.
    video::clear_picture();
    if (kept) video::publish(std::move(*kept));
  } else {
    // Keeps the picture on show for the way back, and for picture_copy(), which reads it while
    // this join is off screen.
    auto shown = video::picture_on_show();
    std::lock_guard lock(self->kept_mutex_);
    self->kept_picture_ = std::move(shown);
  }
  // Before access is granted the flag and the picture have changed but there is nobody to tell,
  // which counts as success.
  auto picker = self->display_picker_.get();
  if (!picker) co_return Answer<void>{};
  ps::PauseVideo pause;
  pause.paused = off;
  auto sending = (*picker)->send(ps::ControlBody(pause));
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(sent.error());
  co_return Answer<void>{};
}

asio::awaitable<Answer<void>> JoinHandle::ask_for_update(Ptr self) {
  auto offer = self->update_offer_.get();
  if (!offer) co_return failed(ShareFailure::unexpected);
  std::string version;
  {
    // The version is copied in a small scope because the mutex must not stay locked across the
    // co_await below.
    std::lock_guard lock(offer->second->mutex);
    version = offer->second->version;
  }
  // An empty version means that no update has been offered, so nothing is sent and the call
  // succeeds.
  if (version.empty()) co_return Answer<void>{};
  ps::UpdateNow order;
  order.version = std::move(version);
  auto sending = session::send_control(offer->first, ps::ControlMessage(order));
  auto sent = co_await std::move(sending);
  if (!sent) co_return failed(sent.error());
  co_return Answer<void>{};
}

std::optional<PictureCopy> JoinHandle::picture_copy(std::uint32_t largest) {
  std::optional<viewer::Picture> picture;
  // Off screen, the picture on show may not be this join's, so the kept one is used. It is copied
  // and not taken, as set_on_screen() still needs it to restore the view.
  if (counters_->decoder->off_screen.load()) {
    std::lock_guard lock(kept_mutex_);
    picture = kept_picture_;
  } else {
    picture = video::picture_on_show();
  }
  if (!picture) return std::nullopt;
  viewer::Picture scaled = video::thumbnail(*picture, largest);
  return PictureCopy{scaled.width, scaled.height, Bytes(scaled.pixels.begin(), scaled.pixels.end())};
}

VideoStats JoinHandle::video_stats() const {
  VideoStats stats;
  stats.frames_received = counters_->frames_received.load();
  stats.bytes_received = counters_->bytes_received.load();
  stats.width = counters_->decoder->width.load();
  stats.height = counters_->decoder->height.load();
  stats.decode_failures = counters_->decoder->decode_failures.load();
  stats.path = api::connection_path_from(counters_->path.load());
  if (auto screen = screen_.get()) {
    stats.admin_windows_unreachable = (*screen)->admin_windows_unreachable();
    // The reason is looked at only while admin windows are unreachable, so service_refuses is
    // never true on its own.
    stats.service_refuses = stats.admin_windows_unreachable && (*screen)->admin_windows_reason() == 2;
    stats.screen_hidden = (*screen)->hidden();
  }
  return stats;
}

// Gives an empty list until the session is running.
RemoteDisplays JoinHandle::displays() const {
  RemoteDisplays out;
  auto cell = displays_.get();
  if (!cell) return out;
  const auto list = (*cell)->list();
  for (const auto& d : list.displays) out.displays.push_back(RemoteDisplay{d.id, d.width, d.height});
  out.shown = list.shown;
  return out;
}

std::optional<NewHandle<FileHandle>> JoinHandle::files() {
  auto transfers = files_.get();
  if (!transfers) return std::nullopt;
  // Every call makes a new FileHandle, but each is given the same offer_book_ of this join.
  return NewHandle<FileHandle>{std::make_shared<FileHandle>(std::move(*transfers), offer_book_), 0};
}

bool JoinHandle::clipboard_open() const {
  auto link = clipboard_.get();
  return link && (*link)->sender().is_open();
}

std::string JoinHandle::update_offered() const {
  auto offer = update_offer_.get();
  if (!offer) return {};
  // The offer's mutex is held while the return value is copied, because the session may replace
  // the version at the same time.
  std::lock_guard lock(offer->second->mutex);
  return offer->second->version;
}

asio::awaitable<std::optional<std::string>> JoinHandle::next_clipboard_text(Ptr self) {
  auto link = self->clipboard_.get();
  if (!link) co_return std::nullopt;
  auto next = services::ClipboardLink::next_text(*link);
  co_return co_await std::move(next);
}

// A missing session is answered with not_open, the same kind of result as a send, and not with a
// failure.
asio::awaitable<ClipboardSent> JoinHandle::send_clipboard_text(Ptr self, std::string text) {
  auto link = self->clipboard_.get();
  if (!link) co_return ClipboardSent::not_open;
  auto sending = (*link)->sender().send(std::move(text));
  co_return co_await std::move(sending);
}

}  // namespace nivor::bridge
