/*
 * Tells the peer over the control link when the clipboard switch, the offered update, the hidden
 * screen or the display list changes. Apart from the clipboard switch, an announcement goes out
 * only if last_.replace accepts the new value; otherwise the call succeeds without sending.
 */
#include "nivor/session/announcers.h"

#include "nivor/session/screen.h"

namespace nivor::session {

namespace ps = protocol_share;

AsyncFlow<bool> ClipboardSwitch::set(bool enabled) const {
  if (!possible()) co_return false;
  clipboard::ClipboardGate gate = gate_;
  // What the gate reports after the change, not the value asked for, is sent and returned, so
  // caller and peer hear the same state.
  const bool open = gate.set_enabled(enabled);
  ps::ClipboardChanged changed;
  changed.enabled = open;
  auto sending = send_control(control_, ps::ControlMessage(changed));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return open;
}

AsyncFlow<void> UpdateAnnouncer::announce(std::string version) const {
  // This check comes before the replace, so a version held back from an older viewer does not show
  // up in offered().
  if (viewer_minor_ < update_offer::kUpdateOffersMinor) co_return FlowResult<void>{};
  if (!last_.replace(version)) co_return FlowResult<void>{};
  ps::UpdateOffered offer;
  offer.version = std::move(version);
  auto sending = send_control(control_, ps::ControlMessage(offer));
  co_return co_await std::move(sending);
}

std::string UpdateAnnouncer::offered() const { return last_.get(); }

AsyncFlow<void> ScreenHiddenAnnouncer::announce(bool hidden) const {
  if (!last_.replace(hidden)) co_return FlowResult<void>{};
  ps::ScreenHidden message;
  message.hidden = hidden;
  auto sending = send_control(control_, ps::ControlMessage(message));
  co_return co_await std::move(sending);
}

AsyncFlow<void> DisplayAnnouncer::announce(displays::DisplayList list) const {
  if (!last_.replace(list)) co_return FlowResult<void>{};
  ps::DisplayChanged changed;
  changed.displays = list.wire_displays();
  changed.shown_display = list.shown;
  auto sending = send_control(control_, ps::ControlMessage(changed));
  co_return co_await std::move(sending);
}

displays::DisplayList display_list(const std::vector<displays::DisplayInfo>& all, std::uint32_t shown) {
  displays::DisplayList list;
  list.displays = all;
  // An empty list forces shown to 0; otherwise the caller's id is kept without checking that it is
  // in the list.
  list.shown = all.empty() ? 0 : shown;
  return list;
}

}  // namespace nivor::session
