#pragma once

#include <cstddef>
#include <optional>

#include "nivor/base/bytes.h"
#include "nivor/secure/connection.h"
#include "nivor/secure/error.h"

namespace nivor::secure {

// Limits on the declared length of one message (the prefix not counted).
inline constexpr std::size_t kControlMessageLimit = 65'536;
inline constexpr std::size_t kInputMessageLimit = 65'536;
inline constexpr std::size_t kClipboardMessageLimit = 1'048'592;  // 1 MiB + 16
inline constexpr std::size_t kFileMessageLimit = 65'568;          // 64 KiB + 32
inline constexpr std::size_t kRefineMessageLimit = 1'048'576;     // 1 MiB

// Bytes a varint length prefix takes at most.
inline constexpr std::size_t kMaxPrefixBytes = 10;

// Looks at the start of `buffer` for one frame (varint length, then that many
// bytes) and gives its total length (prefix included) when all of it is
// there, nothing when more bytes are needed, or Protocol "invalid message
// length" / "message is too large". A length above `limit` is refused from
// the prefix alone. Never changes the buffer.
SecureResult<std::optional<std::size_t>> complete_message_size(ByteView buffer, std::size_t limit);

// Gives the varint of `message.size()` followed by `message`, in one vector of
// exactly that size.
Bytes length_delimited(ByteView message);

// Cuts frames out of the record payloads of one channel, whatever the split.
// The receive buffer holds at most one frame plus one record: a record is read
// only while the buffered bytes do not yet hold a whole frame. Owned by the
// one task that reads the channel; after a failure it is of no further use.
class FrameReader {
 public:
  FrameReader(SecureReader reader, std::size_t limit);

  // The next whole frame, prefix included. The view stays valid until the
  // next call or the reader's end.
  AsyncSecure<ByteView> next();

  // Bytes received and not yet handed out as frames.
  std::size_t buffered() const { return buffer_.size() - start_; }
  Kind kind() const { return reader_.kind(); }

 private:
  SecureReader reader_;
  std::size_t limit_;
  Bytes buffer_;           // frames are cut from buffer_[start_..]
  std::size_t start_ = 0;
};

// Sends one whole frame on `writer`. Takes the frame by value, so the caller
// need not keep it alive.
AsyncSecure<void> send_frame(SecureWriter& writer, Bytes frame);

}  // namespace nivor::secure
