// The viewer's reassembler as a peer can drive it: arbitrary datagrams, ticks
// and idle notices at arbitrary times. Checks what must hold whatever arrives:
// frames come out in strictly increasing order, at most 128 partial frames
// and 64 MiB of payload are held, asks are well ordered. Inputs whose first
// byte has bit 7 set instead cut their rest into pieces, feed them back in a
// scrambled order with repeats, and check that exactly that frame comes out.
//
// Session input: byte 0 (bit 0: resends on), then records of
//   op (low 2 bits: 0 push, 1 poll, 2 sender_idle, 3 key frame wanted),
//   milliseconds to advance, then for push a 2-byte length and the datagram,
//   for sender_idle a 4-byte frame id.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../fuzz_check.h"
#include "nivor/protocol_share/pieces.h"

namespace {

using nivor::Bytes;
using nivor::ByteView;
using namespace nivor::protocol_share;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
  ByteView take(std::size_t n) {
    if (n > size_) n = size_;
    ByteView out(data_, n);
    data_ += n;
    size_ -= n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void check_requests(const Requests& requests) {
  bool first = true;
  std::uint32_t previous = 0;
  for (const Resend& resend : requests.resends) {
    CHECK(first || resend.frame_id > previous);
    first = false;
    previous = resend.frame_id;
    for (std::size_t i = 1; i < resend.pieces.size(); ++i) CHECK(resend.pieces[i] > resend.pieces[i - 1]);
  }
}

void run_session(std::uint8_t mode, Reader in) {
  Reassembler reassembler((mode & 1) != 0);
  Reassembler::Instant now{};
  bool released_any = false;
  std::uint32_t last_released = 0;
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    now += std::chrono::milliseconds(in.byte());
    switch (op & 3) {
      case 0: {
        const ByteView datagram = in.take(in.u16() % 4096);
        for (const EncodedFrame& frame : reassembler.push(datagram, now)) {
          CHECK(!released_any || frame.frame_id > last_released);
          released_any = true;
          last_released = frame.frame_id;
          CHECK(reassembler.last_released() >= frame.frame_id);
        }
        break;
      }
      case 1:
        check_requests(reassembler.poll(now));
        break;
      case 2:
        reassembler.sender_idle(in.u32());
        break;
      default:
        reassembler.set_keyframe_needed();
        break;
    }
    CHECK(reassembler.partial_count() <= kMaxPartialFrames);
    CHECK(reassembler.buffered_bytes() <= kMaxPartialBytes);
  }
}

void round_trip(Reader in) {
  const std::size_t max_size = 14 + in.byte();
  const std::uint8_t flags = in.byte();
  const std::uint32_t frame_id = in.u32();
  std::uint32_t shuffle = in.u32() | 1;
  const ByteView rest = in.take(1 << 20);
  const EncodedFrame frame{Bytes(rest.begin(), rest.end()), frame_id, 99, (flags & 1) != 0};

  auto datagrams = split_frame(frame, max_size);
  const std::size_t payload = max_size - kPieceHeaderSize;
  const std::size_t needed = (rest.size() + payload - 1) / payload;
  if (!datagrams) {
    CHECK(needed > kMaxPiecesPerFrame);
    return;
  }
  const std::size_t count = datagrams->size();
  CHECK(count == (needed == 0 ? 1 : needed));

  // A frame that is not a key frame needs one released before it.
  Reassembler reassembler((flags & 2) != 0);
  const bool reachable = frame.keyframe || frame_id > 0;
  if (!frame.keyframe && frame_id > 0) {
    CHECK(reassembler.push(split_frame({{}, frame_id - 1, 0, true}, 14)->at(0), {}).size() == 1);
  }

  // Every piece in a scrambled order, every third one twice.
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  for (std::size_t i = count; i > 1; --i) {
    shuffle ^= shuffle << 13;
    shuffle ^= shuffle >> 17;
    shuffle ^= shuffle << 5;
    std::swap(order[i - 1], order[shuffle % i]);
  }
  std::vector<EncodedFrame> out;
  for (std::size_t n = 0; n < count; ++n) {
    const int times = n % 3 == 0 ? 2 : 1;
    for (int t = 0; t < times; ++t) {
      for (EncodedFrame& f : reassembler.push((*datagrams)[order[n]], {})) out.push_back(std::move(f));
    }
  }
  if (count > kMaxPiecesAccepted || !reachable) {
    CHECK(out.empty());
    return;
  }
  CHECK(out.size() == 1);
  CHECK(out[0] == frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Reader in(data + 1, size - 1);
  if ((data[0] & 0x80) != 0) {
    round_trip(in);
  } else {
    run_session(data[0], in);
  }
  return 0;
}
