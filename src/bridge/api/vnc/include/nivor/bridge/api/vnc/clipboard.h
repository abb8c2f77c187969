#pragma once

// This computer's clipboard as the VNC session sees it, and the link that
// moves text between it and the server without echoes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nivor/base/bytes.h"
#include "nivor/host/clipboard.h"
#include "nivor/session/clipboard.h"

namespace nivor::bridge::api::vnc {

// The system clipboard's plain text (the platform's clipboard). Calls block
// (they may talk to the display server) and run on the bridge's worker pool.
using ClipboardAccess = host::Clipboard;

// The clipboard that sessions started from now on link to (none: no link).
// The platform layer hands its implementation over at start-up.
void set_clipboard_access(std::shared_ptr<ClipboardAccess> access);
std::shared_ptr<ClipboardAccess> clipboard_access();

// One session's link. Both methods block; see ClipboardAccess.
class ThisClipboard {
 public:
  // Takes the current change count as seen, so text already on the
  // clipboard at connect time is not sent.
  explicit ThisClipboard(std::shared_ptr<ClipboardAccess> access);

  // The bytes to send for a copy made here since the last call, or none.
  std::optional<Bytes> copied();
  // Puts the text of a ServerCutText on the clipboard.
  void arrived(ByteView bytes);

 private:
  std::shared_ptr<ClipboardAccess> access_;
  std::mutex echo_mutex_;
  session::clipboard::ClipboardEcho echo_;
  std::mutex count_mutex_;
  std::int64_t last_count_ = 0;
};

}  // namespace nivor::bridge::api::vnc
