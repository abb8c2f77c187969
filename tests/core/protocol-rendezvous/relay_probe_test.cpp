#include <gtest/gtest.h>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/relay_probe.h"

namespace nivor::protocol_rendezvous {
namespace {

// 03, "nivor-relay-probe", nonce 1 big-endian.
constexpr std::string_view kProbeOfOne =
    "036e69766f722d72656c61792d70726f62650000000000000001";

TEST(RelayProbe, ProbeEchoRoundTrip) {
  const Bytes p = relay_probe::probe(1);
  EXPECT_EQ(to_hex(p), kProbeOfOne);

  const auto echo = relay_probe::echo_of(p);
  ASSERT_TRUE(echo);
  Bytes expected = p;
  expected[0] = 4;
  EXPECT_EQ(*echo, expected);
  EXPECT_EQ(relay_probe::nonce_of_echo(*echo), 1u);

  // The whole nonce range survives, byte order included.
  const auto big = relay_probe::echo_of(relay_probe::probe(0x0102030405060708ULL));
  ASSERT_TRUE(big);
  EXPECT_EQ(relay_probe::nonce_of_echo(*big), 0x0102030405060708ULL);
  EXPECT_EQ(relay_probe::nonce_of_echo(*relay_probe::echo_of(relay_probe::probe(UINT64_MAX))),
            UINT64_MAX);
}

TEST(RelayProbe, RejectsEverythingButTheExactShape) {
  const Bytes probe = relay_probe::probe(1);
  const Bytes echo = *relay_probe::echo_of(probe);

  // Each kind is refused by the other function.
  EXPECT_FALSE(relay_probe::nonce_of_echo(probe));
  EXPECT_FALSE(relay_probe::echo_of(echo));

  // Length: one byte too many (a valid echo followed by junk), one too few, empty.
  Bytes longer = echo;
  longer.push_back(0);
  EXPECT_FALSE(relay_probe::nonce_of_echo(longer));
  Bytes longer_probe = probe;
  longer_probe.push_back(0);
  EXPECT_FALSE(relay_probe::echo_of(longer_probe));
  EXPECT_FALSE(relay_probe::nonce_of_echo(ByteView(echo).first(25)));
  EXPECT_FALSE(relay_probe::echo_of(ByteView(probe).first(25)));
  EXPECT_FALSE(relay_probe::nonce_of_echo({}));
  EXPECT_FALSE(relay_probe::nonce_of_echo(Bytes(30, 4)));

  // Other kinds.
  for (int kind : {0, 1, 2, 5, 0x83, 0xff}) {
    Bytes other = echo;
    other[0] = static_cast<std::uint8_t>(kind);
    EXPECT_FALSE(relay_probe::nonce_of_echo(other)) << kind;
    EXPECT_FALSE(relay_probe::echo_of(other)) << kind;
  }

  // One changed byte anywhere in the magic.
  for (std::size_t i = 1; i <= 17; ++i) {
    Bytes bad_echo = echo;
    bad_echo[i] ^= 0x20;
    EXPECT_FALSE(relay_probe::nonce_of_echo(bad_echo)) << i;
    Bytes bad_probe = probe;
    bad_probe[i] ^= 0x01;
    EXPECT_FALSE(relay_probe::echo_of(bad_probe)) << i;
  }
}

}  // namespace
}  // namespace nivor::protocol_rendezvous
