#pragma once

// The X11 implementations of capture, input, clipboard and display wake.
// `display` is an X display name (":1"); empty means $DISPLAY.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nivor/host/clipboard.h"
#include "nivor/host/host_error.h"
#include "nivor/host/input.h"
#include "nivor/host/screen_share.h"

namespace nivor::host::x11 {

// Every request that waits for an answer of the X server waits at most this.
inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
// Reading the clipboard of another program, INCR transfers included.
inline constexpr std::chrono::milliseconds kClipboardTimeout{5000};
// Clipboard texts larger than this are refused.
inline constexpr std::size_t kClipboardLimit = 1024 * 1024;

// One RandR monitor.
struct Monitor {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The monitors worth sharing: the primary first (else the first listed), the
// others in the server's order; a monitor with the geometry of one already
// kept mirrors it and is left out, as are empty ones.
std::vector<Monitor> sharable_monitors(const std::vector<Monitor>& monitors);
std::vector<DisplayInfo> displays_of(const std::vector<Monitor>& monitors);
// The wanted monitor when it is sharable, else the main one; none when the
// list is empty.
std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, std::optional<std::uint32_t> wanted);

struct CaptureOptions {
  // Use MIT-SHM when the server allows it; GetImage otherwise.
  bool shared_memory = true;
  // Draw the pointer into the picture.
  bool cursor = true;
};

std::shared_ptr<CaptureSource> capture_source(std::string display, CaptureOptions options = {});

// Each call waits for the X server (kReplyTimeout at most); once a wait has
// gone unanswered, calls drop their input at once until the answer comes.
// Typing a character the keymap lacks may also wait up to 200 ms, until a
// spare keycode has rested long enough for other clients to have read its
// last press; so does dropping the sink. Call it off the asynchronous
// runtime.
std::expected<std::unique_ptr<InputSink>, HostError> open_input(std::string display);

std::expected<std::unique_ptr<Clipboard>, HostError> open_clipboard(std::string display);

std::unique_ptr<DisplayAwake> begin_display_awake(std::string display);

}  // namespace nivor::host::x11
