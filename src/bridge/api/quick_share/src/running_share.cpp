#include "nivor/bridge/api/quick_share/running_share.h"

#include <utility>

#include "nivor/bridge/entry/runtime.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {

namespace asio = boost::asio;

LiveCount& detail::share_tasks() {
  static LiveCount count;
  return count;
}

std::size_t share_tasks_running() { return detail::share_tasks().now(); }

asio::awaitable<void> announce_screen_hidden(sync::mpsc<bool>::Receiver hidden, ScreenHiddenAnnouncer announcer) {
  const LiveCount::Scope counted(detail::share_tasks());
  for (;;) {
    auto receiving = hidden.recv(sync::kUseTuple);
    auto [ec, value] = co_await std::move(receiving);
    if (ec || !value) co_return;
    auto announcing = announcer.announce(*value);
    auto sent = co_await std::move(announcing);
    if (!sent) co_return;
  }
}

asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                        DisplaysQuery displays) {
  const LiveCount::Scope counted(detail::share_tasks());
  for (;;) {
    auto receiving = shown.recv(sync::kUseTuple);
    auto [ec, id] = co_await std::move(receiving);
    if (ec || !id) co_return;
    // Asking the window system may block: off the runtime.
    auto asking = on_workers(displays);
    std::vector<host::DisplayInfo> list = co_await std::move(asking);
    auto announcing = announcer.announce(display_list(list, *id));
    auto sent = co_await std::move(announcing);
    if (!sent) co_return;
  }
}

}  // namespace nivor::bridge
