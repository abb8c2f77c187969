// The video plane end to end over the in-memory media path: sender, control
// stream, receiver, and the tile sender.

#include <atomic>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/session/channels.h"
#include "nivor/session/testing/lossy_connection.h"
#include "nivor/host/testing/video_loop.h"
#include "nivor/viewer/receive_loop.h"
#include "session_fixture.h"

namespace nivor::session::testing {
namespace {

namespace asio = boost::asio;
using protocol_share::EncodedFrame;
using viewer::video::ReceiveSinks;

// The timer runs on the caller's executor, so other coroutines there go on while this one waits.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Both ends of one session's video plane.
struct Plane {
  secure::SecureConnectionPtr sharer;
  secure::SecureConnectionPtr viewer;
  std::shared_ptr<LossyConnection> lossy;
  ControlLinkPtr sharer_control;
  ControlLinkPtr viewer_control;
  video::FrameChannel::Sender frames;
  // These objects are shared: the control server is given the resend queue and the wishes, the
  // sender takes from them, and the tests reach them through the Plane.
  std::shared_ptr<video::ResendQueue> resends = std::make_shared<video::ResendQueue>();
  std::shared_ptr<video::TileQueue> tiles = std::make_shared<video::TileQueue>();
  std::shared_ptr<video::RefineWanted> refine = std::make_shared<video::RefineWanted>();
  std::shared_ptr<displays::DisplayWanted> wanted = std::make_shared<displays::DisplayWanted>();
  video::KeyframeFlag keyframe;
  std::shared_ptr<sync::Notify> ended = std::make_shared<sync::Notify>();
  pace::VideoPace pace = pace::VideoPace::make_default();
  std::unique_ptr<video::VideoReceiver> receiver;
  std::vector<protocol_share::ControlBody> viewer_saw;
  // Stays empty until the sender's run() has returned, which tells a sender still at work from one
  // that failed.
  std::optional<FlowResult<void>> sender_result;
};

// Holding the shared_ptr in the coroutine keeps the sender alive after set_up returns. The Plane
// is a bare pointer and must outlive the run, so the tests wait for `ended` before they finish.
asio::awaitable<void> run_sender(std::shared_ptr<video::VideoSender> sender, Plane* plane) {
  auto run = sender->run();
  plane->sender_result = co_await std::move(run);
}

// Opens the control stream, starts both control ends and the sender.
asio::awaitable<void> set_up(Connected& c, Plane& p, double loss) {
  auto executor = co_await asio::this_coro::executor;
  // The loss sits under the encryption, on the sharer's raw connection. Both ends keep the
  // sessions made by connect().
  p.lossy = std::make_shared<LossyConnection>(c.raw_sharer, c.viewer->session(), loss, 7);
  // The sharer's traffic has to go through this connection; c.sharer would bypass the loss.
  p.sharer = std::make_shared<secure::SecureConnection>(p.lossy, c.sharer->session());
  p.viewer = c.viewer;
  auto opened = co_await p.viewer->open(secure::kControlKind);
  auto accepted = co_await p.sharer->accept();
  EXPECT_TRUE(opened && accepted);
  // Each channel splits in two: the readers go to the detached control servers, and the writers
  // become the ControlLinks that others send through.
  auto [viewer_reader, viewer_writer] = secure::control_stream(std::move(*opened));
  auto [sharer_reader, sharer_writer] = secure::control_stream(std::move(*accepted));
  p.viewer_control = std::make_shared<ControlLink>(std::move(viewer_writer));
  p.sharer_control = std::make_shared<ControlLink>(std::move(sharer_writer));
  // Carries the sharer's idle notices from the viewer's control server to the receiver.
  auto [idle_tx, idle_rx] = video::VideoReceiver::IdleChannel::unbounded();
  asio::co_spawn(executor, serve_sharer_control(std::move(sharer_reader), p.resends, p.keyframe, p.refine, p.wanted),
                 asio::detached);
  Plane* plane = &p;
  asio::co_spawn(executor,
                 serve_viewer_control(std::move(viewer_reader), std::move(idle_tx),
                                      [plane](const protocol_share::ControlBody& b) { plane->viewer_saw.push_back(b); }),
                 asio::detached);
  p.receiver = std::make_unique<video::VideoReceiver>(p.viewer, p.viewer_control, std::move(idle_rx), video::KeyframeFlag(),
                                                      6);
  // The channel is bounded, so a producer waits when the sender falls behind.
  auto [tx, rx] = video::FrameChannel::bounded(video::kFrameChannelSize);
  p.frames = std::move(tx);
  video::SenderParts parts{std::move(rx),   p.sharer, p.sharer_control, p.keyframe, p.wanted, transport::Activity(),
                           p.resends,       p.tiles,  p.pace,   p.ended};
  asio::co_spawn(executor, run_sender(std::make_shared<video::VideoSender>(std::move(parts)), plane), asio::detached);
}

// Byte i is (n * 31 + i) modulo 256, so frame 2 starts with 62. The same arguments give the same
// bytes again, which lets a test rebuild what it expects.
video::RawFrame frame_of(std::uint32_t n, std::size_t size, bool key) {
  video::RawFrame f;
  f.data.resize(size);
  for (std::size_t i = 0; i < size; ++i) f.data[i] = static_cast<std::uint8_t>(n * 31 + i);
  f.capture_ms = 1000 + n * 16;
  f.keyframe = key;
  return f;
}

// Takes the frames by value because it may run detached, after the caller's own vector has been
// moved from.
asio::awaitable<void> produce(Plane& p, std::vector<video::RawFrame> frames, std::chrono::milliseconds gap) {
  for (auto& f : frames) {
    co_await p.frames.send(std::move(f), asio::use_awaitable);
    co_await pause_for(gap);
  }
}

// The sinks refer to locals of this coroutine, which is sound because the drive is awaited before
// it returns. The receiver lives in the Plane, so a later call carries on after the last frame
// taken.
asio::awaitable<std::vector<EncodedFrame>> receive(Plane& p, std::size_t count) {
  std::vector<EncodedFrame> got;
  ReceiveSinks sinks;
  sinks.frame = [&](EncodedFrame f) { got.push_back(std::move(f)); };
  sinks.done = [&] { return got.size() >= count; };
  auto drive = viewer::video::receive_video(*p.receiver, std::move(sinks));
  auto driven = co_await std::move(drive);
  EXPECT_TRUE(driven);
  co_return got;
}

asio::awaitable<void> lossy_delivery(Connected& c, Plane& p, std::size_t count) {
  co_await set_up(c, p, 10.0);
  std::vector<video::RawFrame> frames;
  // Sizes vary from 500 to 9499 bytes; frame 10 gets 500 + 9770 % 9000 = 1270. Only frame 0 is a
  // key frame, so no later one can cover up a loss.
  for (std::uint32_t n = 0; n < count; ++n) frames.push_back(frame_of(n, 500 + (n * 977) % 9000, n == 0));
  const std::vector<video::RawFrame> sent = frames;
  auto executor = co_await asio::this_coro::executor;
  // Has to run beside the receiver, not before it: the frames channel is bounded, and lost pieces
  // are asked for while frames still flow.
  asio::co_spawn(executor, produce(p, std::move(frames), std::chrono::milliseconds(15)), asio::detached);
  auto got = co_await receive(p, count);
  EXPECT_EQ(got.size(), count);
  for (std::size_t i = 0; i < std::min(got.size(), count); ++i) {
    EXPECT_EQ(got[i].frame_id, i);
    EXPECT_EQ(got[i].data, sent[i].data) << i;
    EXPECT_EQ(got[i].capture_ms, sent[i].capture_ms);
  }
  // Shows that the path really lost data. Asking for half the nominal ten percent leaves room for
  // chance.
  EXPECT_GT(p.lossy->dropped(), p.lossy->sent() / 20);
  EXPECT_GT(p.receiver->reassembler().asked(), 0u);
  p.frames.reset();  // capture stops: the sender ends well
  co_await p.ended->notified(asio::use_awaitable);
  EXPECT_TRUE(p.sender_result && *p.sender_result);
}

class VideoTest : public SessionFixture {
 protected:
  // io_ is a member of the base class, so it exists before connect() uses it.
  Connected c_ = connect(io_);
  Plane p_;
};

TEST_F(VideoTest, EveryFrameArrivesInOrderDespiteTenPercentLoss) { run(lossy_delivery(c_, p_, 80)); }

asio::awaitable<void> pause_then_keyframe(Connected& c, Plane& p) {
  co_await set_up(c, p, 0.0);
  std::vector<video::RawFrame> before{frame_of(0, 3000, true), frame_of(1, 3000, false), frame_of(2, 3000, false)};
  before[1].changed = Bytes{0x01, 0x02};
  before[2].changed = Bytes(2000, 0xFF);  // too large for one datagram: left out
  co_await produce(p, std::move(before), std::chrono::milliseconds(5));
  auto first = co_await receive(p, 3);
  p.wanted->pause(true);
  // Neither frame is sent or numbered, not even the key frame, because the video is paused.
  std::vector<video::RawFrame> paused{frame_of(3, 100, false), frame_of(4, 100, true)};
  co_await produce(p, std::move(paused), std::chrono::milliseconds(5));
  p.wanted->pause(false);
  std::vector<video::RawFrame> resumed{frame_of(5, 100, false)};
  // The gap gives the sender time to handle frame 5 before the flag is read.
  co_await produce(p, std::move(resumed), std::chrono::milliseconds(20));
  EXPECT_TRUE(p.keyframe.take());  // the frame after the pause asked for a key frame
  // Frame 6 is still held back, as it is no key frame. Frame 7 opens the stream again with number
  // 3, following 0 to 2, and frame 8 becomes 4.
  std::vector<video::RawFrame> later{frame_of(6, 200, false), frame_of(7, 300, true), frame_of(8, 400, false)};
  co_await produce(p, std::move(later), std::chrono::milliseconds(5));
  auto after = co_await receive(p, 2);
  EXPECT_EQ(after.size(), 2u);
  if (after.size() != 2) co_return;
  EXPECT_EQ(after[0].frame_id, 3u);
  EXPECT_TRUE(after[0].keyframe);
  EXPECT_EQ(after[0].data, frame_of(7, 300, true).data);
  EXPECT_EQ(after[1].frame_id, 4u);
  // Quiet for longer than the idle time: one notice naming the last frame.
  co_await pause_for(std::chrono::milliseconds(900));
  std::vector<std::uint32_t> idles;
  for (const auto& body : p.viewer_saw) {
    if (auto* idle = std::get_if<protocol_share::VideoIdle>(&body)) idles.push_back(idle->last_frame);
  }
  // A second notice, or one naming another frame, fails here.
  EXPECT_EQ(idles, std::vector<std::uint32_t>{4});
  p.frames.reset();
  co_await p.ended->notified(asio::use_awaitable);
}

TEST_F(VideoTest, PauseWaitsForAKeyFrameWhichTakesTheNextNumber) { run(pause_then_keyframe(c_, p_)); }

bool saw_idle(const Plane& p) {
  for (const auto& body : p.viewer_saw) {
    if (std::holds_alternative<protocol_share::VideoIdle>(body)) return true;
  }
  return false;
}

// A still screen costs nothing: once the video is idle the pacer's ticks
// rest, and the next frame starts them again.
asio::awaitable<void> ticks_rest_while_idle(Connected& c, Plane& p) {
  co_await set_up(c, p, 0.0);
  // Shared with the log callback, which the pace may hold longer than this coroutine's locals
  // live.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Counts the pacer's ticks by the backlog line it logs. The pace was already handed to the
  // sender in set_up, so this relies on the log being shared with the sender's pace.
  p.pace.log_to([ticks](const std::string& line) {
    if (line.starts_with("pace backlog")) ++*ticks;
  });
  std::vector<video::RawFrame> first;
  first.push_back(frame_of(0, 3000, true));
  co_await produce(p, std::move(first), std::chrono::milliseconds(0));
  (void)co_await receive(p, 1);
  // Waits at most about ten seconds, well inside the minute that run() allows.
  for (int i = 0; i < 1000 && !saw_idle(p); ++i) co_await pause_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(saw_idle(p));
  const int at_idle = ticks->load();
  // Ten tick times; the one that finds the video idle may still come.
  co_await pause_for(10 * video::kPaceTick);
  EXPECT_LE(ticks->load() - at_idle, 1);
  // Read afresh, since one late tick may have come after the first reading.
  const int rested = ticks->load();
  std::vector<video::RawFrame> next;
  next.push_back(frame_of(1, 300, false));
  co_await produce(p, std::move(next), std::chrono::milliseconds(0));
  auto got = co_await receive(p, 1);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_GT(ticks->load(), rested);
  p.pace.log_to({});
  p.frames.reset();
  co_await p.ended->notified(asio::use_awaitable);
}

TEST_F(VideoTest, TheSendersTicksRestWhileTheVideoIsIdle) { run(ticks_rest_while_idle(c_, p_)); }

asio::awaitable<void> changed_blocks_and_tiles(Connected& c, Plane& p) {
  co_await set_up(c, p, 0.0);
  auto executor = co_await asio::this_coro::executor;
  // Started before a tile is pushed, so that a channel the sharer opens is taken in and can be
  // claimed by kind.
  auto incoming = channels::IncomingChannels::start(executor, p.viewer);
  std::vector<video::RawFrame> frames{frame_of(0, 300, true), frame_of(1, 300, false), frame_of(2, 300, false)};
  frames[1].changed = Bytes{0x05};
  frames[2].changed = Bytes(2000, 0xFF);
  co_await produce(p, std::move(frames), std::chrono::milliseconds(5));
  std::vector<std::pair<std::uint32_t, Bytes>> blocks;
  std::size_t got = 0;
  ReceiveSinks sinks;
  sinks.frame = [&](EncodedFrame) { ++got; };
  sinks.changed_blocks = [&](std::uint32_t n, Bytes b) { blocks.emplace_back(n, std::move(b)); };
  sinks.done = [&] { return got >= 3; };
  auto driven = viewer::video::receive_video(*p.receiver, std::move(sinks));
  EXPECT_TRUE(co_await std::move(driven));
  // Frame 1's single byte fits; the 2000 bytes of frame 2 do not and are left out, while the frame
  // itself still arrives.
  EXPECT_EQ(blocks.size(), 1u);
  if (blocks.size() != 1) co_return;
  EXPECT_EQ(blocks[0].first, 1u);
  EXPECT_EQ(blocks[0].second, Bytes{0x05});

  refine::RawTile tile;
  tile.width = tile.height = 64;
  // All bytes are equal, so the swap from BGRA to RGBA does not matter to the check below.
  tile.pixels.assign(64 * 64 * 4, 77);
  tile.capture_ms = 5;
  p.tiles->push(tile);
  auto channel = co_await incoming->next(secure::kRefineKind);
  EXPECT_TRUE(channel);
  if (!channel) co_return;
  auto reader = secure::refine_reader(std::move(*channel));
  auto wire = co_await reader.recv();
  EXPECT_TRUE(wire);
  if (!wire) co_return;
  auto unpacked = refine::unpack(*wire);
  EXPECT_TRUE(unpacked);
  if (!unpacked) co_return;
  EXPECT_EQ(unpacked->capture_ms, 5u);
  EXPECT_EQ(unpacked->pixels[0], 77);
  p.frames.reset();
  co_await p.ended->notified(asio::use_awaitable);
}

TEST_F(VideoTest, ChangedBlocksTravelWhenTheyFitAndTilesOnTheirChannel) { run(changed_blocks_and_tiles(c_, p_)); }

asio::awaitable<void> display_wishes(Connected& c, Plane& p) {
  co_await set_up(c, p, 0.0);
  // The two pickers share one control link and differ in the number given for the other side: 4
  // does not take display wishes, 5 does.
  displays::DisplayPicker old_sharer(p.viewer_control, 4);
  displays::DisplayPicker new_sharer(p.viewer_control, 5);
  protocol_share::ShowDisplay show;
  show.display = 2;
  protocol_share::PauseVideo pause;
  pause.paused = true;
  protocol_share::ControlBody show_body(show), pause_body(pause);
  auto to_old = old_sharer.send(std::move(show_body));
  // Sending to the old sharer still succeeds; the wish is dropped without an error.
  EXPECT_TRUE(co_await std::move(to_old));
  auto to_new = new_sharer.send(std::move(pause_body));
  EXPECT_TRUE(co_await std::move(to_new));
  // The wish crosses the control stream and is applied by another coroutine, so allow it up to
  // about a second.
  for (int i = 0; i < 100 && !p.wanted->paused(); ++i) co_await pause_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(p.wanted->paused());
  // The control stream keeps its order: had the display wish been sent, it would have arrived
  // before the pause.
  EXPECT_FALSE(p.wanted->display());
  p.frames.reset();
  co_await p.ended->notified(asio::use_awaitable);
}

TEST_F(VideoTest, DisplayWishesReachOnlySharersThatTakeThem) { run(display_wishes(c_, p_)); }

}  // namespace
}  // namespace nivor::session::testing
