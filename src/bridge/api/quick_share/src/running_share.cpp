#include "nivor/bridge/api/quick_share/running_share.h"

#include <utility>

#include "nivor/bridge/entry/runtime.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace ps = protocol_share;
using session::AsyncFlow;

LiveCount& detail::share_tasks() {
  static LiveCount count;
  return count;
}

std::size_t share_tasks_running() { return detail::share_tasks().now(); }

AsyncFlow<bool> ClipboardSwitch::set(bool enabled) const {
  if (!possible()) co_return false;
  session::clipboard::ClipboardGate gate = gate_;
  const bool open = gate.set_enabled(enabled);
  ps::ClipboardChanged changed;
  changed.enabled = open;
  auto sending = session::send_control(control_, ps::ControlMessage(changed));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return open;
}

AsyncFlow<void> UpdateAnnouncer::announce(std::string version) const {
  if (viewer_minor_ < session::update_offer::kUpdateOffersMinor) co_return session::FlowResult<void>{};
  if (!last_.replace(version)) co_return session::FlowResult<void>{};
  ps::UpdateOffered offer;
  offer.version = std::move(version);
  auto sending = session::send_control(control_, ps::ControlMessage(offer));
  co_return co_await std::move(sending);
}

std::string UpdateAnnouncer::offered() const { return last_.get(); }

AsyncFlow<void> ScreenHiddenAnnouncer::announce(bool hidden) const {
  if (!last_.replace(hidden)) co_return session::FlowResult<void>{};
  ps::ScreenHidden message;
  message.hidden = hidden;
  auto sending = session::send_control(control_, ps::ControlMessage(message));
  co_return co_await std::move(sending);
}

AsyncFlow<void> DisplayAnnouncer::announce(session::displays::DisplayList list) const {
  if (!last_.replace(list)) co_return session::FlowResult<void>{};
  ps::DisplayChanged changed;
  changed.displays = list.wire_displays();
  changed.shown_display = list.shown;
  auto sending = session::send_control(control_, ps::ControlMessage(changed));
  co_return co_await std::move(sending);
}

session::displays::DisplayList display_list(const std::vector<host::DisplayInfo>& displays, std::uint32_t shown) {
  session::displays::DisplayList list;
  list.displays = displays;
  list.shown = displays.empty() ? 0 : shown;
  return list;
}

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
