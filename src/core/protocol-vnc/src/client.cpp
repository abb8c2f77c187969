/*
 * Runs an RFB session after sign-in. connect performs the handshake, sends the pixel format and
 * encodings, and hands back a Reader and a Writer over one shared stream. The Reader turns server
 * messages into events and draws rectangles into its framebuffer; the Writer sends requests and
 * input. They share only the stream and an atomic cell with the screen size, which the Reader
 * updates on a resize and the Writer reads for update requests and pointer limits.
 */
#include "nivor/protocol_vnc/client.h"

#include <algorithm>
#include <cstring>

namespace nivor::protocol_vnc::client {

namespace {

// The fourth byte of a pixel is unused padding in the requested format, so it is overwritten to
// make the pixel opaque.
void set_alpha(std::uint8_t* row, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) row[i * 4 + 3] = 255;
}

VncError outside() { return VncError::protocol(kOutsideScreen); }

// Bytes kept between rectangles at most, compressed or raw.
constexpr std::size_t kKeptBuffer = 8 * 1024 * 1024;

}  // namespace

Reader::Reader(InputStream in, Framebuffer framebuffer, SizeCell size)
    : in_(std::move(in)), framebuffer_(std::move(framebuffer)), size_(std::move(size)) {}

// Gives one event per call and keeps its place in an update between calls through in_update_ and
// rects_left_. An update of two drawn rectangles yields Drawn, Drawn and UpdateComplete over three
// calls; one with no rectangles yields UpdateComplete at once. After an error the position in the
// stream is no longer known to be a message boundary.
AsyncVnc<ReaderEvent> Reader::next_event() {
  for (;;) {
    if (in_update_ && rects_left_ == 0) {
      in_update_ = false;
      co_return event::UpdateComplete{};
    }
    if (rects_left_ > 0) {
      --rects_left_;
      auto op = rectangle();
      co_return co_await std::move(op);
    }
    auto read_type = in_.u8();
    auto type = co_await std::move(read_type);
    if (!type) co_return std::unexpected(type.error());
    switch (*type) {
      case 0: {
        std::uint8_t head[3];
        auto op = in_.read_exact(head);
        if (auto r = co_await std::move(op); !r) co_return std::unexpected(r.error());
        // The first of the three bytes is padding. The loop then goes round to handle the first
        // rectangle or the empty update.
        rects_left_ = get_be16(head + 1);
        in_update_ = true;
        continue;
      }
      case 1:
        co_return std::unexpected(VncError::protocol(kColourMap));
      case 2:
        co_return event::Other{};
      case 3: {
        std::uint8_t head[7];
        auto op = in_.read_exact(head);
        if (auto r = co_await std::move(op); !r) co_return std::unexpected(r.error());
        const std::uint32_t length = get_be32(head + 3);
        // The length comes from the server, so it is checked before the text is allocated.
        if (length > kMaxCutText) co_return std::unexpected(VncError::protocol(kClipboardTooLong));
        Bytes text(length);
        auto read_text = in_.read_exact(text);
        if (auto r = co_await std::move(read_text); !r) co_return std::unexpected(r.error());
        co_return event::ServerClipboard{std::move(text)};
      }
      default:
        co_return std::unexpected(VncError::protocol(kUnknownMessage));
    }
  }
}

AsyncVnc<ReaderEvent> Reader::rectangle() {
  std::uint8_t head[12];
  auto op = in_.read_exact(head);
  if (auto r = co_await std::move(op); !r) co_return std::unexpected(r.error());
  const Rect rect{get_be16(head), get_be16(head + 2), get_be16(head + 4), get_be16(head + 6)};
  // The encoding is signed because RFB gives pseudo-encodings such as the cursor and the desktop
  // size negative numbers.
  const auto encoding = static_cast<std::int32_t>(get_be32(head + 8));
  switch (encoding) {
    case kEncodingRaw: {
      auto raw_op = raw(rect);
      co_return co_await std::move(raw_op);
    }
    case kEncodingCopyRect: {
      // The destination is checked here and the source, once its corner has been read, in
      // copy_rect.
      if (!inside(rect, framebuffer_)) co_return std::unexpected(outside());
      std::uint8_t source[4];
      auto read = in_.read_exact(source);
      if (auto r = co_await std::move(read); !r) co_return std::unexpected(r.error());
      if (!copy_rect(rect, get_be16(source), get_be16(source + 2))) co_return std::unexpected(outside());
      co_return event::Drawn{rect};
    }
    case kEncodingZrle: {
      auto zrle_op = zrle(rect);
      co_return co_await std::move(zrle_op);
    }
    case kEncodingCursor: {
      auto cursor_op = cursor_shape(rect);
      co_return co_await std::move(cursor_op);
    }
    case kEncodingDesktopSize: {
      if (!handshake::screen_size_ok(rect.width, rect.height)) {
        co_return std::unexpected(VncError::protocol(kScreenSizeOutOfRange));
      }
      // The old picture is dropped, not scaled. Storing the size afterwards makes the Writer's
      // next request and pointer limits follow the new screen.
      framebuffer_ = Framebuffer::zeroed(rect.width, rect.height);
      size_->store(pack_size(rect.width, rect.height));
      co_return event::DesktopResized{};
    }
    default:
      co_return std::unexpected(VncError::protocol(kUnaskedEncoding));
  }
}

AsyncVnc<ReaderEvent> Reader::raw(Rect rect) {
  if (!inside(rect, framebuffer_)) co_return std::unexpected(outside());
  // The pixels arrive in a buffer of their own and are copied in once all
  // are there: the framebuffer changes only while this task runs, so the
  // session may show it while a read is waiting.
  const std::size_t row_bytes = std::size_t{rect.width} * 4;
  // The inside check above bounds this size by that of the framebuffer.
  scratch_.resize(row_bytes * rect.height);
  auto op = in_.read_exact(scratch_);
  if (auto r = co_await std::move(op); !r) co_return std::unexpected(r.error());
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    std::uint8_t* target = framebuffer_.at(rect.x, rect.y + row);
    std::memcpy(target, scratch_.data() + row * row_bytes, row_bytes);
    set_alpha(target, rect.width);
  }
  // Shrinking a vector with resize keeps its memory, so swapping with an empty one is what gives
  // it back.
  if (scratch_.capacity() > kKeptBuffer) Bytes().swap(scratch_);
  co_return event::Drawn{rect};
}

AsyncVnc<ReaderEvent> Reader::zrle(Rect rect) {
  if (!inside(rect, framebuffer_)) co_return std::unexpected(outside());
  auto read_length = in_.u32();
  auto length = co_await std::move(read_length);
  if (!length) co_return std::unexpected(length.error());
  if (*length > zrle::kMaxCompressed) co_return std::unexpected(VncError::protocol(kZrleTooLong));
  compressed_.resize(*length);
  auto read = in_.read_exact(compressed_);
  if (auto r = co_await std::move(read); !r) co_return std::unexpected(r.error());
  if (!zrle_.decode(compressed_, rect, framebuffer_)) co_return std::unexpected(VncError::protocol(kBadZrle));
  // The buffer is reused, as the next update is usually as large; only an
  // unusually large one is given back.
  if (compressed_.capacity() > kKeptBuffer) Bytes().swap(compressed_);
  co_return event::Drawn{rect};
}

AsyncVnc<ReaderEvent> Reader::cursor_shape(Rect rect) {
  if (rect.width > kMaxCursorSide || rect.height > kMaxCursorSide) {
    co_return std::unexpected(VncError::protocol(kCursorTooLarge));
  }
  const std::size_t pixels = std::size_t{rect.width} * rect.height;
  // Mask rows are padded to whole bytes: a width of 18 needs (18 + 7) / 8 = 3 bytes.
  const std::size_t mask_row = (std::size_t{rect.width} + 7) / 8;
  Bytes data(pixels * 4 + mask_row * rect.height);
  auto read = in_.read_exact(data);
  if (auto r = co_await std::move(read); !r) co_return std::unexpected(r.error());
  // An empty shape means that there is no cursor to draw. Returning here also keeps width - 1 and
  // height - 1 below from going under zero.
  if (pixels == 0) {
    cursor_.reset();
    co_return event::CursorChanged{};
  }
  Cursor cursor;
  cursor.width = rect.width;
  cursor.height = rect.height;
  // For a cursor rectangle x and y carry the hot spot, clamped so that it lies within the image.
  cursor.hot_x = std::min<std::uint16_t>(rect.x, rect.width - 1);
  cursor.hot_y = std::min<std::uint16_t>(rect.y, rect.height - 1);
  cursor.pixels.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(pixels * 4));
  const std::uint8_t* mask = data.data() + pixels * 4;
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by 7
      // - 2 = 5.
      const bool shown = (mask[y * mask_row + x / 8] >> (7 - x % 8)) & 1;
      cursor.pixels[(std::size_t{y} * rect.width + x) * 4 + 3] = shown ? 255 : 0;
    }
  }
  cursor_ = std::move(cursor);
  co_return event::CursorChanged{};
}

bool Reader::copy_rect(const Rect& destination, std::uint16_t source_x, std::uint16_t source_y) {
  const Rect source{source_x, source_y, destination.width, destination.height};
  if (!inside(source, framebuffer_) || !inside(destination, framebuffer_)) return false;
  const std::size_t row_bytes = std::size_t{destination.width} * 4;
  if (destination.height == 0 || row_bytes == 0) return true;
  const auto copy_row = [&](std::uint32_t row) {
    std::memmove(framebuffer_.at(destination.x, destination.y + row), framebuffer_.at(source_x, source_y + row),
                 row_bytes);
  };
  // Source and destination may overlap. When the copy moves down, rows go from the bottom up: from
  // row 0 to row 1, a top-down pass would overwrite source row 1 before reading it. Overlap within
  // one row is left to memmove.
  if (source_y < destination.y) {
    for (std::uint32_t row = destination.height; row-- > 0;) copy_row(row);
  } else {
    for (std::uint32_t row = 0; row < destination.height; ++row) copy_row(row);
  }
  return true;
}

Writer::Writer(std::shared_ptr<channel::ByteStream> stream, SizeCell size)
    : stream_(std::move(stream)), size_(std::move(size)) {}

AsyncVnc<void> Writer::update_request(bool incremental) {
  // One load takes width (high 16 bits) and height (low 16 bits) together, so a resize in between
  // cannot mix two sizes. The request's x and y stay zero, which asks for the whole screen.
  const std::uint32_t size = size_->load();
  std::uint8_t message[10] = {3, static_cast<std::uint8_t>(incremental ? 1 : 0)};
  put_be16(message + 6, static_cast<std::uint16_t>(size >> 16));
  put_be16(message + 8, static_cast<std::uint16_t>(size));
  auto op = send_message(*stream_, message);
  co_return co_await std::move(op);
}

AsyncVnc<void> Writer::pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons) {
  const std::uint32_t size = size_->load();
  const auto width = static_cast<std::uint16_t>(size >> 16);
  const auto height = static_cast<std::uint16_t>(size);
  // Positions past the edge go to the last pixel: at width 1920, x = 2500 becomes 1919. A zero
  // side gives 0 instead of wrapping round.
  x = std::min<std::uint16_t>(x, width > 0 ? width - 1 : 0);
  y = std::min<std::uint16_t>(y, height > 0 ? height - 1 : 0);
  std::uint8_t message[6] = {5, buttons};
  put_be16(message + 2, x);
  put_be16(message + 4, y);
  auto op = send_message(*stream_, message);
  co_return co_await std::move(op);
}

AsyncVnc<void> Writer::key(std::uint32_t keysym, bool down) {
  std::uint8_t message[8] = {4, static_cast<std::uint8_t>(down ? 1 : 0)};
  // Bytes 2 and 3 are padding and stay zero.
  put_be32(message + 4, keysym);
  auto op = send_message(*stream_, message);
  co_return co_await std::move(op);
}

AsyncVnc<void> Writer::cut_text(ByteView text) {
  if (text.size() > kMaxCutText) co_return std::unexpected(VncError::protocol(kClipboardTooLong));
  // The header is the type, three zero padding bytes and the length.
  Bytes message(8);
  message[0] = 6;
  put_be32(message.data() + 4, static_cast<std::uint32_t>(text.size()));
  message.insert(message.end(), text.begin(), text.end());
  auto op = send_message(*stream_, message);
  co_return co_await std::move(op);
}

// Little-endian 32-bit pixels with shifts 0, 8 and 16 put red, green and blue in bytes 0, 1 and 2
// of each pixel, leaving byte 3 for set_alpha. The readers of raw, ZRLE and cursor data depend on
// this layout, so it must change together with them.
Bytes pixel_format_and_encodings() {
  Bytes out = {0, 0, 0, 0,                                     // SetPixelFormat, padding
               32, 24, 0, 1,                                   // bits, depth, little-endian, true colour
               0, 255, 0, 255, 0, 255,                         // red, green, blue max
               0, 8, 16,                                       // red, green, blue shift
               0, 0, 0,                                        // padding
               2, 0};                                          // SetEncodings, padding
  // RFB takes the order as the client's preference, so ZRLE is asked for first.
  const std::int32_t encodings[] = {kEncodingZrle, kEncodingCopyRect, kEncodingRaw, kEncodingCursor,
                                    kEncodingDesktopSize};
  append_be16(out, static_cast<std::uint16_t>(std::size(encodings)));
  for (const auto e : encodings) append_be32(out, static_cast<std::uint32_t>(e));
  return out;
}

// Takes the credentials by value so that they live in this coroutine's frame while the handshake
// refers to them. No update request is sent here; the caller makes the first one through the
// Writer.
AsyncVnc<Connection> connect(channel::ByteStreamPtr stream, Credentials credentials, RandomFill fill) {
  std::shared_ptr<channel::ByteStream> shared(std::move(stream));
  InputStream in(shared);
  auto handshake_op = handshake::run(in, *shared, credentials, std::move(fill));
  auto init = co_await std::move(handshake_op);
  if (!init) co_return std::unexpected(init.error());
  const Bytes setup = pixel_format_and_encodings();
  auto send = send_message(*shared, setup);
  if (auto r = co_await std::move(send); !r) co_return std::unexpected(r.error());
  auto size = std::make_shared<std::atomic<std::uint32_t>>(pack_size(init->width, init->height));
  // Moving the InputStream, not making a new one, carries over bytes already read ahead. Braced
  // initialisers run left to right, so init is still whole when the Reader takes its size.
  co_return Connection{Reader(std::move(in), Framebuffer::zeroed(init->width, init->height), size),
                       Writer(shared, size), size, std::move(*init)};
}

}  // namespace nivor::protocol_vnc::client
