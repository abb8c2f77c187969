#pragma once

#include <string_view>

namespace nivor {

// The diagnostic log for looking at a session after the fact. Off unless
// NIVOR_DEBUG_LOG names a file (read anew at every call; a name that is not
// absolute is taken under $HOME). Each call appends one line, "<wall-clock ms
// since 1970> <text>\n", to a file created with mode 0600. Callable from any
// thread; failures are ignored. Never pass secrets.
void debug_log(std::string_view text);

// debug_log of a tab, "own-ask: " and the text: asks between own devices.
void ask_log(std::string_view text);

}  // namespace nivor
