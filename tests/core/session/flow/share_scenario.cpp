/*
 * Plays both sides of one share as coroutines. run_sharer registers, passes the join code out,
 * waits for one request and approves it with a synthetic screen as host; run_viewer joins with
 * that code. After the first frame, each side races its extra traffic against the end of its
 * session: the sharer sends clipboard text and then a file, and the viewer reads them in that same
 * order, so a change to one side's sequence needs the same change on the other. Failures travel as
 * text in the reports, and to_line and from_line carry the viewer's report between processes.
 */
#include "share_scenario.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/secure/streams.h"
#include "nivor/session/running_share.h"
#include "nivor/host/testing/video_loop.h"
#include "nivor/viewer/receive_loop.h"
#include "nivor/sync/select.h"
#include "nivor/sync/task_set.h"

namespace nivor::session::testing {

namespace asio = boost::asio;
namespace ps = protocol_share;
using namespace asio::experimental::awaitable_operators;
using session::FlowResult;

namespace {

// Used both for the display that is announced and for the capture that is opened, so the two agree
// in size.
constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kBitRate = 1'000'000;

// Where each side is, for reading a failed run.
void step(const char* side, const std::string& what) {
  // Set by the first call, so times count from the first step logged in this process; two
  // processes print unrelated times.
  static const auto start = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::fprintf(stderr, "%8lld ms %s: %s\n", static_cast<long long>(ms.count()), side, what.c_str());
}

// Waits on a timer set to the latest possible time, so in practice it ends only by cancellation.
// That lets a coroutine stay unfinished inside a select without deciding it.
asio::awaitable<void> park() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// ---- Sharer ------------------------------------------------------------------

asio::awaitable<void> run_sender(std::shared_ptr<video::VideoSender> sender) {
  // The shared_ptr parameter lives in the coroutine frame and so keeps the sender alive for as
  // long as run() is going.
  auto running = sender->run();
  (void)co_await std::move(running);
}

// Loops until its task is cancelled. The time given to the capture is counted, not measured: 0,
// 33, 66 and so on, whatever the real delay between rounds was.
asio::awaitable<void> feed_capture(std::shared_ptr<SyntheticCapture> capture, video::FrameChannel::Sender frames) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::uint32_t ms = 0;; ms += kSyntheticFrameInterval.count()) {
    // try_send's result is ignored on purpose of pace: a frame the channel does not take is lost,
    // and the next one still comes on schedule.
    if (auto frame = capture->next(ms)) (void)frames.try_send(std::move(*frame));
    timer.expires_after(kSyntheticFrameInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// A synthetic screen as this computer's part of a running share: one
// display, no clipboard link or input delivery, frames from SyntheticCapture.
class SyntheticHost final : public ShareHost {
 public:
  explicit SyntheticHost(asio::any_io_executor executor) : tasks_(std::move(executor)) {}

  asio::awaitable<std::vector<displays::DisplayInfo>> displays() override {
    co_return std::vector<displays::DisplayInfo>{{1, kWidth, kHeight}};
  }
  asio::awaitable<void> start_links(asio::any_io_executor, flow::SessionCore&, bool) override { co_return; }
  // Has to come before start_capture, which uses the frame sender and the records stored here.
  video::FrameChannel::Receiver open_pipe(PictureRecords records) override {
    auto [tx, rx] = video::FrameChannel::bounded(video::kFrameChannelSize);
    frames_ = std::move(tx);
    records_ = std::move(records);
    // A structured binding is not moved implicitly on return, so the std::move is needed to avoid
    // asking for a copy.
    return std::move(rx);
  }
  // Needs a preceding open_pipe, because it dereferences frames_ unchecked. Success moves the
  // sender into the capture task, so one open_pipe serves one successful start; without an encoder
  // frames_ is left as it was.
  asio::awaitable<std::expected<void, std::string>> start_capture() override {
    auto opened = SyntheticCapture::open(kWidth, kHeight, kBitRate, records_.keyframe, records_.refine, records_.tiles);
    if (!opened) co_return std::unexpected(std::string("no encoder"));
    tasks_.spawn(feed_capture(std::make_shared<SyntheticCapture>(std::move(*opened)), std::move(*frames_)), "capture");
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<void> end() override {
    end_now();
    co_return;
  }
  // Stops the capture feed, whose loop has no exit of its own. end() does the same and completes
  // without suspending.
  void end_now() override { tasks_.cancel_all(); }

 private:
  sync::TaskSet tasks_;
  PictureRecords records_;
  std::optional<video::FrameChannel::Sender> frames_;
};

// Returns an empty string on success and the error text otherwise, which run_sharer tests with
// empty(). The code is handed out before this completes, so a viewer can start joining while
// wait_request is already listening.
asio::awaitable<std::string> get_code(flow::CodeRequester requester, std::function<void(std::string)> on_code) {
  auto requesting = requester.request();
  auto code = co_await std::move(requesting);
  if (!code) co_return "code request failed: " + code.error().text();
  on_code(*code);
  co_return std::string();
}

// Holds only a pointer, so the share must stay in place until this finishes; run_sharer moves it
// into approve only afterwards.
asio::awaitable<FlowResult<flow::IncomingRequest>> wait_request(flow::QuickShare* share) {
  auto waiting = share->next_request();
  co_return co_await std::move(waiting);
}

// Clipboard text and a file to the viewer; parks once the file is delivered.
asio::awaitable<void> sharer_extras(flow::SharerSession* session, std::string file, std::string* failure) {
  auto& core = session->core();
  // Every failure that stops the extras is written to *failure and followed by park(), not by a
  // return. Returning would finish the select in run_sharer and tear the share down before the
  // viewer has ended it.
  if (!session->clipboard_open()) {
    *failure = "the clipboard gate is closed";
    co_await park();
  }
  auto opening = core.link.connection->open(secure::kClipboardKind);
  auto opened = co_await std::move(opening);
  if (!opened) {
    *failure = "clipboard channel: " + opened.error().text();
    co_await park();
  }
  auto writer = std::make_shared<secure::ClipboardWriter>(secure::clipboard_writer(std::move(*opened)));
  step("sharer", "sending clipboard");
  auto sending = writer->send(kClipboardText);
  // A failed send does not stop the extras: the file is still offered, and a later failure
  // replaces this text.
  if (auto sent = co_await std::move(sending); !sent) *failure = "clipboard send: " + sent.error().text();

  auto picked = files::SendFile::open(file);
  if (!picked) {
    *failure = "open file: " + picked.error().text();
    co_await park();
  }
  auto files = session->files();
  std::vector<files::SendFile> batch;
  // One file only, since the viewer hashes what it received only when exactly one path is
  // reported.
  batch.push_back(std::move(*picked));
  step("sharer", "offering file");
  auto offering = files.offer(std::move(batch));
  auto offered = co_await std::move(offering);
  if (!offered) {
    *failure = "offer refused: " + std::string(files::offer_error_text(offered.error()));
    co_await park();
  }
  // Runs until the file is delivered, stopped or declined, or until the events end; other events
  // are passed over.
  for (;;) {
    auto next = files.next_event();
    auto event = co_await std::move(next);
    if (!event) {
      *failure = "file events ended before delivery";
      break;
    }
    if (std::holds_alternative<files::Delivered>(*event)) {
      step("sharer", "file delivered");
      break;
    }
    if (std::holds_alternative<files::Stopped>(*event) || std::holds_alternative<files::Declined>(*event)) {
      *failure = "the file was not delivered";
      break;
    }
  }
  // Reached on success and on failure alike, so that the session's end is what completes the
  // select.
  co_await park();
}

// Passed first to select, so index 0 there means that the session ended and carries the reason.
asio::awaitable<flow::EndReason> sharer_end(flow::SharerSession* session) {
  auto waiting = session->wait_for_end();
  co_return co_await std::move(waiting);
}

// ---- Viewer ------------------------------------------------------------------

asio::awaitable<FlowResult<void>> take_frames(video::VideoReceiver* receiver, std::uint64_t* frames,
                                              std::uint64_t until) {
  // `until` is compared with the running total behind `frames`, not with the frames of this call.
  // After a first call with 1, a call with 10 returns once nine more have arrived.
  viewer::video::ReceiveSinks sinks;
  sinks.frame = [frames](ps::EncodedFrame f) {
    ++*frames;
    // The variable only has to exist for each frame to be logged; its value is not looked at.
    if (std::getenv("NIVOR_SCENARIO_FRAMES")) step("viewer", "frame " + std::to_string(f.frame_id) + (f.keyframe ? " key" : ""));
  };
  sinks.done = [frames, until] { return *frames >= until; };
  auto driving = viewer::video::receive_video(*receiver, std::move(sinks));
  co_return co_await std::move(driving);
}

asio::awaitable<void> viewer_extras(flow::ViewerSession* session, ScenarioSetup setup, std::string folder,
                                    ViewerReport* report) {
  auto& core = session->core();
  // One receiver serves all three take_frames calls, which also share the count in the report.
  video::VideoReceiver receiver = session->video_receiver();
  auto first = take_frames(&receiver, &report->frames, 1);
  if (auto got = co_await std::move(first); !got) {
    report->failure = "video: " + got.error().text();
    co_return;
  }
  step("viewer", "first frame");
  // Goes out before the clipboard is awaited, because run_sharer opens that channel only after its
  // wait for the first frame has returned. Waiting for the clipboard first would leave both sides
  // waiting.
  auto shown = send_control(core.link.control, ps::ControlMessage(ps::FirstFrameShown{}));
  if (auto sent = co_await std::move(shown); !sent) {
    report->failure = "FirstFrameShown: " + sent.error().text();
    co_return;
  }
  auto more = take_frames(&receiver, &report->frames, setup.frames_before);
  if (auto got = co_await std::move(more); !got) {
    report->failure = "video: " + got.error().text();
    co_return;
  }

  step("viewer", "frames before");
  // Checked before waiting for the channel, so that a closed gate is reported as such.
  if (!core.gate.is_open()) {
    report->failure = "the viewer's clipboard gate is closed";
    co_return;
  }
  auto accepting = core.link.channels->next(secure::kClipboardKind);
  auto channel = co_await std::move(accepting);
  if (!channel) {
    report->failure = "clipboard channel: " + channel.error().text();
    co_return;
  }
  secure::ClipboardReader clipboard = secure::clipboard_reader(std::move(*channel));
  auto reading = clipboard.recv();
  auto text = co_await std::move(reading);
  if (!text) {
    report->failure = "clipboard: " + text.error().text();
    co_return;
  }
  // Stored as received and not judged here; to_line compares it with kClipboardText.
  report->clipboard = *text;
  step("viewer", "clipboard");

  auto files = session->files();
  for (;;) {
    auto next = files.next_event();
    auto event = co_await std::move(next);
    if (!event) {
      report->failure = "file events ended";
      co_return;
    }
    if (auto* offered = std::get_if<files::Offered>(&*event)) {
      // Builds one destination per offered file, in the order of the offer. If one of them cannot
      // be made, the offer is not accepted at all and the run fails.
      std::vector<files::SaveTo> to;
      for (const auto& f : offered->files) {
        auto save = files::SaveTo::in_folder(folder, f.name);
        if (!save) {
          report->failure = "save: " + save.error().text();
          co_return;
        }
        to.push_back(std::move(*save));
      }
      files.accept(offered->offer_id, std::move(to));
    } else if (auto* received = std::get_if<files::Received>(&*event)) {
      step("viewer", "file received");
      // With any other number of paths the hash stays empty and no failure is set, so a test
      // notices by comparing hashes.
      if (received->paths.size() == 1) report->file_sha256 = sha256_hex(received->paths[0]);
      break;
    } else if (std::holds_alternative<files::Stopped>(*event)) {
      report->failure = "the file transfer stopped";
      co_return;
    }
  }

  // Video keeps coming after the other traffic.
  auto after = take_frames(&receiver, &report->frames, report->frames + setup.frames_after);
  // The target was computed from the count so far: with 10 frames taken and frames_after at 10,
  // this ends at 20. Returning from here, with or without a failure, completes the select in
  // run_viewer with index 1.
  if (auto got = co_await std::move(after); !got) report->failure = "video: " + got.error().text();
}

asio::awaitable<flow::EndReason> viewer_end(flow::ViewerSession* session) {
  auto waiting = session->wait_for_end();
  co_return co_await std::move(waiting);
}

}  // namespace

// Splits one bounded channel: the receiving end goes into the video sender, the sending end goes
// back to the caller for a capture to fill. The spawned task shares ownership of the sender, so it
// can outlive the returned struct.
SharerVideo start_video(flow::SharerSession& session, sync::TaskSet& tasks) {
  auto [tx, rx] = video::FrameChannel::bounded(video::kFrameChannelSize);
  auto sender = std::make_shared<video::VideoSender>(session.video_sender_parts(std::move(rx)));
  tasks.spawn(run_sender(sender), "video sender");
  return SharerVideo{sender, std::move(tx)};
}

// On success the frame sender has been moved out of `video`, so a second capture needs a new
// start_video. On false it is untouched.
bool start_synthetic_capture(flow::SharerSession& session, SharerVideo& video, sync::TaskSet& tasks) {
  auto& core = session.core();
  auto opened = SyntheticCapture::open(kWidth, kHeight, kBitRate, core.events.keyframe, core.events.refine,
                                       session.tiles);
  if (!opened) return false;
  tasks.spawn(feed_capture(std::make_shared<SyntheticCapture>(std::move(*opened)), std::move(video.frames)),
              "capture");
  return true;
}

flow::PeerDetails details(std::string name) {
  flow::PeerDetails d;
  d.name = std::move(name);
  d.device_kind = "laptop";
  d.os = "Linux";
  d.app_version = "1.0.0";
  d.device_name = "test-host";
  return d;
}

// Both sides use the same fixed identity and differ only in the details they give. The setup's CA
// is added here for the rendezvous connection and again in media_options for the media one.
flow::ConnectSetting connect_setting(const ScenarioSetup& setup) {
  flow::ConnectSetting s;
  s.url = setup.url;
  s.identity.app_version = "1.0.0";
  s.identity.platform = "linux";
  s.identity.install_id = "00112233445566778899aabbccddeeff";
  s.options.extra_ca_pem = setup.ca_pem;
  s.options.measure_relays = false;
  return s;
}

media::MediaOptions media_options(const ScenarioSetup& setup) {
  media::MediaOptions options;
  options.wss.websocket.extra_ca_pem = setup.ca_pem;
  options.quic = setup.quic;
  return options;
}

asio::awaitable<SharerReport> run_sharer(ScenarioSetup setup, std::string file,
                                         std::function<void(std::string)> on_code) {
  SharerReport report;
  // Hashed before anything can fail, so the report carries the hash of the file even when the
  // share never starts.
  report.file_sha256 = sha256_hex(file);
  auto starting = flow::QuickShare::start_with(connect_setting(setup), details("Sharer"), std::nullopt,
                                               system_random(), setup.bounds);
  auto started = co_await std::move(starting);
  if (!started) {
    report.failure = "start: " + started.error().text();
    co_return report;
  }
  flow::QuickShare share = std::move(*started);
  step("sharer", "registered");
  // The same display that SyntheticHost::displays reports.
  share.set_displays(displays::DisplayList{{{1, kWidth, kHeight}}, 1});

  // Both run at once, because the request can only come after on_code has given the code to a
  // viewer. `&share` has to stay valid until both are done.
  auto both = get_code(share.code_requester(), std::move(on_code)) && wait_request(&share);
  auto [code_failure, request] = co_await std::move(both);
  if (!code_failure.empty()) {
    report.failure = code_failure;
    co_return report;
  }
  if (!request) {
    report.failure = "request: " + request.error().text();
    co_return report;
  }

  auto host = std::make_shared<SyntheticHost>(co_await asio::this_coro::executor);
  // Takes the share over; from here on the session is reached only through `running`.
  auto approving = RunningShare::approve(std::move(share), std::move(*request), true, true, media_options(setup), host);
  auto approved = co_await std::move(approving);
  if (!approved) {
    report.failure = "approve: " + approved.error().text();
    co_return report;
  }
  RunningShare running = std::move(*approved);
  // A reference obtained from `running`, so `running` has to stay in place until the coroutine
  // returns.
  flow::SharerSession& session = running.session();
  report.path = session.path();
  step("sharer", "approved, path " + std::to_string(report.path));

  auto capturing = running.start_capture();
  if (auto captured = co_await std::move(capturing); !captured) {
    report.failure = captured.error();
    co_return report;
  }

  // The capture has to be running by now, as the viewer reports its first frame only after
  // receiving one.
  auto waiting = session.wait_for_first_frame();
  if (auto first = co_await std::move(waiting); !first) {
    report.failure = "first frame: " + first.error().text();
    co_return report;
  }

  step("sharer", "first frame shown");
  std::string extras_failure;
  // sharer_extras parks when it is done, so this normally completes with index 0 when the session
  // ends. extras_failure is declared outside because the extras write to it through a pointer.
  auto ending = sync::select(sharer_end(&session), sharer_extras(&session, file, &extras_failure));
  auto ended = co_await std::move(ending);
  if (ended.index() == 0) report.end = std::get<0>(ended);
  step("sharer", "ended");
  // Read only after the end, since a failure in the extras does not itself end the session.
  if (!extras_failure.empty()) report.failure = extras_failure;
  auto ending_parts = running.end_parts();
  co_await std::move(ending_parts);
  co_return report;
}

asio::awaitable<ViewerReport> run_viewer(ScenarioSetup setup, std::string code, std::string folder) {
  ViewerReport report;
  const flow::ConnectSetting setting = connect_setting(setup);
  auto connecting = transport::Signal::connect(setting.url, setting.identity, setting.options);
  auto signal = co_await std::move(connecting);
  if (!signal) {
    report.failure = "connect: " + signal.error().text();
    co_return report;
  }
  // The code is parsed after connecting, so a malformed code is reported only when the service was
  // reachable.
  auto target = flow::JoinTarget::parse(code);
  if (!target) {
    report.failure = "code: " + target.error().text();
    co_return report;
  }
  auto joining = flow::PendingJoin::join(std::move(*signal), std::move(*target), setup.bounds);
  auto joined = co_await std::move(joining);
  if (!joined) {
    report.failure = "join: " + joined.error().text();
    co_return report;
  }
  auto requesting = flow::PendingJoin::request_access_with(std::move(*joined), details("Viewer"), std::nullopt,
                                                          media_options(setup));
  auto granted = co_await std::move(requesting);
  if (!granted) {
    report.failure = "request: " + granted.error().text();
    co_return report;
  }
  flow::ViewerSession session = std::move(*granted);
  report.path = session.path();
  step("viewer", "granted, path " + std::to_string(report.path));

  // Index 0 means the session ended while the extras were still going; index 1 means the extras
  // returned, having finished or left a failure in the report.
  auto serving = sync::select(viewer_end(&session), viewer_extras(&session, setup, folder, &report));
  auto served = co_await std::move(serving);
  // A failure already recorded by the extras is kept, as it is closer to the cause.
  if (served.index() == 0 && report.failure.empty()) report.failure = "the sharer ended the session early";

  step("viewer", "ending");
  // Consumes the session, so it must follow the select, whose coroutines both held pointers to it.
  // It also runs after a failure in the extras, which gives the sharer an end to its wait.
  auto ending = flow::ViewerSession::end_because(std::move(session), ps::CloseReason::Updating);
  auto ended = co_await std::move(ending);
  report.ended = ended.has_value();
  co_return report;
}

// Reads the whole file into memory. A file that cannot be opened reads as empty and yields the
// hash of no bytes; an empty string comes back only when the digest itself fails.
std::string sha256_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and the 32 bytes of the digest become 64
    // characters.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// `failure` has to stay last, as it may contain spaces and from_line takes everything after it.
// The clipboard text contains spaces too, so only whether it matched is written.
std::string to_line(const ViewerReport& r) {
  std::ostringstream out;
  out << "path=" << r.path << " frames=" << r.frames << " ended=" << (r.ended ? 1 : 0) << " sha=" << r.file_sha256
      << " clipboard_ok=" << (r.clipboard == kClipboardText ? 1 : 0) << " failure=" << r.failure;
  return out.str();
}

std::optional<ViewerReport> from_line(const std::string& line) {
  ViewerReport r;
  std::istringstream in(line);
  std::string word;
  bool seen_path = false;
  while (in >> word) {
    // Splits at the first '=', so a value may contain more of them. Words without one and unknown
    // keys are skipped.
    const auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "path") {
      // std::stoul throws when the value does not begin with a number, as does std::stoull below.
      r.path = static_cast<std::uint32_t>(std::stoul(value));
      seen_path = true;
    } else if (key == "frames") {
      r.frames = std::stoull(value);
    } else if (key == "ended") {
      r.ended = value == "1";
    } else if (key == "sha") {
      r.file_sha256 = value;
    } else if (key == "clipboard_ok") {
      // Only a match can be restored; any other text the viewer received comes back as an empty
      // clipboard.
      if (value == "1") r.clipboard = std::string(kClipboardText);
    } else if (key == "failure") {
      // Extraction stopped at the first space, so the rest of the line is added back:
      // "failure=code: too short" gives "code:" and then " too short", with the space kept.
      std::string rest;
      std::getline(in, rest);
      r.failure = value + rest;
      break;
    }
  }
  // `path` is the one required key; other missing keys keep their defaults.
  if (!seen_path) return std::nullopt;
  return r;
}

}  // namespace nivor::session::testing
