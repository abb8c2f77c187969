// First byte picks the message type; the rest is decoded as that message.
// Whatever decodes must re-encode to bytes that decode to the same message
// and encode to the same bytes again (a fixed point), with encoded_len exact
// and the length-delimited form agreeing. A -0 float is not written, so it
// comes back as +0: the first decode may differ from the second in that
// alone, and the fixed point is checked from the second on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/refine.h"
#include "nivor/protocol_share/side_messages.h"

namespace {

using namespace nivor;
using namespace nivor::protocol_share;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class M>
void round_trip(ByteView input) {
  auto first = M::decode(input);
  if (!first) return;
  const Bytes once = first->encode_to_vec();
  check(once.size() == first->encoded_len());
  auto second = M::decode(once);
  check(second.has_value());
  check(second->encode_to_vec() == once);

  const Bytes framed = first->encode_length_delimited_to_vec();
  auto unframed = M::decode_length_delimited(framed);
  check(unframed.has_value() && *unframed == *second);
  (void)first->debug_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      round_trip<ControlMessage>(input);
      if (auto m = ControlMessage::decode(input)) {
        if (auto* r = std::get_if<RefineRequest>(&m->body)) (void)areas_of(*r);
      }
      break;
    }
    case 1: {
      round_trip<InputMessage>(input);
      if (auto m = InputMessage::decode(input)) (void)input_accepted(m->body);
      break;
    }
    case 2: round_trip<RefineTile>(input); break;
    case 3: round_trip<ClipboardText>(input); break;
    case 4: round_trip<FileChunk>(input); break;
  }
  return 0;
}
