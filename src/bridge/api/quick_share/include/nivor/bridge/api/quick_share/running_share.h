#pragma once

// The running share as the bridge makes it: this computer's parts (X11
// capture with its picture pipe, input delivery and the clipboard link)
// behind the engine's ShareHost, and what a share is made of here.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/host/screen_share.h"
#include "nivor/bridge/services/clipboard_link.h"
#include "nivor/bridge/services/input_delivery.h"
#include "nivor/bridge/services/screen_output.h"
#include "nivor/session/announcers.h"
#include "nivor/session/media.h"
#include "nivor/session/running_share.h"
#include "nivor/session/screen.h"
#include "nivor/sync/mpsc.h"

namespace nivor::bridge {

using session::announce_screen_hidden;
using session::ClipboardSwitch;
using session::display_list;
using session::DisplayAnnouncer;
using session::ScreenHiddenAnnouncer;
using session::share_tasks_running;
using session::UpdateAnnouncer;

// This computer's displays when there are at least two, else none; may
// block (it asks the window system).
using DisplaysQuery = std::function<std::vector<host::DisplayInfo>()>;

// The engine's display announcer, asking `displays` on the worker pool.
boost::asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                               DisplaysQuery displays);

// What a running share is made of on this computer. The bridge's calls use
// default_share_options(); tests put in their own capture, clipboard and
// input target.
struct ShareOptions {
  session::media::MediaOptions media;
  // Called once per approval.
  std::function<host::ShareParts()> capture = services::video::default_share_parts;
  DisplaysQuery displays = [] { return services::video::displays(); };
  // Called at approval; none: the clipboard link runs no tasks.
  services::ClipboardFactory clipboard;
  std::chrono::milliseconds clipboard_poll = services::kClipboardPoll;
  // None: the viewer's input is read and dropped.
  services::InputTargetFactory input;
};

// The X11 capture, clipboard and input of $DISPLAY.
ShareOptions default_share_options();

// This computer's parts of one running share, made from `options`. What
// asks the window system runs on the worker pool.
class HostParts final : public session::ShareHost {
 public:
  explicit HostParts(ShareOptions options) : options_(std::move(options)) {}

  boost::asio::awaitable<std::vector<host::DisplayInfo>> displays() override;
  boost::asio::awaitable<void> start_links(boost::asio::any_io_executor executor, session::flow::SessionCore& core,
                                           bool control) override;
  session::video::FrameChannel::Receiver open_pipe(session::PictureRecords records) override;
  boost::asio::awaitable<std::expected<void, std::string>> start_capture() override;
  boost::asio::awaitable<void> end() override;
  void end_now() override;

  // Set by start_links.
  std::shared_ptr<services::ClipboardLink> clipboard() const { return clipboard_; }
  // Set by open_pipe.
  std::optional<services::video::PipeOwner> pipe() const { return pipe_; }

 private:
  void stop_links();

  ShareOptions options_;
  std::shared_ptr<services::ClipboardLink> clipboard_;
  std::unique_ptr<services::InputDelivery> input_;
  std::optional<services::video::PipeOwner> pipe_;
};

}  // namespace nivor::bridge
