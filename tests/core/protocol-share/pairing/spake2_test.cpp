/*
 * Checks SPAKE2 on its own, without a channel: first against recorded messages and keys, then with
 * peer messages that must be refused. In both parts, each side is started with the same two
 * identities, and a side's finish call takes the other side's message and yields the key. The
 * vector test replaces the random source with recorded entropy so the output can be compared
 * exactly. The refusal test uses fresh randomness and builds what side A receives from the two
 * real messages of that run.
 */
#include "spake2.h"

#include <ostream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "test_support.h"

namespace nivor::secure {
namespace {

using testing::ScriptedRandom;

// Both sides pass both identities in this order. They are part of what the key is derived from, so
// changing either one would break the recorded keys.
constexpr std::string_view kIdA = "nivor-sharer";
constexpr std::string_view kIdB = "nivor-viewer";

// Recorded with python-spake2 0.8 (SPAKE2_A / SPAKE2_B, default Ed25519
// parameters, idA "nivor-sharer", idB "nivor-viewer"), its entropy function
// fixed to the 64 bytes below.
struct SpakeVector {
  const char* what;
  // Hex, because a password may be any bytes, including none. The two sides have separate
  // passwords so that a row can make them differ.
  const char* password_a;
  const char* password_b;
  const char* entropy_a;
  const char* entropy_b;
  // 33 bytes: the side letter, 0x41 for A or 0x42 for B, then the 32-byte element.
  const char* message_a;
  const char* message_b;
  // Stored per side, since the keys are equal only when the passwords are.
  const char* key_a;
  const char* key_b;
};

const SpakeVector kVectors[] = {
    {"twelve digits", "343832393133353730323634", "343832393133353730323634",
     "391c64979652bbe8538b3e7502cf529e8f9b2b16c96d7e0d39999837bfa798cc"
     "0e510e105094b5a77800844c427a491ddeef513e029419d92eeefbda32115166",
     "29c7581cab92cc2899762e01b24a207c893ec089bae0793877d420d3daa24a49"
     "194552499253eca8f81eccaced30b77b2edf19b27b0a62ecbf73ddeb4eca0c31",
     "41fd8c648e7dd666b8ddba4065ccce8f871a1b3184dcd5327d47d167cf283f0b35",
     "42c7f30f7d122823b1e1ed78de3b90705af4547d0aef7176259305d5014f5f92f4",
     "1e45f5fd99cd5512fbd1331d0a44726d272b7dbaacd67d24527720b7ccd1477a",
     "1e45f5fd99cd5512fbd1331d0a44726d272b7dbaacd67d24527720b7ccd1477a"},
    {"empty password", "", "",
     "35a2bf0d5cebb0de7992b57f20a9ad80c0cd2c750ea98e88b3af3f404aecf990"
     "cbd7b9a289346f6e9b9a6536426d9c87d36312d2419e538a9be36838b66f9287",
     "cc4c668ae7b169768ad7f520fe64883a34ffeda3d4aa1d7199b7ad8ddb4016e0"
     "d4b8af4598eb921e5d4eb116225efd79f18feda17e8042e68f18f77dc77e64f0",
     "410af6bc645ed8abc743788eee13849db3dd94ad9183ea376bcc0a0586e999a0d4",
     "425166f9b36cfddcf472a6b579b6055abb8f9a8234fe6b53b339395f62af1d74ca",
     "2feb6419db4b696106df9ad8986d5c5cdfad12e31af9440b83a950e084170180",
     "2feb6419db4b696106df9ad8986d5c5cdfad12e31af9440b83a950e084170180"},
    {"40 binary bytes", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627",
     "2bb2e7725c820052655e9e3911cbcde051f385da4750bfc260660857d37ea83d"
     "222ebf63e6cc81211b57b671694d8c1788c7ff87523ea61cfe449694c9ad8107",
     "5004bc09322150807cb93f5e0a73dc2d8f8545247bdfb772694b6fc04535a390"
     "0a936073dd2421e99352a8202db79846ebb7dd63e1b164c1f36075c47aafef96",
     "41c4917f83b69e273fc9b2851b165dd777b56033f1c72123e6542429feef69f8b9",
     "4217843390c3d6797d18fd8bb3a510e055a625a5b20d50105abb6b1a7c6551fff6",
     "86eca643823e57df696219a3a3a2f981faf534fbf3002a9621207bd985a57e1a",
     "86eca643823e57df696219a3a3a2f981faf534fbf3002a9621207bd985a57e1a"},
    // Both sides finish, with different keys.
    {"passwords one digit apart", "343832393133353730323634", "343832393133353730323635",
     "16d15e10dac59be6858877c9be3a6b216da6fd0b7287e77fb27fc4884acff577"
     "3067ea42ef3fe99e07b90fbe033430502d3323d265832a28316f7b6a9ba7d5e6",
     "4f92705dc42ea6e33d5fc84b3ad0d3c724a00ad70a251c2f044deb5da79b78ed"
     "2df9fd794c8693dfd326aa479da00f2f0dd9ea5da8c1ddb0cf7f74f8a0331d59",
     "41d8375b077c7437b49c0564220ef9685f48c6a24145e5f26771ed2ac57456b7ee",
     "42ca4f89af4614863e13c6f3b12c38745185f1f90e5bbd33511cdc555462963c9e",
     "32eee2f4f811f54ba03c69c183d8f766a1bec1751336663b6d1587d9074169f6",
     "a792011002cc56594bf26ce58a37af2af3549929b3d24101b668a528cb556dba"},
};

// Keeps test names stable: gtest would otherwise print the row's pointers.
void PrintTo(const SpakeVector& v, std::ostream* out) { *out << v.what; }

class Spake2VectorTest : public ::testing::TestWithParam<SpakeVector> {};

TEST_P(Spake2VectorTest, MessagesAndKeysEqualTheReference) {
  const SpakeVector& v = GetParam();
  ScriptedRandom random_a(from_hex(v.entropy_a));
  ScriptedRandom random_b(from_hex(v.entropy_b));
  auto a = Spake2::start(Spake2Side::a, from_hex(v.password_a), kIdA, kIdB, random_a);
  auto b = Spake2::start(Spake2Side::b, from_hex(v.password_b), kIdA, kIdB, random_b);
  // Both sides must have started before either can finish, because each finish needs the other's
  // message.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(to_hex(a->message()), v.message_a);
  EXPECT_EQ(to_hex(b->message()), v.message_b);

  auto key_a = a->finish(b->message());
  auto key_b = b->finish(a->message());
  // This holds for the row with differing passwords too. SPAKE2 reports no mismatch there; it
  // shows only in the unequal keys, so a caller must confirm the key by other means.
  ASSERT_TRUE(key_a && key_b);
  EXPECT_EQ(to_hex(*key_a), v.key_a);
  EXPECT_EQ(to_hex(*key_b), v.key_b);
}

INSTANTIATE_TEST_SUITE_P(PythonSpake2, Spake2VectorTest, ::testing::ValuesIn(kVectors),
                         testing::CaseName());

// The element must come without its own letter, which is why callers pass subspan(1) of a whole
// message. A 32-byte element gives the usual 33 bytes.
Bytes with_letter(std::uint8_t letter, ByteView element) {
  Bytes out{letter};
  out.insert(out.end(), element.begin(), element.end());
  return out;
}

// A point of order 8 and the point (0, -1) of order 2.
const Bytes kOrder8 = from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
// The coordinate y = -1 is 2^255 - 20 modulo the field prime, stored lowest byte first: 0xec at
// the start and 0x7f at the end.
const Bytes kOrder2 = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");

// Each case turns side A's own message and side B's genuine one into what
// side A receives.
struct RefusalCase {
  const char* what;
  // Both arguments are whole 33-byte messages, letter included. A plain function pointer is enough
  // because the lambdas below capture nothing.
  Bytes (*make)(ByteView own, ByteView genuine);
};

const RefusalCase kRefusals[] = {
    {"32 bytes", [](ByteView, ByteView g) { return Bytes(g.begin(), g.end() - 1); }},
    {"34 bytes",
     [](ByteView, ByteView g) {
       // The genuine message is kept whole and one byte is added, so the length is the only thing
       // wrong.
       Bytes m(g.begin(), g.end());
       m.push_back(0);
       return m;
     }},
    {"our own side letter", [](ByteView, ByteView g) { return with_letter(0x41, g.subspan(1)); }},
    {"unknown side letter", [](ByteView, ByteView g) { return with_letter(0x53, g.subspan(1)); }},
    {"our own element sent back", [](ByteView own, ByteView) { return with_letter(0x42, own.subspan(1)); }},
    {"outside the prime-order subgroup (order 2L)",
     [](ByteView, ByteView g) {
       Bytes mixed(32);
       // Skips the letter, as libsodium takes the bare 32-byte point. Adding a point of order 2 to
       // a genuine element gives a point that is still on the curve and not of small order, so
       // only a check for the prime-order subgroup can refuse it.
       EXPECT_EQ(crypto_core_ed25519_add(mixed.data(), g.data() + 1, kOrder2.data()), 0);
       return with_letter(0x42, mixed);
     }},
    {"small order (8)", [](ByteView, ByteView) { return with_letter(0x42, kOrder8); }},
    {"identity",
     [](ByteView, ByteView) {
       Bytes identity(32);
       // The identity is the point (0, 1), and its encoding is y stored lowest byte first, so a
       // single 1 in byte 0 is enough.
       identity[0] = 1;
       return with_letter(0x42, identity);
     }},
    {"not on the curve (y = 2)",
     [](ByteView, ByteView) {
       Bytes y2(32);
       // Well-formed in length and letter, but no x on the curve belongs to this y, so the refusal
       // has to come from decoding the point.
       y2[0] = 2;
       return with_letter(0x42, y2);
     }},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class Spake2RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Spake2RefusalTest, PeerMessageIsInvalid) {
  const Bytes password = to_bytes("482913570264");
  // Fresh randomness is fine here, as no output is compared with recorded bytes; the refusal must
  // hold for whatever elements are drawn.
  auto a = Spake2::start(Spake2Side::a, password, kIdA, kIdB, system_random());
  auto b = Spake2::start(Spake2Side::b, password, kIdA, kIdB, system_random());
  ASSERT_TRUE(a && b);
  // Side B exists only to supply a genuine message and never finishes. Both sides use the same
  // password, so the change made here is the only reason for A to refuse.
  const Bytes received = GetParam().make(a->message(), b->message());

  auto key = a->finish(received);
  ASSERT_FALSE(key);
  // All these cases share one error, whether the length, the letter or the point is wrong.
  EXPECT_EQ(key.error(), Spake2Error::invalid_message);
}

INSTANTIATE_TEST_SUITE_P(Cases, Spake2RefusalTest, ::testing::ValuesIn(kRefusals),
                         testing::CaseName());

}  // namespace
}  // namespace nivor::secure
