#pragma once

// The RFB client after the handshake: the Reader owns the read half and the
// framebuffer and turns server messages into events; the Writer owns the
// write half and sends the client's messages. Both share one screen-size
// cell (width << 16 | height) that the Reader updates on a desktop resize.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "nivor/base/bytes.h"
#include "nivor/channel/byte_stream.h"
#include "nivor/protocol_vnc/framebuffer.h"
#include "nivor/protocol_vnc/handshake.h"
#include "nivor/protocol_vnc/input_stream.h"
#include "nivor/protocol_vnc/zrle.h"

namespace nivor::protocol_vnc {

// Largest clipboard text either way.
inline constexpr std::uint32_t kMaxCutText = 1'048'576;
// Largest cursor side.
inline constexpr std::uint16_t kMaxCursorSide = 512;

inline constexpr std::int32_t kEncodingRaw = 0;
inline constexpr std::int32_t kEncodingCopyRect = 1;
inline constexpr std::int32_t kEncodingZrle = 16;
inline constexpr std::int32_t kEncodingCursor = -239;
inline constexpr std::int32_t kEncodingDesktopSize = -223;

using SizeCell = std::shared_ptr<std::atomic<std::uint32_t>>;

inline std::uint32_t pack_size(std::uint32_t width, std::uint32_t height) { return width << 16 | height; }

// The remote cursor: RGBA with alpha 0 or 255.
struct Cursor {
  Bytes pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

namespace event {
struct CursorChanged {};
struct Drawn {
  Rect rect;
};
struct DesktopResized {};
struct UpdateComplete {};
struct ServerClipboard {
  Bytes text;
};
struct Other {};
}  // namespace event

using ReaderEvent = std::variant<event::CursorChanged, event::Drawn, event::DesktopResized, event::UpdateComplete,
                                 event::ServerClipboard, event::Other>;

namespace client {

class Reader {
 public:
  Reader(InputStream in, Framebuffer framebuffer, SizeCell size);

  // Reads messages until one event is at hand. A call that has begun a
  // message finishes it, so it is not to be cancelled mid-way. The
  // framebuffer is written only while this task runs, never by a pending
  // read, so a task on the same strand may read it during a wait.
  AsyncVnc<ReaderEvent> next_event();

  // Moves pixels inside the framebuffer; false when the source lies outside.
  bool copy_rect(const Rect& destination, std::uint16_t source_x, std::uint16_t source_y);

  const Framebuffer& framebuffer() const { return framebuffer_; }
  const std::optional<Cursor>& cursor() const { return cursor_; }

 private:
  AsyncVnc<ReaderEvent> rectangle();
  AsyncVnc<ReaderEvent> raw(Rect rect);
  AsyncVnc<ReaderEvent> zrle(Rect rect);
  AsyncVnc<ReaderEvent> cursor_shape(Rect rect);

  InputStream in_;
  Framebuffer framebuffer_;
  SizeCell size_;
  zrle::Zrle zrle_;
  Bytes compressed_;  // reused for each ZRLE rectangle
  Bytes scratch_;     // reused for each raw rectangle
  std::optional<Cursor> cursor_;
  std::uint16_t rects_left_ = 0;
  bool in_update_ = false;
};

class Writer {
 public:
  Writer(std::shared_ptr<channel::ByteStream> stream, SizeCell size);

  // FramebufferUpdateRequest for the whole current screen.
  AsyncVnc<void> update_request(bool incremental);
  // PointerEvent, the position limited to the current screen.
  AsyncVnc<void> pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons);
  AsyncVnc<void> key(std::uint32_t keysym, bool down);
  // ClientCutText; more than kMaxCutText bytes is the protocol failure
  // "clipboard text too long" and sends nothing.
  AsyncVnc<void> cut_text(ByteView text);

 private:
  std::shared_ptr<channel::ByteStream> stream_;
  SizeCell size_;
};

// What connect gives: the two halves and the ServerInit facts.
struct Connection {
  Reader reader;
  Writer writer;
  SizeCell size;
  ServerInit init;
};

// The 20-byte SetPixelFormat (32 bits, true colour, R G B in the three low
// bytes of a little-endian word) and SetEncodings (ZRLE, CopyRect, Raw,
// Cursor, DesktopSize).
Bytes pixel_format_and_encodings();

// The handshake on `stream`, then the pixel format and encodings.
AsyncVnc<Connection> connect(channel::ByteStreamPtr stream, Credentials credentials, RandomFill fill = &random);

}  // namespace client

}  // namespace nivor::protocol_vnc
