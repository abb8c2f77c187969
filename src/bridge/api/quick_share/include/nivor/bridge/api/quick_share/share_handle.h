#pragma once

// One share of this screen as the UI program sees it: the waiting share,
// the request waiting for an answer, the running session, and the
// notifications through which the operations on one handle cut each other's
// waits short.
//
// The state sits behind one asynchronous lock. The long waits hold it while
// they wait, so an operation that must end such a wait signals first and
// takes the lock second: stop through the stop notification and
// end_for_update through the update-end notification (both kept for the next
// wait when nobody waits) and want_decision; reject and approval through
// want_decision (wakes only the waiters of the moment, so a late waiter
// checks the decided flag). The video sender and capture end the running
// share's waits through their own notifications, also kept. Code requests
// never take the lock; they reach the waiting share through its bounded
// code-request queue.
//
// Approval has the engine start the running share (session::RunningShare)
// with this computer's parts (HostParts): capture with its picture pipe, the
// video sender, the announcers, input delivery and the clipboard link. They
// end with it on every path, the release of the handle included; the handle
// only holds it and publishes its side channels.
//
// Accessors are callable from any thread; the asynchronous operations run
// as tasks of the bridge's runtime and keep the handle alive while they run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/bridge/api/files.h"
#include "nivor/bridge/api/quick_share/running_share.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/bridge/services/clipboard_link.h"
#include "nivor/host/clipboard.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/files.h"
#include "nivor/session/quick_share.h"
#include "nivor/session/running_share.h"
#include "nivor/session/screen.h"
#include "nivor/sync/async_mutex.h"
#include "nivor/sync/notify.h"

namespace nivor::bridge {

// The bounds of one share: the engine's waits on viewers and the service,
// and the handle's own.
struct ShareBounds {
  session::flow::FlowBounds flow;
  // How often a watch of a parked request looks at the decided flag again,
  // in case a decision came between its check and its wait.
  std::chrono::milliseconds decision_recheck{100};
  // The same for a wait for the viewer's update order.
  std::chrono::milliseconds order_recheck{100};
};

class ShareHandle {
 public:
  struct Waiting {
    session::flow::QuickShare share;
  };
  struct Asked {
    session::flow::QuickShare share;
    std::unique_ptr<session::flow::IncomingRequest> request;
  };
  struct Sharing {
    session::RunningShare share;
  };
  struct Ended {};
  using State = std::variant<Ended, Waiting, Asked, Sharing>;

  // What approval installs, set once; readers before it see nothing.
  struct SideChannels {
    session::clipboard::ClipboardGate gate;
    std::optional<session::files::FileTransfers> files;
    std::shared_ptr<session::update_offer::UpdateOrders> update_orders;
    // The capture pipe this share opened, if any: stop closes only this one.
    std::optional<services::video::PipeOwner> pipe;
    std::shared_ptr<services::ClipboardLink> clipboard;
    std::optional<ClipboardSwitch> clipboard_switch;
    std::optional<UpdateAnnouncer> update_announcer;
    // Every file handle of the share sees the offers any of them read.
    std::shared_ptr<OfferBook> file_offers = std::make_shared<OfferBook>();
  };

  explicit ShareHandle(session::flow::QuickShare share, std::shared_ptr<const Clock> clock = system_clock_ptr());
  ShareHandle(const ShareHandle&) = delete;
  ShareHandle& operator=(const ShareHandle&) = delete;
  // Ends what a running share started here without waiting on the runtime;
  // may run on any thread.
  ~ShareHandle();

  // ---- Accessors (any thread, never wait long)

  const std::string& link() const { return link_; }
  // Whole seconds until the expiry, 0 once it passed; none without one.
  std::optional<std::uint32_t> seconds_left() const;
  bool wants_unlock() const { return wants_unlock_.load(); }
  bool decided() const { return decided_.load(); }
  // Sets the decided flag and wakes the current watchers of the request.
  void want_decision();
  bool clipboard_open() const;
  bool clipboard_possible() const;
  std::optional<std::string> unlock_entry_id() const;
  void set_unlock_entry_id(std::string id);
  // The staff name of the parked request's badge, checked with `key` against
  // its join id; none without a valid badge.
  std::optional<std::string> requester_staff_name(std::string key) const;
  bool admin_service_refuses() const { return false; }
  bool admin_windows_reachable() const { return true; }

  // Approval's side channels; false when they were set already.
  bool set_side_channels(SideChannels channels);
  const SideChannels* side_channels() const;
  // Stops the clipboard link and the file transfers and closes the update
  // orders, where set.
  void stop_side_channels();

  // ---- Operations (tasks of the runtime)

  // Entry without approval for the parked request (check_unlock.cpp).
  static boost::asio::awaitable<std::expected<UnlockOutcome, ShareFailure>> check_unlock(
      std::shared_ptr<ShareHandle> handle, std::string key, std::string access_token, std::string device_id);
  static boost::asio::awaitable<std::expected<std::string, ShareFailure>> request_code(
      std::shared_ptr<ShareHandle> handle);
  // Locked when wrong codes have just closed the code route: the share
  // still waits, by its link, and a new code opens the code route again.
  static boost::asio::awaitable<std::expected<PeerInfo, ShareFailure>> wait_for_request(
      std::shared_ptr<ShareHandle> handle);
  static boost::asio::awaitable<std::expected<bool, ShareFailure>> wait_until_withdrawn(
      std::shared_ptr<ShareHandle> handle);
  static boost::asio::awaitable<std::expected<void, ShareFailure>> reject(std::shared_ptr<ShareHandle> handle);
  static boost::asio::awaitable<std::expected<void, ShareFailure>> stop(std::shared_ptr<ShareHandle> handle);

  // The running share: its media path, or the failure (the state is Ended).
  static boost::asio::awaitable<std::expected<ConnectionPath, ShareFailure>> approve(
      std::shared_ptr<ShareHandle> handle, bool control, bool clipboard);
  static boost::asio::awaitable<std::expected<void, ShareFailure>> wait_for_first_frame(
      std::shared_ptr<ShareHandle> handle);
  static boost::asio::awaitable<std::expected<void, ShareFailure>> wait_until_ended(
      std::shared_ptr<ShareHandle> handle);
  // Ends the share in any state; a running session hears Close{Updating}.
  static boost::asio::awaitable<std::expected<void, ShareFailure>> end_for_update(
      std::shared_ptr<ShareHandle> handle);

  // Side channels: none of these takes the state lock.
  static boost::asio::awaitable<std::expected<bool, ShareFailure>> set_clipboard(std::shared_ptr<ShareHandle> handle,
                                                                                bool enabled);
  static boost::asio::awaitable<std::optional<std::string>> next_clipboard_text(std::shared_ptr<ShareHandle> handle);
  static boost::asio::awaitable<std::expected<void, ShareFailure>> offer_update(std::shared_ptr<ShareHandle> handle,
                                                                               std::string version);
  // The viewer's next order to install the version on offer. Orders naming
  // any other version are dropped; Cancelled once the share ended.
  static boost::asio::awaitable<std::expected<std::string, ShareFailure>> next_update_order(
      std::shared_ptr<ShareHandle> handle);

  // For the operations that change the state (approval, the ends): hold the
  // lock while reading or replacing state().
  sync::AsyncMutex& state_lock() { return state_lock_; }
  State& state() { return state_; }
  sync::Notify& stop_notification() { return stop_; }

  void set_bounds(ShareBounds bounds) { bounds_ = bounds; }
  // Before approval only.
  void set_options(ShareOptions options) { options_ = std::move(options); }

 private:
  // Sends the parked requester `refusal`, sealed, and refuses its route.
  static std::expected<void, ShareFailure> refuse_parked(Asked& asked, protocol_share::Reject refusal);

  std::string link_;
  std::optional<Clock::time_point> expiry_;
  std::shared_ptr<const Clock> clock_;
  session::flow::CodeRequester code_requester_;
  ShareBounds bounds_;

  ShareOptions options_;

  // Ends the parts of the running share `state` holds, if any, and stops
  // the side channels.
  boost::asio::awaitable<void> end_running(State& state);
  static boost::asio::awaitable<ShareFailure> end_capture_failed(std::shared_ptr<ShareHandle> handle);

  sync::AsyncMutex state_lock_;
  State state_;

  mutable std::mutex unlock_mutex_;
  std::optional<std::string> unlock_entry_id_;

  mutable std::mutex staff_mutex_;
  Bytes staff_badge_;
  Bytes staff_join_id_;

  sync::Notify decision_;
  sync::Notify stop_;
  sync::Notify update_end_;
  std::atomic<bool> wants_unlock_{false};
  std::atomic<bool> decided_{false};

  std::once_flag side_once_;
  std::atomic<const SideChannels*> side_published_{nullptr};
  std::optional<SideChannels> side_;
};

}  // namespace nivor::bridge
