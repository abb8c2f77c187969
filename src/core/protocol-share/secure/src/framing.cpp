#include "nivor/secure/framing.h"

#include <cstring>

namespace nivor::secure {

namespace {

const char* const kInvalidLength = "invalid message length";
const char* const kTooLarge = "message is too large";

struct Prefix {
  std::uint64_t length = 0;
  std::size_t size = 0;  // bytes the prefix took; 0 when it is not complete
};

// Decodes the varint at the start of `buffer`. Gives size 0 when the bytes
// there do not (yet) make a valid 64-bit varint.
Prefix read_prefix(ByteView buffer) {
  Prefix prefix;
  const std::size_t n = std::min(buffer.size(), kMaxPrefixBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = buffer[i];
    if (i == kMaxPrefixBytes - 1 && byte > 1) return {};  // more than 64 bits
    prefix.length |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      prefix.size = i + 1;
      return prefix;
    }
  }
  return {};
}

}  // namespace

SecureResult<std::optional<std::size_t>> complete_message_size(ByteView buffer, std::size_t limit) {
  const Prefix prefix = read_prefix(buffer);
  if (prefix.size == 0) {
    if (buffer.size() >= kMaxPrefixBytes) return fail(SecureError::protocol(kInvalidLength));
    return std::optional<std::size_t>();
  }
  if (prefix.length > limit) return fail(SecureError::protocol(kTooLarge));
  // The total counts the bytes the prefix really took, so a longer than
  // needed prefix still cuts at the right place.
  const std::size_t total = static_cast<std::size_t>(prefix.length) + prefix.size;
  if (buffer.size() < total) return std::optional<std::size_t>();
  return std::optional<std::size_t>(total);
}

Bytes length_delimited(ByteView message) {
  std::uint8_t prefix[kMaxPrefixBytes];
  std::size_t prefix_size = 0;
  std::uint64_t length = message.size();
  while (length >= 0x80) {
    prefix[prefix_size++] = static_cast<std::uint8_t>(length | 0x80);
    length >>= 7;
  }
  prefix[prefix_size++] = static_cast<std::uint8_t>(length);
  Bytes frame(prefix_size + message.size());
  std::memcpy(frame.data(), prefix, prefix_size);
  if (!message.empty()) std::memcpy(frame.data() + prefix_size, message.data(), message.size());
  return frame;
}

FrameReader::FrameReader(SecureReader reader, std::size_t limit) : reader_(std::move(reader)), limit_(limit) {}

AsyncSecure<ByteView> FrameReader::next() {
  for (;;) {
    const ByteView pending = ByteView(buffer_).subspan(start_);
    auto size = complete_message_size(pending, limit_);
    if (!size) co_return fail(size.error());
    if (*size) {
      start_ += **size;
      co_return pending.first(**size);
    }
    // Drop the frames already handed out before taking more bytes: a move of
    // less than one record, never a shift per received byte.
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    auto payload = co_await reader_.recv();
    if (!payload) co_return fail(payload.error());
    if (buffer_.empty()) {
      buffer_ = std::move(*payload);
    } else {
      // Once the prefix is in, make room for the whole frame at once.
      const Prefix prefix = read_prefix(buffer_);
      if (prefix.size != 0) buffer_.reserve(prefix.size + static_cast<std::size_t>(prefix.length));
      buffer_.insert(buffer_.end(), payload->begin(), payload->end());
    }
  }
}

AsyncSecure<void> send_frame(SecureWriter& writer, Bytes frame) { co_return co_await writer.send(frame); }

}  // namespace nivor::secure
