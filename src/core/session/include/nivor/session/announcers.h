#pragma once

// The sharer's half of the control messages that tell the viewer about this
// side: the clipboard switch, update offers, the screen-hidden state and the
// list of displays. Each sends on the session's control stream, holding its
// lock for one message only; what was last announced sits behind a short
// lock released before the send. Copies share their state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nivor/session/clipboard.h"
#include "nivor/session/control_link.h"
#include "nivor/session/displays.h"

namespace nivor::session {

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
  ClipboardSwitch(ControlLinkPtr control, clipboard::ClipboardGate gate)
      : control_(std::move(control)), gate_(std::move(gate)) {}

  bool possible() const { return gate_.control() && gate_.peer_allows(); }
  bool is_open() const { return gate_.is_open(); }
  // Whether sharing is open afterwards; false without sending when it is not
  // possible. ClipboardChanged goes on every other call, changed or not; a
  // failed send keeps the new setting.
  AsyncFlow<bool> set(bool enabled) const;

 private:
  ControlLinkPtr control_;
  clipboard::ClipboardGate gate_;
};

// Offers of an update that this computer could install for the viewer.
class UpdateAnnouncer {
 public:
  UpdateAnnouncer(ControlLinkPtr control, std::uint32_t viewer_minor)
      : control_(std::move(control)), viewer_minor_(viewer_minor) {}

  // Sends UpdateOffered once per change of the offered version (the empty
  // one withdraws an offer); nothing to a viewer below the offers' minor
  // version. A failed send keeps the new version as the offered one.
  AsyncFlow<void> announce(std::string version) const;
  // The version last offered; empty when none.
  std::string offered() const;

 private:
  ControlLinkPtr control_;
  LastAnnounced<std::string> last_;
  std::uint32_t viewer_minor_;
};

// Tells the viewer whether this screen is hidden, once per change.
class ScreenHiddenAnnouncer {
 public:
  explicit ScreenHiddenAnnouncer(ControlLinkPtr control) : control_(std::move(control)) {}
  AsyncFlow<void> announce(bool hidden) const;

 private:
  ControlLinkPtr control_;
  LastAnnounced<bool> last_{false};
};

// Tells the viewer the displays and the one shown, once per change; starts
// from what Welcome announced.
class DisplayAnnouncer {
 public:
  DisplayAnnouncer(ControlLinkPtr control, displays::DisplayList announced)
      : control_(std::move(control)), last_(std::move(announced)) {}
  AsyncFlow<void> announce(displays::DisplayList list) const;

 private:
  ControlLinkPtr control_;
  LastAnnounced<displays::DisplayList> last_;
};

// The list to announce: shown is 0 when there are no displays.
displays::DisplayList display_list(const std::vector<displays::DisplayInfo>& all, std::uint32_t shown);

}  // namespace nivor::session
