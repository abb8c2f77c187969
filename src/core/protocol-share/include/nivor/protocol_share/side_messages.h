#pragma once

// Messages of the side channels: refinement tiles, clipboard text, file chunks.

#include <cstdint>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/wire/message.h"

namespace nivor::protocol_share {

enum class TileFormat : std::int32_t { Unspecified = 0, QoiZstd = 1 };
constexpr std::string_view wire_enum_name(TileFormat v) { return wire::enum_name(v, {"Unspecified", "QoiZstd"}); }

// A losslessly coded region of the shared screen (refinement channel).
struct RefineTile : wire::Message<RefineTile> {
  std::uint32_t capture_ms = 0;  // same clock as the video frames' capture time
  std::uint32_t display = 0;
  std::uint32_t x = 0;  // pixels of the captured picture
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TileFormat format{};
  Bytes data;  // with QoiZstd: one zstd frame holding an RGB QOI image of width x height

  static constexpr auto wire_schema() {
    return wire::schema("RefineTile",
                        wire::field(1, "capture_ms", &RefineTile::capture_ms),
                        wire::field(2, "display", &RefineTile::display),
                        wire::field(3, "x", &RefineTile::x),
                        wire::field(4, "y", &RefineTile::y),
                        wire::field(5, "width", &RefineTile::width),
                        wire::field(6, "height", &RefineTile::height),
                        wire::field(7, "format", &RefineTile::format),
                        wire::field(8, "data", &RefineTile::data));
  }
};

// The whole clipboard text (clipboard channel).
struct ClipboardText : wire::Message<ClipboardText> {
  std::string text;

  static constexpr auto wire_schema() {
    return wire::schema("ClipboardText", wire::field(1, "text", &ClipboardText::text));
  }
};

// One run of a file's bytes (file channel).
struct FileChunk : wire::Message<FileChunk> {
  std::uint32_t offer_id = 0;
  std::uint32_t file = 0;  // position in the offer's list of files, from 0
  Bytes data;

  static constexpr auto wire_schema() {
    return wire::schema("FileChunk",
                        wire::field(1, "offer_id", &FileChunk::offer_id),
                        wire::field(2, "file", &FileChunk::file),
                        wire::field(3, "data", &FileChunk::data));
  }
};

// Receivers' limits on these messages.
inline constexpr std::size_t kMaxClipboardTextBytes = 1'048'576;
inline constexpr std::size_t kMaxFileChunkBytes = 65'536;
inline constexpr std::uint64_t kMaxTilePixels = 131'072;

}  // namespace nivor::protocol_share

extern template class nivor::wire::Message<nivor::protocol_share::RefineTile>;
extern template class nivor::wire::Message<nivor::protocol_share::ClipboardText>;
extern template class nivor::wire::Message<nivor::protocol_share::FileChunk>;
