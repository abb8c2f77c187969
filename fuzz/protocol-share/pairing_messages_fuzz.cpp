// Feeds a peer's pairing message to the side that reads it. The first byte
// picks the reader:
//   0  SPAKE2 side A (the sharer) finishing with the rest
//   1  SPAKE2 side B (the viewer) finishing with the rest
//   2  Noise responder reading message 1
//   3  Noise initiator reading message 2, after writing message 1
// The secrets are fixed, so a seed can carry a message that fully succeeds.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "nivor/base/bytes.h"
#include "nivor/base/random.h"
#include "nivor/secure/pairing.h"
#include "noise.h"
#include "spake2.h"

namespace {

using nivor::Bytes;
using nivor::ByteView;

// Hands out the given bytes in order, then zeros.
class FixedRandom final : public nivor::RandomSource {
 public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = used_ < bytes_.size() ? bytes_[used_++] : 0;
  }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

const char* const kPassword = "482913570264";
const char* const kContext = "join-7f3a";
const char* const kEntropyA =
    "391c64979652bbe8538b3e7502cf529e8f9b2b16c96d7e0d39999837bfa798cc"
    "0e510e105094b5a77800844c427a491ddeef513e029419d92eeefbda32115166";
const char* const kEntropyB =
    "29c7581cab92cc2899762e01b24a207c893ec089bae0793877d420d3daa24a49"
    "194552499253eca8f81eccaced30b77b2edf19b27b0a62ecbf73ddeb4eca0c31";
const char* const kPsk = "39f6cc9c7905258eefb12281deb580f3daaf0803686f02ad0a83bfa08f8526b4";
const char* const kInitiatorEphemeral =
    "461d98c0bac5646a782dc8474d977a5806f434bf5fb20d825a8f802976c47aa6";

void finish_spake(nivor::secure::Spake2Side side, const char* entropy, ByteView message) {
  FixedRandom random(nivor::from_hex(entropy));
  auto state = nivor::secure::Spake2::start(side, nivor::as_bytes(kPassword),
                                            nivor::secure::kSharerIdentity,
                                            nivor::secure::kViewerIdentity, random);
  if (state) (void)state->finish(message);
}

void read_noise(bool as_initiator, ByteView message) {
  namespace noise = nivor::secure::noise;
  const Bytes prologue = nivor::secure::pairing_prologue(nivor::as_bytes(kContext));
  auto handshake = noise::Handshake::create(
      as_initiator ? noise::Role::initiator : noise::Role::responder, nivor::from_hex(kPsk),
      prologue);
  if (!handshake) return;
  if (as_initiator) {
    FixedRandom random(nivor::from_hex(kInitiatorEphemeral));
    std::array<std::uint8_t, 128> first{};
    if (!handshake->write_message({}, first, random)) return;
  }
  std::array<std::uint8_t, 128> payload{};
  if (handshake->read_message(message, payload)) (void)handshake->split();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView message(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: finish_spake(nivor::secure::Spake2Side::a, kEntropyA, message); break;
    case 1: finish_spake(nivor::secure::Spake2Side::b, kEntropyB, message); break;
    case 2: read_noise(false, message); break;
    case 3: read_noise(true, message); break;
  }
  return 0;
}
