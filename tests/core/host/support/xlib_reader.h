#pragma once

// An Xlib client reading typed text the way applications do: it keeps Xlib's
// copy of the keymap, refreshes it on MappingNotify and translates each key
// press with XLookupString. Kept apart from the tests because Xlib's headers
// define short macros (None, Bool, Status) that other headers use as names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nivor::testing {

// Selects key presses on `window` of `display`, then runs `type` and reads
// until `count` characters arrived or no key came for many seconds. Each
// press costs the reader a little work, as drawing it would.
std::u32string xlib_text_typed(const std::string& display, std::uint32_t window, std::size_t count,
                               const std::function<void()>& type);

}  // namespace nivor::testing
