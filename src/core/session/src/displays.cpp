/*
 * Converts display lists to and from their wire form, and keeps the sharer's list and the viewer's
 * wishes under locks for use across threads. DisplayWanted records a wish and then wakes whoever
 * acts on it, while DisplayPicker sends wishes to the sharer.
 */
#include "nivor/session/displays.h"

namespace nivor::session::displays {

std::vector<protocol_share::Display> DisplayList::wire_displays() const {
  std::vector<protocol_share::Display> out;
  out.reserve(displays.size());
  for (const auto& d : displays) {
    protocol_share::Display w;
    w.id = d.id;
    w.width = d.width;
    w.height = d.height;
    w.rotation = 0;
    out.push_back(std::move(w));
  }
  return out;
}

DisplayList DisplayList::from_wire(const std::vector<protocol_share::Display>& displays, std::uint32_t shown) {
  DisplayList list;
  list.shown = shown;
  list.displays.reserve(displays.size());
  // Rotation is not carried over, so only id and size survive a round trip.
  for (const auto& d : displays) list.displays.push_back({d.id, d.width, d.height});
  return list;
}

void SharerDisplays::set(DisplayList list) {
  std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

DisplayList SharerDisplays::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

void DisplayWanted::show(std::uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    wanted_.display = id;
  }
  // The wish is stored before the wake-up, so the woken thread finds it, and the lock is already
  // free for it to read.
  wake_();
}

void DisplayWanted::pause(bool paused) {
  {
    std::lock_guard lock(mutex_);
    wanted_.paused = paused;
  }
  wake_();
}

bool DisplayWanted::paused() const {
  std::lock_guard lock(mutex_);
  return wanted_.paused;
}

std::optional<std::uint32_t> DisplayWanted::display() const {
  std::lock_guard lock(mutex_);
  return wanted_.display;
}

AsyncFlow<void> DisplayPicker::send(protocol_share::ControlBody body) const {
  // An older sharer is sent nothing, yet the caller gets success.
  if (sharer_minor_ < kDisplayWishesMinor) co_return FlowResult<void>{};
  protocol_share::ControlMessage message(std::move(body));
  auto send = send_control(control_, std::move(message));
  co_return co_await std::move(send);
}

}  // namespace nivor::session::displays
