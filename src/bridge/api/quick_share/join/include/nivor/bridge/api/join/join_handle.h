#pragma once

// The viewer's handle of one joined share: joining by code, link or own
// device, asking for access, the running session's receive tasks, input,
// pictures and status, and its end.
//
// Every operation holds the handle only shared. `state` is an asynchronous
// lock that request() holds while the sharer decides and wait_until_ended()
// holds while the session runs; end() reaches such a holder through
// `end_signal` (one stored permit) before it locks. The once-cells are
// written under `state` and read by the synchronous accessors under their
// own short locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/clock.h"
#include "nivor/bridge/api/files.h"
#include "nivor/bridge/api/quick_share/records.h"
#include "nivor/bridge/entry/handles.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/bridge/services/clipboard_link.h"
#include "nivor/bridge/services/input_delivery.h"
#include "nivor/host/clipboard.h"
#include "nivor/session/viewer_flow.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/notify.h"
#include "nivor/sync/task_set.h"
#include "nivor/viewer/decoder_thread.h"
#include "nivor/viewer/picture.h"

namespace nivor::bridge {

namespace join {

// The session's video counts, shared with the receive tasks and the decoder
// thread; every field is atomic.
struct JoinCounters {
  std::shared_ptr<viewer::video::Counters> decoder = std::make_shared<viewer::video::Counters>();
  std::atomic<std::uint64_t> frames_received{0};
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint32_t> path{0};
};

// Written at most once; a later write keeps the first value.
template <class T>
class OnceCell {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

using ClipboardFactory = services::ClipboardFactory;

// What the bridge calls leave at their defaults and tests set: the trust
// anchor and timers of the services, this computer's clipboard.
struct JoinOptions {
  transport::SignalOptions signal;
  session::media::MediaOptions media;
  session::flow::FlowBounds bounds;
  // Called when access is granted; none: the session has no clipboard link
  // tasks. Default: the X11 clipboard of $DISPLAY.
  ClipboardFactory clipboard;
  std::chrono::milliseconds clipboard_poll = services::kClipboardPoll;
  // The first-frame report's step, its wait after the first frame, and the
  // clock that wait is measured by.
  std::chrono::milliseconds first_frame_step{100};
  std::chrono::milliseconds first_frame_after{3000};
  std::shared_ptr<const Clock> first_frame_clock = system_clock_ptr();
};

JoinOptions default_options();

// The sharer's description as the UI shows it; unlike a requester's, any
// staff proof is kept, as text.
PeerInfo peer_info_from(const session::flow::PeerDetails& details);

}  // namespace join

class JoinHandle {
 public:
  using Ptr = std::shared_ptr<JoinHandle>;
  template <class T>
  using Answer = std::expected<T, ShareFailure>;

  JoinHandle(session::flow::PendingJoin pending, bool own_device, join::JoinOptions options);
  ~JoinHandle();

  // By a code or a link, as the user typed or opened it.
  static boost::asio::awaitable<Answer<Ptr>> start(std::string url, std::string token, std::string platform,
                                                   std::string app_version, std::string target,
                                                   join::JoinOptions options = join::default_options());
  // One of the account's own devices: this device's private key and the
  // target's public key, 32 bytes each.
  static boost::asio::awaitable<Answer<Ptr>> start_own_device(std::string url, std::string token,
                                                              std::string platform, std::string app_version,
                                                              std::string device_id, Bytes private_key,
                                                              Bytes public_key,
                                                              join::JoinOptions options = join::default_options());

  // True for control, false for view only. Unexpected on a handle that is
  // not waiting for access; the running session is left alone then.
  static boost::asio::awaitable<Answer<bool>> request(Ptr self, PeerInfo details,
                                                      std::optional<protocol_share::Unlock> unlock);
  // request() with an Unlock; only a handle made for an own device sends a
  // password, any other answers Unexpected without asking.
  static boost::asio::awaitable<Answer<bool>> request_unattended(Ptr self, PeerInfo details, std::string ticket,
                                                                 std::string password);

  static boost::asio::awaitable<Answer<void>> end(Ptr self, bool away_too_long);
  static boost::asio::awaitable<Answer<void>> wait_until_ended(Ptr self);

  // Input: never fails, never waits for the network.
  void note_activity();
  services::Outbox& outbox() { return *outbox_; }

  // Display, picture and status.
  static boost::asio::awaitable<Answer<void>> show_display(Ptr self, std::uint32_t id);
  static boost::asio::awaitable<Answer<void>> set_on_screen(Ptr self, bool on);
  static boost::asio::awaitable<Answer<void>> ask_for_update(Ptr self);
  std::optional<PictureCopy> picture_copy(std::uint32_t largest);
  VideoStats video_stats() const;
  RemoteDisplays displays() const;
  PeerInfo sharer() const { return join::peer_info_from(sharer_); }
  const std::string& join_id() const { return join_id_; }
  std::optional<NewHandle<FileHandle>> files();
  bool clipboard_open() const;
  std::uint32_t locked_seconds() const { return locked_seconds_.load(); }
  std::string update_offered() const;

  static boost::asio::awaitable<std::optional<std::string>> next_clipboard_text(Ptr self);
  static boost::asio::awaitable<ClipboardSent> send_clipboard_text(Ptr self, std::string text);

  const std::shared_ptr<join::JoinCounters>& counters() const { return counters_; }

 private:
  struct Ended {};
  using State = std::variant<session::flow::PendingJoin, session::flow::ViewerSession, Ended>;

  void stop_side_channels();

  session::flow::PeerDetails sharer_;
  std::string join_id_;
  bool own_device_;
  join::JoinOptions options_;
  std::shared_ptr<services::Outbox> outbox_;
  std::shared_ptr<join::JoinCounters> counters_ = std::make_shared<join::JoinCounters>();
  join::OnceCell<std::shared_ptr<session::screen::SharerScreen>> screen_;
  join::OnceCell<std::shared_ptr<services::ClipboardLink>> clipboard_;
  join::OnceCell<session::files::FileTransfers> files_;
  join::OnceCell<std::shared_ptr<session::displays::SharerDisplays>> displays_;
  join::OnceCell<std::shared_ptr<session::displays::DisplayPicker>> display_picker_;
  join::OnceCell<transport::Activity> activity_;
  join::OnceCell<std::pair<session::ControlLinkPtr, std::shared_ptr<session::update_offer::OfferedText>>>
      update_offer_;
  std::shared_ptr<OfferBook> offer_book_ = std::make_shared<OfferBook>();
  std::uint32_t sharer_minor_ = 0;

  sync::AsyncMutex state_lock_;
  State state_;
  sync::Notify end_signal_;
  std::mutex kept_mutex_;
  std::optional<viewer::Picture> kept_picture_;
  std::atomic<std::uint32_t> locked_seconds_{0};
  // The receive tasks; cancelled when the session ends or the handle goes.
  std::unique_ptr<sync::TaskSet> tasks_;
};

}  // namespace nivor::bridge
