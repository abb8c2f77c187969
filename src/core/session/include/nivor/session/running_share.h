#pragma once

// A running share on the sharing side: the approved session and everything
// that runs with it. The engine's own parts are the announcers of the
// screen-hidden state and of the displays, the video sender, the clipboard
// switch and the update announcer; this computer's parts (the clipboard
// link, delivery of the viewer's input, the picture pipe and capture) come
// through a ShareHost. They start in one order and end together, on every
// path: an end, a failed capture start, or dropping the running share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "nivor/session/announcers.h"
#include "nivor/session/clipboard.h"
#include "nivor/session/displays.h"
#include "nivor/session/files.h"
#include "nivor/session/pace.h"
#include "nivor/session/quick_share.h"
#include "nivor/session/video.h"
#include "nivor/sync/mpsc.h"
#include "nivor/sync/notify.h"
#include "nivor/sync/task_set.h"

namespace nivor::session {

// The running share's records that capture works with.
struct PictureRecords {
  video::KeyframeFlag keyframe;
  std::shared_ptr<video::RefineWanted> refine = std::make_shared<video::RefineWanted>();
  std::shared_ptr<video::TileQueue> tiles = std::make_shared<video::TileQueue>();
  pace::VideoPace pace = pace::VideoPace::make_default();
  std::shared_ptr<displays::DisplayWanted> wanted = std::make_shared<displays::DisplayWanted>();
  // Read by the share's display announcer.
  sync::mpsc<std::uint32_t>::Sender display_shown;
  // Read by the screen-hidden announcer; it ends when this goes.
  sync::mpsc<bool>::Sender screen_hidden;
  // Notified once when capture gives up.
  std::shared_ptr<sync::Notify> capture_ended = std::make_shared<sync::Notify>();
};

// This computer's parts of a running share. RunningShare calls displays()
// before approval and at every change of the display shown, start_links()
// and open_pipe() once each after approval, start_capture() last, and end()
// or end_now() once when the share ends.
class ShareHost {
 public:
  virtual ~ShareHost() = default;
  // This computer's displays when there are at least two, else none.
  virtual boost::asio::awaitable<std::vector<displays::DisplayInfo>> displays() = 0;
  // Starts the clipboard link and the delivery of the viewer's input on
  // `executor`; `control`: the viewer may send input.
  virtual boost::asio::awaitable<void> start_links(boost::asio::any_io_executor executor, flow::SessionCore& core,
                                                   bool control) = 0;
  // Opens the picture pipe over `records`; its frames come on the receiver.
  virtual video::FrameChannel::Receiver open_pipe(PictureRecords records) = 0;
  // Starts capture into the pipe: the failure's text, if any.
  virtual boost::asio::awaitable<std::expected<void, std::string>> start_capture() = 0;
  // Ends what was started, waiting for capture to stop.
  virtual boost::asio::awaitable<void> end() = 0;
  // end() for a caller that cannot wait; any thread.
  virtual void end_now() = 0;
};

// What the display announcer asks for the displays.
using DisplaysLookup = std::function<boost::asio::awaitable<std::vector<displays::DisplayInfo>>()>;

// The announcer tasks of a running share: each ends when its channel closes
// (the picture pipe went) or a send fails.
boost::asio::awaitable<void> announce_screen_hidden(sync::mpsc<bool>::Receiver hidden, ScreenHiddenAnnouncer announcer);
boost::asio::awaitable<void> announce_displays(sync::mpsc<std::uint32_t>::Receiver shown, DisplayAnnouncer announcer,
                                               DisplaysLookup displays);

// Tasks of running shares (announcers and video senders) still running, in
// the whole process.
std::size_t share_tasks_running();

// The side channels of a running share, fixed once it started.
struct SharerSide {
  clipboard::ClipboardGate gate;
  files::FileTransfers files;
  std::shared_ptr<update_offer::UpdateOrders> update_orders;
  ClipboardSwitch clipboard_switch;
  UpdateAnnouncer update_announcer;
};

class RunningShare {
 public:
  // The approved session alone, with no parts running yet.
  explicit RunningShare(flow::SharerSession session);
  RunningShare(RunningShare&&) noexcept;
  RunningShare& operator=(RunningShare&&) noexcept;
  // Ends the parts without waiting (end_now).
  ~RunningShare();

  // Lists the displays for Welcome, approves the request and starts every
  // part but capture: the host's links and picture pipe, the announcers and
  // the video sender.
  static boost::asio::awaitable<FlowResult<RunningShare>> approve(flow::QuickShare share,
                                                                        flow::IncomingRequest request, bool control,
                                                                        bool clipboard, media::MediaOptions options,
                                                                        std::shared_ptr<ShareHost> host);

  // Starts capture, last: the failure's text, if any.
  boost::asio::awaitable<std::expected<void, std::string>> start_capture();

  // Ends the parts (once; later calls do nothing): the tasks, the host's
  // parts, the file transfers and the update orders.
  boost::asio::awaitable<void> end_parts();
  // end_parts() without waiting; any thread.
  void end_parts_now();
  // Sends Close{reason}, ends the parts, then the rest of the session.
  static boost::asio::awaitable<FlowResult<void>> end_because(RunningShare share,
                                                                    protocol_share::CloseReason reason);

  flow::SharerSession& session();
  // None before the parts started.
  const SharerSide* side() const;
  // Notified once when the video sender ended, and when capture gave up.
  sync::Notify& sender_ended();
  sync::Notify& capture_ended();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace nivor::session
