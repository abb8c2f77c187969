#pragma once

// The parts of a running share that tell the viewer about this side: the
// clipboard switch, update offers, the screen-hidden state and the list of
// displays. Each sends on the session's control stream, holding its lock
// for one message only; what was last announced sits behind a short lock
// released before the send. Copies share their state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/live_count.h"
#include "nivor/host/screen_share.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/control_link.h"
#include "nivor/session/displays.h"
#include "nivor/session/screen.h"
#include "nivor/sync/mpsc.h"

namespace nivor::bridge {

// What an announcer last told the viewer, shared by its copies.
template <class T>
class LastAnnounced {
 public:
  explicit LastAnnounced(T first = T{}) : state_(std::make_shared<State>(std::move(first))) {}
  // Whether `value` differs from the last one; it is the last one afterwards.
  bool replace(const T& value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->value == value) return false;
    state_->value = value;
    return true;
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  struct State {
    explicit State(T first) : value(std::move(first)) {}
    std::mutex mutex;
    T value;
  };
  std::shared_ptr<State> state_;
};

// Switches clipboard sharing of the session on and off and tells the viewer.
// Both permissions (control granted, the viewer's protocol knows the
// clipboard) are the gate's, fixed for the session.
class ClipboardSwitch {
 public:
  ClipboardSwitch(session::ControlLinkPtr control, session::clipboard::ClipboardGate gate)
      : control_(std::move(control)), gate_(std::move(gate)) {}

  bool possible() const { return gate_.control() && gate_.peer_allows(); }
  bool is_open() const { return gate_.is_open(); }
  // Whether sharing is open afterwards; false without sending when it is not
  // possible. ClipboardChanged goes on every other call, changed or not; a
  // failed send keeps the new setting.
  session::AsyncFlow<bool> set(bool enabled) const;

 private:
  session::ControlLinkPtr control_;
  session::clipboard::ClipboardGate gate_;
};

// Offers of an update that this computer could install for the viewer.
class UpdateAnnouncer {
 public:
  UpdateAnnouncer(session::ControlLinkPtr control, std::uint32_t viewer_minor)
      : control_(std::move(control)), viewer_minor_(viewer_minor) {}

  // Sends UpdateOffered once per change of the offered version (the empty
  // one withdraws an offer); nothing to a viewer below the offers' minor
  // version. A failed send keeps the new version as the offered one.
  session::AsyncFlow<void> announce(std::string version) const;
  // The version last offered; empty when none.
  std::string offered() const;

 private:
  session::ControlLinkPtr control_;
  LastAnnounced<std::string> last_;
  std::uint32_t viewer_minor_;
};

// Tells the viewer whether this screen is hidden, once per change.
class ScreenHiddenAnnouncer {
 public:
  explicit ScreenHiddenAnnouncer(session::ControlLinkPtr control) : control_(std::move(control)) {}
  session::AsyncFlow<void> announce(bool hidden) const;

 private:
  session::ControlLinkPtr control_;
  LastAnnounced<bool> last_{false};
};

// Tells the viewer the displays and the one shown, once per change; starts
// from what Welcome announced.
class DisplayAnnouncer {
 public:
  DisplayAnnouncer(session::ControlLinkPtr control, session::displays::DisplayList announced)
      : control_(std::move(control)), last_(std::move(announced)) {}
  session::AsyncFlow<void> announce(session::displays::DisplayList list) const;

 private:
  session::ControlLinkPtr control_;
  LastAnnounced<session::displays::DisplayList> last_;
};

// This computer's displays when there are at least two, else none; may
// block (it asks the window system).
using DisplaysQuery = std::function<std::vector<host::DisplayInfo>()>;

session::displays::DisplayList display_list(const std::vector<host::DisplayInfo>& displays, std::uint32_t shown);

// The two announcer tasks: each ends when its channel closes (the picture
// pipe went) or a send fails.
boost::asio::awaitable<void> announce_screen_hidden(sync::mpsc<bool>::Receiver hidden, ScreenHiddenAnnouncer announcer);
boost::asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                               DisplaysQuery displays);

// Tasks of running shares (announcers and video senders) still running, in
// the whole process.
std::size_t share_tasks_running();

namespace detail {
// Each running share task holds a LiveCount::Scope of it.
LiveCount& share_tasks();
}  // namespace detail

}  // namespace nivor::bridge
