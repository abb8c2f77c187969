/*
 * Builds and recognises fixed-size probe datagrams made of a kind byte, the magic and an 8-byte
 * big-endian nonce. echo_of answers a probe by changing only the kind byte, so nonce_of_echo
 * recovers the nonce given to probe.
 */
#include "nivor/protocol_rendezvous/relay_probe.h"

#include <algorithm>

namespace nivor::protocol_rendezvous::relay_probe {

static_assert(1 + kMagic.size() + 8 == kSize);

namespace {

bool has_shape(ByteView datagram, std::uint8_t kind) {
  // The size is tested first, which keeps the reads of the kind byte and magic within the
  // datagram.
  if (datagram.size() != kSize || datagram[0] != kind) return false;
  return std::equal(kMagic.begin(), kMagic.end(), datagram.begin() + 1,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

Bytes probe(std::uint64_t nonce) {
  Bytes out(kSize);
  out[0] = kProbeKind;
  std::copy(kMagic.begin(), kMagic.end(), out.begin() + 1);
  put_be64(out.data() + 1 + kMagic.size(), nonce);
  return out;
}

std::optional<std::uint64_t> nonce_of_echo(ByteView datagram) {
  if (!has_shape(datagram, kEchoKind)) return std::nullopt;
  return get_be64(datagram.data() + 1 + kMagic.size());
}

std::optional<Bytes> echo_of(ByteView datagram) {
  if (!has_shape(datagram, kProbeKind)) return std::nullopt;
  Bytes echo(datagram.begin(), datagram.end());
  echo[0] = kEchoKind;
  return echo;
}

}  // namespace nivor::protocol_rendezvous::relay_probe
