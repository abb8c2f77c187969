/*
 * Remembers one last text so that text which has just arrived is not taken for a new copy:
 * arrived() stores it, and is_new() then refuses the same bytes.
 */
#include "nivor/session/clipboard.h"

#include <algorithm>

namespace nivor::session::clipboard {

bool ClipboardEcho::is_new(ByteView text) {
  if (text.empty()) return false;
  std::lock_guard lock(mutex_);
  if (last_ && std::equal(last_->begin(), last_->end(), text.begin(), text.end())) return false;
  last_.emplace(text.begin(), text.end());
  return true;
}

void ClipboardEcho::arrived(ByteView text) {
  std::lock_guard lock(mutex_);
  last_.emplace(text.begin(), text.end());
}

}  // namespace nivor::session::clipboard
