/*
 * Holds the host's parts of an approved share: the picture pipe, the clipboard link and the input
 * delivery. HostParts is handed to the session by ShareHandle::approve, starts each part from the
 * share options and later takes them down again. Calls that may block on the window system go
 * through on_workers, so they do not hold up the runtime.
 */
#include "nivor/bridge/api/quick_share/running_share.h"

#include <utility>

#include "nivor/base/debug_log.h"
#include "nivor/bridge/entry/runtime.h"

namespace nivor::bridge {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::vector<host::DisplayInfo>> ask_displays(DisplaysQuery displays) {
  // Asking the window system may block: off the runtime.
  auto asking = on_workers(std::move(displays));
  co_return co_await std::move(asking);
}

}  // namespace

asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                        DisplaysQuery displays) {
  // The query is copied on each call, so the lookup can be asked again and again.
  session::DisplaysLookup lookup = [displays = std::move(displays)] { return ask_displays(displays); };
  auto announcing = session::announce_displays(std::move(shown), std::move(announcer), std::move(lookup));
  co_await std::move(announcing);
}

ShareOptions default_share_options() {
  ShareOptions options;
  options.clipboard = services::x11_clipboard_factory("");
  options.input = services::x11_input_factory("");
  return options;
}

asio::awaitable<std::vector<host::DisplayInfo>> HostParts::displays() {
  auto asking = ask_displays(options_.displays);
  co_return co_await std::move(asking);
}

asio::awaitable<void> HostParts::start_links(asio::any_io_executor executor, session::flow::SessionCore& core,
                                             bool control) {
  // Opening the clipboard talks to the window system.
  std::shared_ptr<host::Clipboard> this_clipboard;
  if (options_.clipboard) {
    auto opening = on_workers(options_.clipboard);
    this_clipboard = co_await std::move(opening);
  }
  // Without a clipboard factory this_clipboard is null, and the link is started all the same.
  clipboard_ = services::ClipboardLink::start(
      executor, services::ClipboardSender{core.link.connection, core.gate, core.clipboard_writer}, core.link.channels,
      std::move(this_clipboard), options_.clipboard_poll);
  input_ = services::InputDelivery::start(executor, core.link.channels, control, options_.input);
}

session::video::FrameChannel::Receiver HostParts::open_pipe(session::PictureRecords records) {
  services::video::Opened opened = services::video::open(std::move(records));
  // The owner stays here for capture and closing, while the frames go to the caller. start_capture
  // fails until this has run.
  pipe_ = opened.owner;
  return std::move(opened.frames);
}

asio::awaitable<std::expected<void, std::string>> HostParts::start_capture() {
  if (!pipe_) co_return std::unexpected(std::string("no picture pipe"));
  auto starting = services::video::start_capture(*pipe_, options_.capture());
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error().text());
  co_return std::expected<void, std::string>{};
}

void HostParts::stop_links() {
  if (input_) input_->stop();
}

asio::awaitable<void> HostParts::end() {
  // Input stops first, so none is delivered while the pipe is closing. Parts that were not started
  // are skipped.
  stop_links();
  if (pipe_) {
    auto closing = services::video::close(*pipe_);
    co_await std::move(closing);
  }
  if (clipboard_) clipboard_->stop();
}

// Keeps the order of end() but waits for nothing, for callers that cannot co_await.
void HostParts::end_now() {
  stop_links();
  if (pipe_) services::video::close_now(*pipe_);
  if (clipboard_) clipboard_->stop();
}

}  // namespace nivor::bridge
