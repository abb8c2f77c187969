#pragma once

// The end of the core, when the UI program's last event loop is torn down
// (the shutdown callback): from then on nothing is posted to the UI program,
// every live session sends its Close, and the runtime's threads end. The
// whole of it is bounded, so a peer that does not read cannot hold up the
// process's exit.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace nivor::bridge {

// How long the sessions get to send their Close.
inline constexpr std::chrono::seconds kShutdownCloseWait{3};
// How long shut_down() takes at most, the runtime's threads included.
inline constexpr std::chrono::seconds kShutdownLimit{5};

// One owner's ends: an awaitable for each of its live objects (not started).
using ShutdownStep = std::vector<boost::asio::awaitable<void>> (*)();

// Owners register their step when they bind their operations; registering
// one step twice keeps one.
void on_shutdown(ShutdownStep step);

// Closes posting, runs every step's ends on the runtime until
// kShutdownCloseWait, then stops the runtime within kShutdownLimit. Only the
// first call does anything; false when something did not end in time (and
// was left behind). Not for a thread of the runtime.
bool shut_down() noexcept;

}  // namespace nivor::bridge
