// Latency of the whole video road against its floor, measured in one run.
//
// Road: a synthetic 1080p screen captured every 33 ms, converted and encoded
// with x264, handed to VideoSender, sent over the in-memory media path losing
// 5 % of the datagrams, reassembled by VideoReceiver (with resends), decoded
// and converted by the decoder thread and published to the picture store.
// Latency is capture stamp to picture published. Floor: one frame's encode
// (with its colour conversion) plus one frame's decode (with its colour
// conversion), each measured alone on the same pictures in the same run.
//
// Prints frames_per_second, p50/p95_frame_latency_ms, latency_ratio_vs_floor
// (p50 over the floor; the target is at most 1.5) and frames_lost_for_good
// (numbered frames that never reached the decoder; the target is 0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "../bench_flags.h"
#include "../bench_stats.h"
#include "nivor/bridge/video.h"
#include "nivor/session/channels.h"
#include "nivor/session/testing/lossy_connection.h"
#include "nivor/host/testing/video_loop.h"
#include "nivor/channel/testing/memory_connection.h"
#include "nivor/viewer/decoder_thread.h"
#include "nivor/viewer/receive_loop.h"

namespace {

namespace asio = boost::asio;
using namespace nivor;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kBitRate = 4'000'000;
constexpr double kLossPercent = 5.0;
// Sets a ceiling of about 30.3 captured frames per second.
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
// Time the road is given to drain after the last capture.
constexpr auto kDrain = std::chrono::milliseconds(1500);

// At 33 ms a frame, the default gives about 3 seconds of capture.
int g_frames = 90;

// Results of the single iteration, filled by measure_floor and run_road and printed by main once
// the benchmark has ended. Times are in milliseconds.
struct Figures {
  double floor_encode_ms = 0;
  double floor_decode_ms = 0;
  double fps = 0;
  double p50 = 0;
  double p95 = 0;
  std::uint64_t lost = 0;
  std::uint64_t dropped_datagrams = 0;
  std::uint64_t decode_failures = 0;
} g_figures;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

using nivor::bench::percentile;

// Encode and decode of the same pictures, each alone.
void measure_floor(int frames) {
  // All pictures are encoded first and the results decoded afterwards, so the two costs are
  // measured without competing for the processor.
  auto capture = session::testing::SyntheticCapture::open(kWidth, kHeight, kBitRate, {}, nullptr, nullptr);
  auto encoder = host::open_x264_encoder(kWidth, kHeight, kBitRate);
  auto decoder = viewer::open_video_decoder();
  if (!capture || !encoder || !decoder) std::abort();
  std::vector<double> encode, decode;
  Bytes nv12;
  std::vector<Bytes> units;
  for (int i = 0; i < frames; ++i) {
    // Drawing the synthetic picture stays outside the timed part, while the colour conversion is
    // inside it.
    capture->draw_next();
    const auto t0 = Steady::now();
    host::color::to_nv12(capture->picture(), nv12);
    // Timestamps advance by 33 to match the capture period, and the last argument is true for the
    // first picture only.
    auto out = (*encoder)->encode(nv12, static_cast<std::uint32_t>(i * 33), i == 0);
    encode.push_back(ms_since(t0));
    if (!out) std::abort();
    // One encode call may return several pieces or none. They are joined into one unit after the
    // clock has been read, and an empty result is left out so that the decoder is not timed on
    // nothing.
    Bytes unit;
    for (auto& u : *out) unit.insert(unit.end(), u.begin(), u.end());
    if (!unit.empty()) units.push_back(std::move(unit));
  }
  // Units go in the order they were encoded, because a delta frame can be decoded only after the
  // frames it builds on.
  for (const Bytes& unit : units) {
    const auto t0 = Steady::now();
    auto pictures = (*decoder)->decode(unit);
    decode.push_back(ms_since(t0));
    if (!pictures) std::abort();
  }
  // Medians keep one unusually slow picture, such as the first, from shifting the floor.
  g_figures.floor_encode_ms = percentile(encode, 0.5);
  g_figures.floor_decode_ms = percentile(decode, 0.5);
}

// State shared by the two ends, the capture thread and the decoder setup. Coroutines and the
// capture thread hold it by reference, so run_road joins both threads before it goes out of scope.
struct Road {
  secure::SecureConnectionPtr sharer;
  secure::SecureConnectionPtr viewer;
  std::shared_ptr<session::testing::LossyConnection> lossy;
  session::video::FrameChannel::Sender frames;
  std::shared_ptr<session::video::ResendQueue> resends = std::make_shared<session::video::ResendQueue>();
  std::shared_ptr<session::video::TileQueue> tiles = std::make_shared<session::video::TileQueue>();
  std::shared_ptr<session::video::RefineWanted> refine = std::make_shared<session::video::RefineWanted>();
  // This flag serves the sharer's side, joining its control stream, the sender and the capture.
  // The next one serves the viewer's side, between the decoder and the receiver.
  session::video::KeyframeFlag keyframe;
  session::video::KeyframeFlag decoder_wants_keyframe;
  session::pace::VideoPace pace = session::pace::VideoPace::make_default();
  std::shared_ptr<session::video::VideoSender> sender;
  std::unique_ptr<session::video::VideoReceiver> receiver;
  session::video::RefineAsker refine_asker;
  std::shared_ptr<session::channels::IncomingChannels> incoming;
  std::atomic<bool> capture_done{false};
  // Set by run_road after the drain and read on the io thread, where it tells the receive loop to
  // end.
  std::atomic<bool> finished{false};
  // Frames handed to the decoder. It is written on the io thread and read after that thread has
  // been joined, so it needs no atomic.
  std::uint64_t released = 0;
};

// Takes the shared pointer by value, which keeps the sender alive for as long as this detached
// coroutine runs.
asio::awaitable<void> run_sender(std::shared_ptr<session::video::VideoSender> sender) {
  auto run = sender->run();
  (void)co_await std::move(run);
}

// Builds both ends on the io thread: the control stream first, then the services that read it,
// then the receiver and the sender. run_road waits for it to finish, since later steps use the
// members it fills.
asio::awaitable<void> set_up(Road& road) {
  auto executor = co_await asio::this_coro::executor;
  auto opened = co_await road.viewer->open(secure::kControlKind);
  auto accepted = co_await road.sharer->accept();
  if (!opened || !accepted) std::abort();
  auto [viewer_reader, viewer_writer] = secure::control_stream(std::move(*opened));
  auto [sharer_reader, sharer_writer] = secure::control_stream(std::move(*accepted));
  auto viewer_control = std::make_shared<session::ControlLink>(std::move(viewer_writer));
  auto sharer_control = std::make_shared<session::ControlLink>(std::move(sharer_writer));
  // Links two tasks on the viewer's side: the control reader holds the sending end and the
  // receiver the other.
  auto [idle_tx, idle_rx] = session::video::VideoReceiver::IdleChannel::unbounded();
  // Serves the viewer's requests on the sharer's side through the resend queue, the keyframe flag
  // and the refinement state, which the sender and the capture are also given.
  asio::co_spawn(executor,
                 session::testing::serve_sharer_control(std::move(sharer_reader), road.resends, road.keyframe,
                                                        road.refine, nullptr),
                 asio::detached);
  asio::co_spawn(executor, session::testing::serve_viewer_control(std::move(viewer_reader), std::move(idle_tx)),
                 asio::detached);
  road.incoming = session::channels::IncomingChannels::start(executor, road.viewer);
  road.receiver = std::make_unique<session::video::VideoReceiver>(road.viewer, viewer_control, std::move(idle_rx),
                                                                  road.decoder_wants_keyframe, 6);
  // The bounded channel joins the capture thread, which keeps tx in the road, to the sender, which
  // gets rx.
  auto [tx, rx] = session::video::FrameChannel::bounded(session::video::kFrameChannelSize);
  road.frames = std::move(tx);
  session::video::SenderParts parts{std::move(rx), road.sharer,  sharer_control, road.keyframe,
                                    nullptr,       transport::Activity(), road.resends, road.tiles,
                                    road.pace,     std::make_shared<sync::Notify>()};
  road.sender = std::make_shared<session::video::VideoSender>(std::move(parts));
  asio::co_spawn(executor, run_sender(road.sender), asio::detached);
  road.refine_asker = road.receiver->refine_asker(executor);
}

// The decoder handle goes both to the detached tile task and to the frame sinks, so tiles and
// frames reach the same decoder.
asio::awaitable<void> receive(Road& road, viewer::video::Decoder decoder) {
  asio::co_spawn(co_await asio::this_coro::executor, viewer::video::receive_tiles(decoder, road.incoming), asio::detached);
  // Counts a frame when it is released to the decoder, before it is decoded. Decode failures are
  // therefore counted apart and do not show up as lost frames.
  auto sinks = viewer::video::to_decoder(std::move(decoder), [&](const protocol_share::EncodedFrame&) { ++road.released; });
  sinks.done = [&] { return road.finished.load(); };
  auto drive = viewer::video::receive_video(*road.receiver, std::move(sinks));
  (void)co_await std::move(drive);
}

// Runs on a thread of its own because it sleeps and encodes, and either would hold up the network
// coroutines on the single io thread.
void capture_loop(Road& road, Steady::time_point start, int frames) {
  auto capture = session::testing::SyntheticCapture::open(kWidth, kHeight, kBitRate, road.keyframe, road.refine,
                                                          road.tiles);
  if (!capture) std::abort();
  auto next = Steady::now();
  for (int i = 0; i < frames; ++i) {
    // Waits for fixed points in time, so encoding time does not add up as drift. If one frame
    // takes 40 ms, the next wait returns at once and the schedule catches up.
    std::this_thread::sleep_until(next);
    next += kFramePeriod;
    // A held frame is neither drawn nor sent but still uses up its turn, so fewer than the
    // requested number of frames may be sent.
    if (road.pace.hold()) continue;
    capture->draw_next();
    // The stamp is taken before conversion and encoding, so both count towards latency. It is cut
    // to whole milliseconds, which can make a latency read up to 1 ms high: a capture at 100.9 is
    // stamped 100, and showing it at 130.9 gives 30.9.
    const auto capture_ms =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
    auto frame = capture->capture(capture_ms);
    // try_send does not wait. When the channel is full the frame is dropped here, and capture
    // keeps its rhythm.
    if (frame) (void)road.frames.try_send(std::move(*frame));
  }
  road.capture_done = true;
}

void run_road(int frames) {
  bridge::video::reset_for_test();
  std::optional<asio::io_context> io_storage(std::in_place);
  asio::io_context& io = *io_storage;
  // Keeps run() from returning while no coroutine has been started yet.
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  channel::testing::MemoryConnectionOptions options;
  options.max_datagram_size = 1200;
  auto pair = channel::testing::memory_connection_pair(io.get_executor(), options);
  auto link = pair.link;
  std::shared_ptr<channel::ChannelConnection> raw_viewer = std::move(pair.a);
  std::shared_ptr<channel::ChannelConnection> raw_sharer = std::move(pair.b);
  secure::TransportKey k1{}, k2{};
  // The keys hold the bytes 0 to 31 and 32 to 63, the same pair for both roles.
  for (std::size_t i = 0; i < 32; ++i) k1[i] = static_cast<std::uint8_t>(i), k2[i] = static_cast<std::uint8_t>(i + 32);
  auto viewer_keys = *secure::SecureSession::create(k1, k2, secure::Role::initiator);
  auto sharer_keys = *secure::SecureSession::create(k1, k2, secure::Role::responder);

  Road road;
  // Only the sharer's end is wrapped. The secure connection sits on top of the wrapper, so what
  // gets lost is datagrams that are already sealed.
  road.lossy = std::make_shared<session::testing::LossyConnection>(raw_sharer, viewer_keys, kLossPercent, 11);
  road.sharer = std::make_shared<secure::SecureConnection>(road.lossy, sharer_keys);
  road.viewer = std::make_shared<secure::SecureConnection>(raw_viewer, viewer_keys);

  // The common zero for capture stamps and publishing times. Both must use the same start, or the
  // latencies mean nothing.
  const auto start = Steady::now();
  std::mutex mutex;
  std::vector<double> latencies;
  std::promise<void> decoder_ended;
  // Blocks until the road is complete; the refine asker used just below is empty before that.
  asio::co_spawn(io, set_up(road), asio::use_future).get();
  viewer::video::DecoderParts parts;
  parts.keyframe_wanted = road.decoder_wants_keyframe;
  parts.refine = road.refine_asker;
  // Called by the decoder with references to locals of this function, so the decoder has to end
  // before they go. Refined pictures are published but not timed, which leaves one latency for
  // each ordinary picture shown.
  parts.publish = [&](viewer::video::ShownPicture shown) {
    const std::uint32_t capture_ms = shown.capture_ms;
    const bool refined = shown.refined;
    bridge::video::publish(std::move(shown.picture));
    if (refined) return;
    // Taken after publishing, so that step is included. A frame stamped 660 and published at 702.5
    // has a latency of 42.5 ms.
    const double latency = ms_since(start) - capture_ms;
    std::lock_guard lock(mutex);
    latencies.push_back(latency);
  };
  parts.on_end = [&] { decoder_ended.set_value(); };
  // Kept before parts is moved into the decoder, because the failure count is read at the very
  // end.
  auto counters = parts.counters;
  std::optional<viewer::video::Decoder> decoder(viewer::video::Decoder::start(std::move(parts)));
  auto receiving = asio::co_spawn(io, receive(road, *decoder), asio::use_future);

  std::thread capture([&] { capture_loop(road, start, frames); });
  capture.join();
  // Read before the drain, so the 1.5 seconds of waiting do not lower the frame rate.
  const double captured_for_ms = ms_since(start);
  std::this_thread::sleep_for(kDrain);
  // Late frames and resends have had their time by now. The flag lets the receive loop finish, and
  // the wait makes sure that it has.
  road.finished = true;
  receiving.wait();
  std::promise<std::uint32_t> sent;
  // The sender runs on the io thread, so its count is read there, and the frame channel is closed
  // there in the same step.
  asio::post(io, [&] {
    sent.set_value(road.sender->frames_sent());
    road.frames.reset();
  });
  const std::uint32_t frames_sent = sent.get_future().get();
  // Ending the path ends every task that holds a stream; then the runtime stops.
  link->kill();
  // Released on the io thread, where the tasks that use it run.
  asio::post(io, [&] { road.incoming.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The guard goes and the context is stopped before the join; with the guard still in place,
  // run() would not return by itself.
  guard.reset();
  io.stop();
  io_thread.join();
  // The asker is cleared and the decoder handle dropped before waiting for on_end. After that the
  // publish callback is no longer in use, and the mutex and the latencies can be read and
  // destroyed.
  road.refine_asker = {};
  decoder.reset();
  decoder_ended.get_future().wait();

  std::lock_guard lock(mutex);
  // 87 pictures over 2,970 ms give 29.3 per second. Pictures shown during the drain count too, and
  // the time includes the setup.
  g_figures.fps = latencies.size() / (captured_for_ms / 1000.0);
  g_figures.p50 = percentile(latencies, 0.5);
  g_figures.p95 = percentile(latencies, 0.95);
  // The comparison guards the unsigned subtraction: 90 sent and 88 released gives 2, while a
  // released count above the sent one gives 0 instead of wrapping to a huge number.
  g_figures.lost = frames_sent > road.released ? frames_sent - road.released : 0;
  g_figures.dropped_datagrams = road.lossy->dropped();
  g_figures.decode_failures = counters->decode_failures.load();
}

// The floor is measured before the road starts, so they do not disturb each other. It uses at most
// 30 pictures, enough for a median without making the run much longer.
void BM_VideoRoad(benchmark::State& state) {
  for (auto _ : state) {
    measure_floor(std::min(g_frames, 30));
    run_road(g_frames);
  }
  state.counters["p50_ms"] = g_figures.p50;
  state.counters["p95_ms"] = g_figures.p95;
}
// One iteration is a whole run of several seconds. Real time is used because most of the work and
// waiting is on other threads.
BENCHMARK(BM_VideoRoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  nivor::bench::take_flag(argc, argv, "--video_frames", g_frames, 2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The floor is the sum of two medians. With 6 ms to encode, 4 ms to decode and a median latency
  // of 14 ms, the ratio printed below is 1.400; a floor of zero prints 0.
  const double floor = g_figures.floor_encode_ms + g_figures.floor_decode_ms;
  std::cout << std::endl;  // ends the reporter's last colour code on its own line
  std::printf("encode_ms_alone: %.3f\n", g_figures.floor_encode_ms);
  std::printf("decode_ms_alone: %.3f\n", g_figures.floor_decode_ms);
  std::printf("frames_per_second: %.2f\n", g_figures.fps);
  std::printf("p50_frame_latency_ms: %.3f\n", g_figures.p50);
  std::printf("p95_frame_latency_ms: %.3f\n", g_figures.p95);
  std::printf("latency_ratio_vs_floor: %.3f\n", floor > 0 ? g_figures.p50 / floor : 0.0);
  std::printf("frames_lost_for_good: %llu\n", static_cast<unsigned long long>(g_figures.lost));
  std::printf("datagrams_dropped: %llu\n", static_cast<unsigned long long>(g_figures.dropped_datagrams));
  std::printf("decode_failures: %llu\n", static_cast<unsigned long long>(g_figures.decode_failures));
  return 0;
}
