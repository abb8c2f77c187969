// Our codec against protobuf's generated code on a realistic mix of peer
// messages: mostly input (pointer moves, keys, wheel), plus the control
// traffic of a running session (resend and key-frame requests, idle notes,
// display changes, file and clipboard bodies). Each side encodes every
// message of the mix into a fresh length-exact buffer and decodes every
// encoding into a fresh message, as the channel writers and readers do.
//
// After the Google Benchmark runs, main times both codecs on the same mix
// and prints "ratio_vs_protobuf: X", our throughput over protobuf's.
//
// It also decodes a 64 KiB control frame whose VideoResend lists its piece
// indices as many one-element packed runs, against the same indices as one
// run, and prints "packed_many_runs_ratio: X", the time of the first over the
// second (the cost of a run must not grow with the runs before it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "share_oracle.pb.h"

namespace {

using namespace nivor;
using namespace nivor::protocol_share;
namespace oracle = nivor::oracle::share;

struct Mix {
  std::vector<ControlMessage> control;
  std::vector<InputMessage> input;
  std::vector<oracle::ControlMessage> pb_control;
  std::vector<oracle::InputMessage> pb_input;
  std::vector<Bytes> control_bytes;
  std::vector<Bytes> input_bytes;
};

Mouse mouse(MouseAction a, MouseButtonKind b, float x, float y) {
  Mouse m;
  m.action = a;
  m.button = b;
  m.x = x;
  m.y = y;
  return m;
}

Mix make_mix() {
  Mix mix;
  // Input: a pointer drag with clicks, typing and scrolling.
  for (int i = 0; i < 40; ++i) {
    mix.input.emplace_back(mouse(MouseAction::Move, MouseButtonKind::Unspecified, 0.01f * i, 0.5f - 0.007f * i));
  }
  mix.input.emplace_back(mouse(MouseAction::Down, MouseButtonKind::Left, 0.4f, 0.3f));
  mix.input.emplace_back(mouse(MouseAction::Up, MouseButtonKind::Left, 0.4f, 0.3f));
  for (std::uint32_t id = 4; id < 16; ++id) {
    Key k;
    k.usb_hid = 0x00070000 | id;
    k.down = true;
    mix.input.emplace_back(k);
    k.down = false;
    mix.input.emplace_back(k);
  }
  for (int i = 0; i < 6; ++i) {
    Wheel w;
    w.delta_y = -120 * (i + 1);
    mix.input.emplace_back(w);
  }
  Text text;
  text.text = "hello from the viewer";
  mix.input.emplace_back(text);
  Touch touch;
  touch.action = TouchAction::Down;
  touch.x = 0.25f;
  touch.y = 0.75f;
  mix.input.emplace_back(touch);

  // Control: what flows during a running session.
  for (std::uint32_t f = 0; f < 8; ++f) {
    VideoResend r;
    r.frame_id = 1000 + f;
    for (std::uint32_t p = 0; p < 3 + f; ++p) r.pieces.push_back(p * 37);
    mix.control.emplace_back(r);
    KeyframeRequest k;
    k.last_complete_frame = 999 + f;
    mix.control.emplace_back(k);
    VideoIdle idle;
    idle.last_frame = 1000 + f;
    mix.control.emplace_back(idle);
  }
  DisplayChanged changed;
  for (std::uint32_t d = 1; d <= 2; ++d) {
    Display disp;
    disp.id = d;
    disp.width = 1920;
    disp.height = 1080;
    changed.displays.push_back(disp);
  }
  changed.shown_display = 2;
  mix.control.emplace_back(changed);
  RefineRequest refine;
  refine.width = 1920;
  refine.height = 1080;
  refine.blocks.assign(65, 0x5A);
  mix.control.emplace_back(refine);
  FileOffer offer;
  offer.offer_id = 3;
  for (int i = 0; i < 3; ++i) {
    FileInfo info;
    info.name = "report-" + std::to_string(i) + ".pdf";
    info.size = 1'234'567ull * (i + 1);
    offer.files.push_back(info);
  }
  mix.control.emplace_back(offer);
  FileAnswer answer;
  answer.offer_id = 3;
  answer.accepted = true;
  mix.control.emplace_back(answer);
  ClipboardChanged clip;
  clip.enabled = true;
  mix.control.emplace_back(clip);
  PauseVideo pause;
  pause.paused = true;
  mix.control.emplace_back(pause);
  UpdateOffered update;
  update.version = "2.6.1";
  mix.control.emplace_back(update);

  // protobuf's side holds the same messages, read from our encodings.
  for (const auto& m : mix.control) {
    mix.control_bytes.push_back(m.encode_length_delimited_to_vec());
    const Bytes bare = m.encode_to_vec();
    mix.pb_control.emplace_back().ParseFromArray(bare.data(), static_cast<int>(bare.size()));
  }
  for (const auto& m : mix.input) {
    mix.input_bytes.push_back(m.encode_length_delimited_to_vec());
    const Bytes bare = m.encode_to_vec();
    mix.pb_input.emplace_back().ParseFromArray(bare.data(), static_cast<int>(bare.size()));
  }
  return mix;
}

const Mix& mix() {
  static const Mix m = make_mix();
  return m;
}

// protobuf's counterpart of encode_length_delimited_to_vec: exact size first,
// one allocation, then the varint prefix and the message.
template <class P>
std::string pb_framed(const P& message) {
  const std::size_t size = message.ByteSizeLong();
  std::string out(google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size)) + size,
                  '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  p = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(size), p);
  message.SerializeWithCachedSizesToArray(p);
  return out;
}

// Reads one frame: varint prefix, then exactly that many bytes.
template <class P>
bool pb_unframe(const Bytes& frame, P& message) {
  google::protobuf::io::CodedInputStream in(frame.data(), static_cast<int>(frame.size()));
  std::uint32_t size;
  if (!in.ReadVarint32(&size)) return false;
  const int prefix = in.CurrentPosition();
  if (static_cast<std::size_t>(prefix) + size != frame.size()) return false;
  return message.ParseFromArray(frame.data() + prefix, static_cast<int>(size));
}

std::size_t ours_encode_all(const Mix& m) {
  std::size_t total = 0;
  for (const auto& c : m.control) {
    Bytes b = c.encode_length_delimited_to_vec();
    benchmark::DoNotOptimize(b.data());
    total += b.size();
  }
  for (const auto& i : m.input) {
    Bytes b = i.encode_length_delimited_to_vec();
    benchmark::DoNotOptimize(b.data());
    total += b.size();
  }
  return total;
}

std::size_t pb_encode_all(const Mix& m) {
  std::size_t total = 0;
  for (const auto& c : m.pb_control) {
    std::string s = pb_framed(c);
    benchmark::DoNotOptimize(s.data());
    total += s.size();
  }
  for (const auto& i : m.pb_input) {
    std::string s = pb_framed(i);
    benchmark::DoNotOptimize(s.data());
    total += s.size();
  }
  return total;
}

std::size_t ours_decode_all(const Mix& m) {
  std::size_t ok = 0;
  for (const auto& b : m.control_bytes) {
    auto msg = ControlMessage::decode_length_delimited(b);
    benchmark::DoNotOptimize(msg);
    ok += msg.has_value();
  }
  for (const auto& b : m.input_bytes) {
    auto msg = InputMessage::decode_length_delimited(b);
    benchmark::DoNotOptimize(msg);
    ok += msg.has_value();
  }
  return ok;
}

std::size_t pb_decode_all(const Mix& m) {
  std::size_t ok = 0;
  for (const auto& b : m.control_bytes) {
    oracle::ControlMessage msg;
    ok += pb_unframe(b, msg);
    benchmark::DoNotOptimize(msg);
  }
  for (const auto& b : m.input_bytes) {
    oracle::InputMessage msg;
    ok += pb_unframe(b, msg);
    benchmark::DoNotOptimize(msg);
  }
  return ok;
}

std::size_t mix_size() { return mix().control.size() + mix().input.size(); }

// ---- Packed runs ---------------------------------------------------------------

// The largest control frame a peer sends, filled with one-byte piece indices.
constexpr std::size_t kPackedFrameBytes = 65'536;
// Three bytes per one-element run; the body's key and length take four.
constexpr std::size_t kPackedElements = (kPackedFrameBytes - 4) / 3;

struct PackedFrames {
  Bytes many_runs;  // key, length 1 and one index per element
  Bytes one_run;    // key, one length, every index
  std::vector<std::uint32_t> pieces;
};

// A ControlMessage holding `body`, the encoding of a VideoResend.
Bytes control_of(const Bytes& body) {
  Bytes out{0x7A};
  wire::append_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

PackedFrames make_packed_frames() {
  PackedFrames f;
  Bytes many, one{0x12};
  wire::append_varint(one, kPackedElements);
  for (std::size_t i = 0; i < kPackedElements; ++i) {
    const auto index = static_cast<std::uint8_t>(i % 128);
    f.pieces.push_back(index);
    many.insert(many.end(), {0x12, 0x01, index});
    one.push_back(index);
  }
  f.many_runs = control_of(many);
  f.one_run = control_of(one);
  return f;
}

const PackedFrames& packed_frames() {
  static const PackedFrames f = make_packed_frames();
  return f;
}

std::size_t decode_pieces(const Bytes& frame) {
  auto msg = ControlMessage::decode(frame);
  benchmark::DoNotOptimize(msg);
  if (!msg) return 0;
  const auto* resend = std::get_if<VideoResend>(&msg->body);
  return resend != nullptr && resend->pieces == packed_frames().pieces ? resend->pieces.size() : 0;
}

void BM_DecodePackedManyRuns(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_pieces(packed_frames().many_runs));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPackedElements));
}
void BM_DecodePackedOneRun(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_pieces(packed_frames().one_run));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPackedElements));
}

void BM_EncodeOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_encode_all(mix()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix_size()));
}
void BM_EncodeProtobuf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pb_encode_all(mix()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix_size()));
}
void BM_DecodeOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_decode_all(mix()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix_size()));
}
void BM_DecodeProtobuf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pb_decode_all(mix()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix_size()));
}
BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeProtobuf);
BENCHMARK(BM_DecodeOurs);
BENCHMARK(BM_DecodeProtobuf);
BENCHMARK(BM_DecodePackedManyRuns);
BENCHMARK(BM_DecodePackedOneRun);

// Best of several rounds of encode-then-decode of the whole mix, in seconds
// per pass.
template <class F>
double best_pass(F pass, int rounds, int passes_per_round) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes_per_round; ++p) pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / passes_per_round);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Mix& m = mix();
  if (ours_decode_all(m) != mix_size() || pb_decode_all(m) != mix_size() || ours_encode_all(m) != pb_encode_all(m)) {
    std::fprintf(stderr, "the two codecs disagree on the mix\n");
    return 1;
  }
  const PackedFrames& packed = packed_frames();
  if (packed.many_runs.size() > kPackedFrameBytes || decode_pieces(packed.many_runs) != kPackedElements ||
      decode_pieces(packed.one_run) != kPackedElements) {
    std::fprintf(stderr, "the packed frames do not decode to their pieces\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Interleaved rounds so that both sides see the same machine load.
  double ours = 1e30, theirs = 1e30;
  for (int i = 0; i < 5; ++i) {
    ours = std::min(ours, best_pass([&] {
      ours_encode_all(m);
      ours_decode_all(m);
    }, 3, 200));
    theirs = std::min(theirs, best_pass([&] {
      pb_encode_all(m);
      pb_decode_all(m);
    }, 3, 200));
  }
  std::printf("messages_per_pass: %zu\n", mix_size());
  std::printf("ours_ns_per_message: %.1f\n", ours * 1e9 / static_cast<double>(mix_size()));
  std::printf("protobuf_ns_per_message: %.1f\n", theirs * 1e9 / static_cast<double>(mix_size()));
  std::printf("ratio_vs_protobuf: %.2f\n", theirs / ours);

  double many = 1e30, one = 1e30;
  for (int i = 0; i < 3; ++i) {
    many = std::min(many, best_pass([&] { decode_pieces(packed.many_runs); }, 3, 5));
    one = std::min(one, best_pass([&] { decode_pieces(packed.one_run); }, 3, 5));
  }
  std::printf("packed_elements: %zu\n", kPackedElements);
  std::printf("packed_many_runs_ms: %.3f\n", many * 1e3);
  std::printf("packed_one_run_ms: %.3f\n", one * 1e3);
  std::printf("packed_many_runs_ratio: %.1f\n", many / one);
  return 0;
}
