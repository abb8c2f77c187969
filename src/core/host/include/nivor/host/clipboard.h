#pragma once

// Plain text on this computer's clipboard, and the hold that keeps the
// display awake while the screen is captured.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nivor::host {

// Thread-safe; every call is bounded in time.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; none when it holds none (or no text in time).
  virtual std::optional<std::string> read_text() = 0;
  // Makes `text` the clipboard's content; false when the window system
  // refused. The change count has risen when this returns.
  virtual bool write_text(std::string_view text) = 0;
  // Rises at every change of the clipboard's owner, ours included.
  virtual std::int64_t change_count() = 0;
  // Ends the clipboard's own work for good, whoever still holds it: a
  // thread of its own is joined before this returns. Later calls answer
  // none or false. Safe to call twice, from any thread but the clipboard's.
  virtual void close() {}
};

// Keeps the display and the screen saver off for as long as it lives.
// Failures are silent: sharing goes on without the hold.
class DisplayAwake {
 public:
  virtual ~DisplayAwake() = default;
  // Whether the window system took the hold.
  virtual bool held() const = 0;
};

}  // namespace nivor::host
