#pragma once

// Whether clipboard text may pass in a session, and the filter that keeps a
// text that just arrived from being sent straight back.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "nivor/base/bytes.h"

namespace nivor::session::clipboard {

// Peers below this protocol minor version have no clipboard.
inline constexpr std::uint32_t kClipboardMinor = 2;

// Copies share the switch.
class ClipboardGate {
 public:
  ClipboardGate(bool control, bool peer_allows, bool on)
      : switch_(std::make_shared<std::atomic<bool>>(on)), control_(control), peer_allows_(peer_allows) {}

  bool is_open() const { return control_ && peer_allows_ && switch_->load(); }
  // The switch becomes on only where the session allows it.
  bool set_enabled(bool on) {
    switch_->store(on && control_ && peer_allows_);
    return is_open();
  }

  const std::shared_ptr<std::atomic<bool>>& switch_cell() const { return switch_; }
  bool control() const { return control_; }
  bool peer_allows() const { return peer_allows_; }

 private:
  std::shared_ptr<std::atomic<bool>> switch_;
  bool control_;
  bool peer_allows_;
};

// The last clipboard text seen. Thread-safe.
class ClipboardEcho {
 public:
  // False for an empty text or the remembered one; otherwise remembers it.
  bool is_new(ByteView text);
  // Remembers a text that arrived, an empty one too.
  void arrived(ByteView text);

 private:
  std::mutex mutex_;
  std::optional<Bytes> last_;
};

}  // namespace nivor::session::clipboard
