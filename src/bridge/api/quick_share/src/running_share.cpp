#include "nivor/bridge/api/quick_share/running_share.h"

#include <atomic>
#include <utility>

#include "nivor/bridge/entry/runtime.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::bridge {

namespace asio = boost::asio;
namespace ps = protocol_share;
using session::AsyncFlow;

namespace {
std::atomic<std::size_t> tasks_running{0};
}  // namespace

std::size_t share_tasks_running() { return tasks_running.load(); }

detail::ShareTaskCount::ShareTaskCount() { ++tasks_running; }
detail::ShareTaskCount::~ShareTaskCount() { --tasks_running; }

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
  {
    std::lock_guard lock(last_->mutex);
    if (last_->version == version) co_return session::FlowResult<void>{};
    last_->version = version;
  }
  ps::UpdateOffered offer;
  offer.version = std::move(version);
  auto sending = session::send_control(control_, ps::ControlMessage(offer));
  co_return co_await std::move(sending);
}

std::string UpdateAnnouncer::offered() const {
  std::lock_guard lock(last_->mutex);
  return last_->version;
}

AsyncFlow<void> ScreenHiddenAnnouncer::announce(bool hidden) const {
  {
    std::lock_guard lock(last_->mutex);
    if (last_->hidden == hidden) co_return session::FlowResult<void>{};
    last_->hidden = hidden;
  }
  ps::ScreenHidden message;
  message.hidden = hidden;
  auto sending = session::send_control(control_, ps::ControlMessage(message));
  co_return co_await std::move(sending);
}

DisplayAnnouncer::DisplayAnnouncer(session::ControlLinkPtr control, session::displays::DisplayList announced)
    : control_(std::move(control)) {
  last_->list = std::move(announced);
}

AsyncFlow<void> DisplayAnnouncer::announce(session::displays::DisplayList list) const {
  {
    std::lock_guard lock(last_->mutex);
    if (last_->list == list) co_return session::FlowResult<void>{};
    last_->list = list;
  }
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
  const detail::ShareTaskCount counted;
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
  const detail::ShareTaskCount counted;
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
