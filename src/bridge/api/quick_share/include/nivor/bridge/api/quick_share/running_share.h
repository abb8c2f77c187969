#pragma once

// The tasks of a running share that announce this side's screen-hidden
// state and displays, and their count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/live_count.h"
#include "nivor/host/screen_share.h"
#include "nivor/session/announcers.h"
#include "nivor/session/screen.h"
#include "nivor/sync/mpsc.h"

namespace nivor::bridge {

using session::ClipboardSwitch;
using session::display_list;
using session::DisplayAnnouncer;
using session::ScreenHiddenAnnouncer;
using session::UpdateAnnouncer;

// This computer's displays when there are at least two, else none; may
// block (it asks the window system).
using DisplaysQuery = std::function<std::vector<host::DisplayInfo>()>;

// The two announcer tasks: each ends when its channel closes (the picture
// pipe went) or a send fails.
boost::asio::awaitable<void> announce_screen_hidden(sync::mpsc<bool>::Receiver hidden, ScreenHiddenAnnouncer announcer);
boost::asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                               DisplaysQuery displays);

// Tasks of running shares (announcers and video senders) still running, in
// the whole process.
std::size_t share_tasks_running();

namespace detail {
// Each running share task holds a LiveCount::Scope of it.
LiveCount& share_tasks();
}  // namespace detail

}  // namespace nivor::bridge
