/*
 * Repeats a stream's partial writes or reads until the whole buffer is done; an error ends the
 * loop, and bytes moved before it stay moved.
 */
#include "nivor/channel/byte_stream.h"

namespace nivor::channel {

AsyncIo<void> write_all(ByteStream& stream, ByteView bytes) {
  while (!bytes.empty()) {
    auto written = co_await stream.write(bytes);
    if (!written) co_return std::unexpected(written.error());
    // Without this check, a stream that keeps taking nothing would spin the loop forever.
    if (*written == 0) co_return std::unexpected(IoError(IoErrorKind::write_zero));
    bytes = bytes.subspan(*written);
  }
  co_return IoResult<void>{};
}

AsyncIo<void> read_exact(ByteStream& stream, MutableByteView buffer) {
  while (!buffer.empty()) {
    auto got = co_await stream.read(buffer);
    if (!got) co_return std::unexpected(got.error());
    if (*got == 0) co_return std::unexpected(IoError(IoErrorKind::unexpected_eof));
    buffer = buffer.subspan(*got);
  }
  co_return IoResult<void>{};
}

}  // namespace nivor::channel
