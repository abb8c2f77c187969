#pragma once

// The display records of both sides: the sharer's list as announced, the
// viewer's copy of it, what the viewer wants to see, and the viewer's sender
// of display wishes.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "nivor/session/control_link.h"
#include "nivor/session/wake_hook.h"

namespace nivor::session::displays {

struct DisplayInfo {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct DisplayList {
  std::vector<DisplayInfo> displays;
  std::uint32_t shown = 0;

  // Wire records in the same order, rotation 0.
  std::vector<protocol_share::Display> wire_displays() const;
  static DisplayList from_wire(const std::vector<protocol_share::Display>& displays, std::uint32_t shown);

  friend bool operator==(const DisplayList&, const DisplayList&) = default;
};

// The viewer's copy of the sharer's displays.
class SharerDisplays {
 public:
  void set(DisplayList list);
  DisplayList list() const;

 private:
  mutable std::mutex mutex_;
  DisplayList list_;
};

struct Wanted {
  std::optional<std::uint32_t> display;
  bool paused = false;
};

// The sharer's record of the viewer's wishes.
class DisplayWanted {
 public:
  void show(std::uint32_t id);
  void pause(bool paused);
  bool paused() const;
  std::optional<std::uint32_t> display() const;
  // Called after every change.
  WakeHook& wake() { return wake_; }

 private:
  WakeHook wake_;
  mutable std::mutex mutex_;
  Wanted wanted_;
};

// Sharers below this protocol minor version take no display wishes.
inline constexpr std::uint32_t kDisplayWishesMinor = 5;

// The viewer's sender of ShowDisplay and PauseVideo.
class DisplayPicker {
 public:
  DisplayPicker(ControlLinkPtr control, std::uint32_t sharer_minor)
      : control_(std::move(control)), sharer_minor_(sharer_minor) {}

  // Success without sending towards a sharer that takes no wishes.
  AsyncFlow<void> send(protocol_share::ControlBody body) const;

 private:
  ControlLinkPtr control_;
  std::uint32_t sharer_minor_;
};

}  // namespace nivor::session::displays
