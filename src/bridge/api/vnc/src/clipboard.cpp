/*
 * Links the platform clipboard to one VNC session in both directions. A process-wide cell holds
 * the clipboard for later sessions. For each session, copied() turns a new local copy into bytes
 * to send, and arrived() writes server text locally. They share the echo record and the last seen
 * change count, which keep text from bouncing back.
 */
#include "nivor/bridge/api/vnc/clipboard.h"

#include "nivor/protocol_vnc/cut_text.h"

namespace nivor::bridge::api::vnc {

namespace {

struct AccessCell {
  std::mutex mutex;
  std::shared_ptr<ClipboardAccess> access;
};

AccessCell& access_cell() {
  static auto* cell = new AccessCell;
  return *cell;
}

}  // namespace

void set_clipboard_access(std::shared_ptr<ClipboardAccess> access) {
  auto& cell = access_cell();
  std::lock_guard lock(cell.mutex);
  cell.access = std::move(access);
}

std::shared_ptr<ClipboardAccess> clipboard_access() {
  auto& cell = access_cell();
  std::lock_guard lock(cell.mutex);
  return cell.access;
}

ThisClipboard::ThisClipboard(std::shared_ptr<ClipboardAccess> access)
    : access_(std::move(access)), last_count_(access_->change_count()) {}

std::optional<Bytes> ThisClipboard::copied() {
  {
    std::lock_guard lock(count_mutex_);
    const std::int64_t count = access_->change_count();
    if (count == last_count_) return std::nullopt;
    // Stored before the read, so a copy made during the read raises the count again and the next
    // call picks it up.
    last_count_ = count;
  }
  const auto text = access_->read_text();
  if (!text) return std::nullopt;
  {
    std::lock_guard lock(echo_mutex_);
    if (!echo_.is_new(as_bytes(*text))) return std::nullopt;
  }
  return protocol_vnc::cut_text::encode(*text);
}

void ThisClipboard::arrived(ByteView bytes) {
  const std::string text = protocol_vnc::cut_text::decode(bytes);
  if (text.empty()) return;
  {
    std::lock_guard lock(echo_mutex_);
    echo_.arrived(as_bytes(text));
  }
  // Held over both the write and the recount, so copied() cannot take this write for a local copy.
  std::lock_guard lock(count_mutex_);
  access_->write_text(text);
  last_count_ = access_->change_count();
}

}  // namespace nivor::bridge::api::vnc
