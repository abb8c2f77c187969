// The viewer's cost of refinement tiles against the floor of the same work.
//
// Forged tile: a RefineTile claiming the largest area (512 x 256) whose data is
// a valid zstd frame of 100 undecodable bytes, as a peer flooding tiny tiles
// sends them. Floor: decompressing those bytes into a buffer of their own
// size, the least any reader must do. Flat tile: a valid tile of the largest
// area in one colour, a few dozen bytes that unpack to 131,072 pixels (what
// the viewer's unpacking budget is there for).
//
// Full-screen refresh: the 17 tiles that refine every block of a 1080p
// picture, applied and shown as one picture, and the same tiles shown one
// picture each (what the decoder thread once did). Baseline: one copy of the
// picture, the least a shown picture costs.

#include <benchmark/benchmark.h>

#include <zstd.h>

#include <vector>

#include "nivor/session/refine.h"

namespace {

using namespace nivor;

protocol_share::RefineTile forged_tile() {
  const Bytes content(100, 0xA5);
  protocol_share::RefineTile tile;
  tile.width = 512;
  tile.height = 256;
  tile.format = protocol_share::TileFormat::QoiZstd;
  tile.data.resize(ZSTD_compressBound(content.size()));
  tile.data.resize(ZSTD_compress(tile.data.data(), tile.data.size(), content.data(), content.size(), 1));
  return tile;
}

// The largest area as a valid QOI image of one colour, compressed to a few
// dozen bytes.
protocol_share::RefineTile flat_tile() {
  Bytes qoi = {'q', 'o', 'i', 'f', 0, 0, 2, 0, 0, 0, 1, 0, 3, 0};
  qoi.resize(qoi.size() + 512 * 256, 0);
  for (int i = 0; i < 7; ++i) qoi.push_back(0);
  qoi.push_back(1);
  protocol_share::RefineTile tile = forged_tile();
  tile.data.resize(ZSTD_compressBound(qoi.size()));
  tile.data.resize(ZSTD_compress(tile.data.data(), tile.data.size(), qoi.data(), qoi.size(), 1));
  return tile;
}

void BM_UnpackFlatTile(benchmark::State& state) {
  const auto tile = flat_tile();
  for (auto _ : state) benchmark::DoNotOptimize(session::refine::unpack(tile));
  state.counters["bytes"] = static_cast<double>(tile.data.size());
}
BENCHMARK(BM_UnpackFlatTile);

void BM_UnpackForgedTile(benchmark::State& state) {
  const auto tile = forged_tile();
  for (auto _ : state) benchmark::DoNotOptimize(session::refine::unpack(tile));
}
BENCHMARK(BM_UnpackForgedTile);

void BM_UnpackForgedTileFloor(benchmark::State& state) {
  const auto tile = forged_tile();
  for (auto _ : state) {
    Bytes out(100);
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), tile.data.data(), tile.data.size()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_UnpackForgedTileFloor);

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

struct Refresh {
  session::refine::Sharpener sharpener;
  std::vector<session::refine::Tile> tiles;

  Refresh() {
    PixelBytes picture(std::size_t{kWidth} * kHeight * 4, 50);
    sharpener.add_decoded(kWidth, kHeight, picture, 0, std::nullopt, Clock::time_point{});
    const std::size_t blocks = std::size_t{session::refine::blocks_across(kWidth)} * session::refine::blocks_across(kHeight);
    const auto areas = session::refine::areas_of(kWidth, kHeight, Bytes((blocks + 7) / 8, 0xFF));
    for (const auto& area : *areas) {
      tiles.push_back({Bytes(std::size_t{area.width} * area.height * 4, 200), area.x, area.y, area.width, area.height, 0});
    }
  }
};

void BM_RefreshAsOnePicture(benchmark::State& state) {
  Refresh refresh;
  for (auto _ : state) {
    for (const auto& tile : refresh.tiles) benchmark::DoNotOptimize(refresh.sharpener.apply(tile));
    benchmark::DoNotOptimize(refresh.sharpener.shown());
  }
  state.counters["tiles"] = static_cast<double>(refresh.tiles.size());
}
BENCHMARK(BM_RefreshAsOnePicture)->Unit(benchmark::kMillisecond);

void BM_RefreshAsOnePicturePerTile(benchmark::State& state) {
  Refresh refresh;
  for (auto _ : state) {
    for (const auto& tile : refresh.tiles) {
      benchmark::DoNotOptimize(refresh.sharpener.apply(tile));
      benchmark::DoNotOptimize(refresh.sharpener.shown());
    }
  }
}
BENCHMARK(BM_RefreshAsOnePicturePerTile)->Unit(benchmark::kMillisecond);

void BM_PictureCopy(benchmark::State& state) {
  const Bytes picture(std::size_t{kWidth} * kHeight * 4, 50);
  for (auto _ : state) {
    Bytes copy = picture;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_PictureCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
