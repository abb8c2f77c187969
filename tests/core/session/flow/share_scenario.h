#pragma once

// One whole share through the local services, split into its two sides so
// that a test can run both in one process or the viewer in a peer program:
// register, code, join, pairing, approval, Welcome, first frame from a
// synthetic capture, video, clipboard text, a file, and the viewer ending
// with Close{Updating}.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "nivor/session/quick_share.h"
#include "nivor/session/video.h"
#include "nivor/session/viewer_flow.h"
#include "nivor/sync/task_set.h"

namespace nivor::session::testing {

struct ScenarioSetup {
  std::string url;     // the rendezvous stand-in
  std::string ca_pem;  // trust anchor of the stand-ins
  flow::FlowBounds bounds;
  transport::QuicOptions quic = media::session_quic_options();
  // Frames the viewer takes before and after the clipboard and the file.
  std::uint32_t frames_before = 10;
  std::uint32_t frames_after = 10;
};

// A peer's description as the scenario's sides give it.
flow::PeerDetails details(std::string name);
flow::ConnectSetting connect_setting(const ScenarioSetup& setup);
media::MediaOptions media_options(const ScenarioSetup& setup);

// The sharer's video sender, running on `tasks`; `frames` feeds it.
struct SharerVideo {
  std::shared_ptr<video::VideoSender> sender;
  video::FrameChannel::Sender frames;
};
SharerVideo start_video(flow::SharerSession& session, sync::TaskSet& tasks);
// Feeds `video` real H.264 of a 320×240 synthetic screen every
// kSyntheticFrameInterval, answering key-frame requests; takes its frame
// sender. False without an encoder.
inline constexpr std::chrono::milliseconds kSyntheticFrameInterval{33};
bool start_synthetic_capture(flow::SharerSession& session, SharerVideo& video, sync::TaskSet& tasks);

struct SharerReport {
  std::string failure;  // empty when every step went right
  std::uint32_t path = 0;
  std::optional<flow::EndReason> end;
  std::string file_sha256;  // of the file it sent
};

struct ViewerReport {
  std::string failure;
  std::uint32_t path = 0;
  std::uint64_t frames = 0;
  std::string clipboard;
  std::string file_sha256;
  bool ended = false;  // end_because reported success
};

inline constexpr std::string_view kClipboardText = "shared clipboard text, ünïcödé";

// `on_code` gets the join code once the service issued it; `file` is sent
// to the viewer.
boost::asio::awaitable<SharerReport> run_sharer(ScenarioSetup setup, std::string file,
                                                std::function<void(std::string)> on_code);
// Received files go into `folder`.
boost::asio::awaitable<ViewerReport> run_viewer(ScenarioSetup setup, std::string code, std::string folder);

std::string sha256_hex(const std::string& path);
// A line "key=value ..." of the report, and back.
std::string to_line(const ViewerReport& report);
std::optional<ViewerReport> from_line(const std::string& line);

}  // namespace nivor::session::testing
