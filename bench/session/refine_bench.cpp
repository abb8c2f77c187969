// The viewer's cost of refinement tiles against the floor of the same work.
//
// Forged tile: a RefineTile claiming the largest area (512 x 256) whose data is
// a valid zstd frame of 100 undecodable bytes, as a peer flooding tiny tiles
// sends them. Floor: decompressing those bytes into a buffer of their own
// size, the least any reader must do.

#include <benchmark/benchmark.h>

#include <zstd.h>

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

}  // namespace

BENCHMARK_MAIN();
