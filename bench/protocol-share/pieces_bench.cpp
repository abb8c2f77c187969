// Video pieces: split_frame on the sharer plus Reassembler::push and poll on
// the viewer, for a 1080p-like stream (a 200 KB key frame, then 29 deltas of
// 20 KB, in datagrams of a 1,200-byte path's 1,175-byte body). As in the
// session, the sharer keeps the pieces of its last frames for resends and the
// decoder holds a few released frames. The baseline copies the same payload
// bytes, piece by piece, into a preallocated buffer.
//
// glibc gives the top of its heap back to the kernel once more than 128 KiB
// of it is free. A loop that frees everything every frame then pays fresh
// page faults for every frame, which a long-running process's other memory
// normally hides. The main figure is taken with the heap kept (as a process
// that has run for a while has it); the same loop with glibc's trimming is
// printed beside it. Prints `pieces_per_second: N`, the trimmed-heap figure and
// the baseline's figure at the end.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "nivor/protocol_share/pieces.h"

namespace {

using namespace nivor::protocol_share;
using nivor::Bytes;

constexpr std::size_t kDatagramSize = 1175;
constexpr std::size_t kKeySize = 200 * 1000;
constexpr std::size_t kDeltaSize = 20 * 1000;
constexpr std::uint32_t kFramesPerKey = 30;
// Frames whose pieces the sharer keeps for resends, and frames the decoder holds.
constexpr std::size_t kSentFramesKept = 16;
constexpr std::size_t kDecoderQueue = 4;

Bytes frame_bytes(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 31);
  return data;
}

// Arg 1: keep freed heap memory; arg 0: glibc's default trimming and mmap thresholds.
void set_heap(bool keep) {
  mallopt(M_TRIM_THRESHOLD, keep ? 256 << 20 : 128 << 10);
  mallopt(M_MMAP_THRESHOLD, keep ? 32 << 20 : 128 << 10);
}

void BM_SplitAndReassemble(benchmark::State& state) {
  set_heap(state.range(0) != 0);
  const Bytes key = frame_bytes(kKeySize, 1);
  const Bytes delta = frame_bytes(kDeltaSize, 2);
  Reassembler reassembler(true);
  auto now = Reassembler::Instant{} + std::chrono::hours(1);
  std::deque<std::vector<Bytes>> sent;
  std::deque<EncodedFrame> decoder;
  std::uint32_t id = 0;
  std::int64_t pieces = 0;
  for (auto _ : state) {
    const bool is_key = id % kFramesPerKey == 0;
    EncodedFrame frame{is_key ? key : delta, id, id * 16, is_key};
    auto datagrams = split_frame(frame, kDatagramSize);
    std::size_t released = 0;
    for (const Bytes& datagram : *datagrams) {
      for (EncodedFrame& out : reassembler.push(datagram, now)) {
        decoder.push_back(std::move(out));
        ++released;
      }
      benchmark::DoNotOptimize(reassembler.poll(now));
    }
    if (released != 1) state.SkipWithError("frame not released");
    pieces += static_cast<std::int64_t>(datagrams->size());
    sent.push_back(std::move(*datagrams));
    if (sent.size() > kSentFramesKept) sent.pop_front();
    if (decoder.size() > kDecoderQueue) decoder.pop_front();
    now += std::chrono::milliseconds(16);
    ++id;
  }
  state.counters["pieces_per_second"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(pieces * static_cast<std::int64_t>(kDatagramSize - kPieceHeaderSize));
}
BENCHMARK(BM_SplitAndReassemble)->ArgName("keep_heap")->Arg(1)->Arg(0);

void BM_MemcpyBaseline(benchmark::State& state) {
  const Bytes key = frame_bytes(kKeySize, 1);
  const Bytes delta = frame_bytes(kDeltaSize, 2);
  const std::size_t payload = kDatagramSize - kPieceHeaderSize;
  Bytes target(kKeySize);
  std::uint32_t id = 0;
  std::int64_t pieces = 0;
  for (auto _ : state) {
    const Bytes& source = id % kFramesPerKey == 0 ? key : delta;
    for (std::size_t offset = 0; offset < source.size(); offset += payload) {
      const std::size_t length = std::min(payload, source.size() - offset);
      std::memcpy(target.data() + offset, source.data() + offset, length);
      ++pieces;
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    ++id;
  }
  state.counters["pieces_per_second"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(pieces * static_cast<std::int64_t>(payload));
}
BENCHMARK(BM_MemcpyBaseline);

// Keeps each benchmark's pieces_per_second while printing as usual.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("pieces_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto print = [&](const char* label, const char* name) {
    auto it = reporter.rates.find(name);
    if (it != reporter.rates.end()) std::printf("%s: %.0f\n", label, it->second);
  };
  print("pieces_per_second", "BM_SplitAndReassemble/keep_heap:1");
  print("pieces_per_second_trimmed_heap", "BM_SplitAndReassemble/keep_heap:0");
  print("baseline_memcpy_pieces_per_second", "BM_MemcpyBaseline");
  return 0;
}
