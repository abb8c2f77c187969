// The RFB message reader on untrusted server bytes. The first four bytes are
// the screen size (each side taken modulo 256, at least 1) and one byte more
// the most a single read returns; the rest is what the server sends.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_check.h"
#include "nivor/protocol_vnc/client.h"

namespace {

using namespace nivor;
using namespace nivor::protocol_vnc;

// Plays the server's side from a fixed buffer and accepts whatever the client writes without
// keeping it. The bytes are borrowed, so the buffer must outlive every read.
class BytesStream final : public channel::ByteStream {
 public:
  BytesStream(const std::uint8_t* data, std::size_t size, std::size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  channel::AsyncIo<std::size_t> read(MutableByteView buffer) override {
    // The smallest of the three bounds wins: with 10 bytes left, a chunk of 4 and a large buffer,
    // reads give 4, 4, 2 and then 0, which stands for the end of the stream.
    const std::size_t n = std::min({buffer.size(), chunk_, size_ - at_});
    if (n > 0) std::memcpy(buffer.data(), data_ + at_, n);
    at_ += n;
    co_return n;
  }
  // Claims the full length was written, so a caller that loops until everything is sent finishes.
  channel::AsyncIo<std::size_t> write(ByteView bytes) override { co_return bytes.size(); }
  channel::AsyncIo<void> flush() override { co_return channel::IoResult<void>{}; }
  channel::AsyncIo<void> shutdown() override { co_return channel::IoResult<void>{}; }
  channel::AsyncIo<std::size_t> write_vectored(std::span<const ByteView>) override { co_return std::size_t{0}; }
  bool is_write_vectored() const override { return false; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

boost::asio::awaitable<void> read_all(std::shared_ptr<channel::ByteStream> stream, std::uint16_t width,
                                      std::uint16_t height) {
  // Shared with the reader, so the loop can check after each event that the published size still
  // matches the framebuffer.
  auto size = std::make_shared<std::atomic<std::uint32_t>>(pack_size(width, height));
  client::Reader reader(InputStream(stream), Framebuffer::zeroed(width, height), size);
  for (;;) {
    auto op = reader.next_event();
    auto event = co_await std::move(op);
    // Bad data and the end of the input both end the loop here; neither counts as a failure.
    if (!event) break;
    const Framebuffer& fb = reader.framebuffer();
    // Four bytes per pixel must hold after every event. Widening the first factor makes the whole
    // product a size_t.
    CHECK(fb.pixels.size() == std::size_t{fb.width} * fb.height * 4);
    CHECK(size->load() == pack_size(fb.width, fb.height));
    if (const auto* drawn = std::get_if<event::Drawn>(&*event)) CHECK(inside(drawn->rect, fb));
    if (const auto* text = std::get_if<event::ServerClipboard>(&*event)) CHECK(text->text.size() <= kMaxCutText);
    if (reader.cursor()) {
      const Cursor& c = *reader.cursor();
      CHECK(c.width > 0 && c.height > 0 && c.width <= kMaxCursorSide && c.height <= kMaxCursorSide);
      CHECK(c.pixels.size() == std::size_t{c.width} * c.height * 4);
      // The hot spot must lie on a pixel of the cursor, so equality with the width or height is
      // already outside.
      CHECK(c.hot_x < c.width && c.hot_y < c.height);
      // Starts at 3 and steps by 4 to visit the last byte of each pixel, which must be 0 or 255,
      // with nothing between.
      for (std::size_t i = 3; i < c.pixels.size(); i += 4) CHECK(c.pixels[i] == 0 || c.pixels[i] == 255);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly 5 bytes is enough and gives a server that sends nothing.
  if (size < 5) return 0;
  // Bytes 0x07 0x80 make 1920, which leaves 128; 0x01 0x00 make 256, which leaves 0 and is raised
  // to 1.
  const auto width = static_cast<std::uint16_t>(std::max(1, (data[0] << 8 | data[1]) % 256));
  const auto height = static_cast<std::uint16_t>(std::max(1, (data[2] << 8 | data[3]) % 256));
  // A value of 1 splits every longer field across reads, while 0 selects 1 MiB per read.
  const std::size_t chunk = data[4] == 0 ? 1 << 20 : data[4];
  auto stream = std::make_shared<BytesStream>(data + 5, size - 5, chunk);
  boost::asio::io_context io;
  // Detaching loses no finding, because a failed CHECK aborts the process from inside the
  // coroutine.
  boost::asio::co_spawn(io, read_all(stream, width, height), boost::asio::detached);
  // Runs the coroutine to its end before returning, while the borrowed input is still valid.
  io.run();
  return 0;
}
