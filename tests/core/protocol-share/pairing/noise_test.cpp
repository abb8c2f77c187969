/*
 * Runs both ends of the Noise handshake in memory and compares messages and split keys with
 * recorded vectors, then feeds it damaged or mismatched input. Two helpers drive each exchange:
 * one writes an empty-payload message, the other reads one and reports only the payload size or
 * the error. Order matters: the initiator writes, the responder reads and answers, the initiator
 * reads, and only then can the keys be split. The recorded ephemeral private keys are fed in
 * through a scripted random source, which makes the output repeatable. The first vector also
 * serves as the valid starting point for the damage and mismatch tests.
 */
#include "noise.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "nivor/secure/pairing.h"
#include "test_support.h"

namespace nivor::secure::noise {
namespace {

using secure::testing::CaseName;
using secure::testing::ScriptedRandom;

// Recorded with python-dissononce 0.34.3: NN with psk0, X25519, ChaChaPoly,
// BLAKE2s, empty payloads, its key generation fixed to the two ephemeral
// private keys below; the prologue is "nivor-share/1" followed by the context.
struct NoiseVector {
  const char* what;
  const char* psk;
  // Hex like the other values, but of any length: pairing_prologue gets the decoded bytes, and an
  // empty string stands for no context.
  const char* context;
  // Private keys of 32 bytes. They are all the randomness a side is given in the vector test.
  const char* initiator_ephemeral;
  const char* responder_ephemeral;
  // Each message is 48 bytes: the 32-byte ephemeral public key, then the 16-byte tag of the empty
  // payload.
  const char* message1;
  const char* message2;
  // The two split keys are named by direction, not by side, so one pair of values checks both
  // ends.
  const char* initiator_to_responder;
  const char* responder_to_initiator;
};

const NoiseVector kVectors[] = {
    {"join id context", "39f6cc9c7905258eefb12281deb580f3daaf0803686f02ad0a83bfa08f8526b4", "6a6f696e2d37663361",
     "461d98c0bac5646a782dc8474d977a5806f434bf5fb20d825a8f802976c47aa6",
     "42735f718b4754e2ba073ab70fb7affa1fea07fe0403e4f5ad697b34badaad7e",
     "10afcc859c0720685c4351026b65a89a7a68bf70e026a957604f4b6486c3c312"
     "9cae1877626e371f3a97ea41c9d8a455",
     "44880546287d5c5ed37f0f2cc9fd7e0bccc0a576920723c00ab1729483b0a20e"
     "4140d718d94e5013110361d3dd37243d",
     "e7e012bef47c216d2112223bb7c4270d3288f12d9cfb4c506cf6defb55631fb5",
     "251dd27c798c6ba00d954805a412637dcccb789096742d168b30efd09612e267"},
    // The prologue is "nivor-share/1" alone.
    {"empty context", "4db7620c7669c59d2ae03bed9b8bd340cd287a018d06cdd4362c10491fdac23e", "",
     "366aeccea3b2ca7f22304a308e5d35be4a2f4d49284b6bc46eab8497046e50f6",
     "5d2384cb6891c8352a2992313483b74379dc24cfc37ee7a08e4d985ed0de0a2e",
     "af219fb4048a8cd2fb5f4947d4407489a48d5960ccb26b21739bc9cb77516e6d"
     "17a782d797b4544cf2b51a9fe24e64af",
     "03d45c4c0026e1bea1e9234483fd0383032beb06123c0976392750dad42ac256"
     "e711ac382601081cad6183d27f2b783a",
     "035711ec8493bef8ed8c5ee4c550171fb04477aaeb21f8b64cc200f1531977ff",
     "4935becc5d8268acbb5a7d5a297cc2250b219d42887dd22637c780b8fd476b0c"},
};

// Keeps test names stable: gtest would otherwise print the row's pointers.
void PrintTo(const NoiseVector& v, std::ostream* out) { *out << v.what; }

// Writes the next handshake message with an empty payload. On failure it records a test failure
// and returns empty bytes, so the caller's comparison fails too instead of using a half-filled
// buffer.
Bytes write(Handshake& handshake, RandomSource& random) {
  std::array<std::uint8_t, 128> buffer{};
  auto size = handshake.write_message({}, buffer, random);
  // ASSERT_TRUE needs a function returning void, hence EXPECT_TRUE and the check on the next line.
  // The error is looked up only on failure because a successful result holds none.
  EXPECT_TRUE(size) << (size ? "" : noise_error_text(size.error()));
  return size ? Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size)) : Bytes{};
}

// The payload bytes are dropped and only their count is returned. Errors are passed on without a
// test failure, since several callers expect the read to fail.
NoiseResult<std::size_t> read(Handshake& handshake, ByteView message) {
  std::array<std::uint8_t, 128> payload{};
  return handshake.read_message(message, payload);
}

class NoiseVectorTest : public ::testing::TestWithParam<NoiseVector> {};

TEST_P(NoiseVectorTest, HandshakeEqualsTheReference) {
  const NoiseVector& v = GetParam();
  const Bytes psk = from_hex(v.psk);
  const Bytes prologue = pairing_prologue(from_hex(v.context));
  // Supplying the recorded private key as the random bytes makes the side derive the recorded
  // ephemeral public key, so its message can be compared byte for byte.
  ScriptedRandom initiator_random(from_hex(v.initiator_ephemeral));
  ScriptedRandom responder_random(from_hex(v.responder_ephemeral));
  auto initiator = Handshake::create(Role::initiator, psk, prologue);
  auto responder = Handshake::create(Role::responder, psk, prologue);
  ASSERT_TRUE(initiator && responder);

  const Bytes message1 = write(*initiator, initiator_random);
  EXPECT_EQ(to_hex(message1), v.message1);
  // The responder must read message 1 before it writes message 2, because its answer depends on
  // the initiator's ephemeral key and on the running hash.
  auto payload1 = read(*responder, message1);
  ASSERT_TRUE(payload1);
  EXPECT_EQ(*payload1, 0u);

  const Bytes message2 = write(*responder, responder_random);
  EXPECT_EQ(to_hex(message2), v.message2);
  auto payload2 = read(*initiator, message2);
  ASSERT_TRUE(payload2);
  EXPECT_EQ(*payload2, 0u);

  // Both ends must give the same pair in the same order. If one side swapped its sending and
  // receiving key, its comparison would fail here even though both messages matched.
  for (Handshake* side : {&*initiator, &*responder}) {
    auto keys = side->split();
    ASSERT_TRUE(keys);
    EXPECT_EQ(to_hex(keys->initiator_to_responder), v.initiator_to_responder);
    EXPECT_EQ(to_hex(keys->responder_to_initiator), v.responder_to_initiator);
  }
}

INSTANTIATE_TEST_SUITE_P(Dissononce, NoiseVectorTest, ::testing::ValuesIn(kVectors),
                         CaseName());

// Every byte of either message is covered: the ephemeral key through the
// handshake hash, the tag directly.
TEST(NoiseHandshakeTest, AnyDamagedByteFailsTheRead) {
  const NoiseVector& v = kVectors[0];
  const Bytes psk = from_hex(v.psk);
  const Bytes prologue = pairing_prologue(from_hex(v.context));
  const Bytes message1 = from_hex(v.message1);
  const Bytes message2 = from_hex(v.message2);

  // The bound is inclusive on purpose: for a 48-byte message, rounds 0 to 47 flip one bit in that
  // byte and round 48 cuts off the last byte.
  for (std::size_t i = 0; i <= message1.size(); ++i) {
    SCOPED_TRACE("message 1, byte " + std::to_string(i));
    Bytes damaged = message1;
    if (i < damaged.size()) {
      damaged[i] ^= 0x80;
    } else {
      damaged.pop_back();  // truncated
    }
    // A new responder for each round ties a failure to this one change, not to state left by an
    // earlier read.
    auto responder = Handshake::create(Role::responder, psk, prologue);
    ASSERT_TRUE(responder);
    EXPECT_FALSE(read(*responder, damaged));
    // A failed read must not leave a handshake that can still hand out keys.
    EXPECT_FALSE(responder->split());
  }

  for (std::size_t i = 0; i <= message2.size(); ++i) {
    SCOPED_TRACE("message 2, byte " + std::to_string(i));
    Bytes damaged = message2;
    if (i < damaged.size()) {
      // In round 31 this flips the top bit of the ephemeral key, which X25519 ignores. The shared
      // secret stays the same, so the read fails only because the raw key bytes are also mixed
      // into the handshake.
      damaged[i] ^= 0x80;
    } else {
      damaged.pop_back();
    }
    ScriptedRandom random(from_hex(v.initiator_ephemeral));
    auto initiator = Handshake::create(Role::initiator, psk, prologue);
    ASSERT_TRUE(initiator);
    // The initiator has to send message 1 with the recorded ephemeral key first. Otherwise even an
    // undamaged message 2 would fail to open and the loop would prove nothing.
    write(*initiator, random);
    EXPECT_FALSE(read(*initiator, damaged));
    EXPECT_FALSE(initiator->split());
  }
}

TEST(NoiseHandshakeTest, OtherPrologueOrPskFailsTheFirstRead) {
  const NoiseVector& v = kVectors[0];
  const Bytes message1 = from_hex(v.message1);
  Bytes other_psk = from_hex(v.psk);
  // One flipped bit in the last of the 32 key bytes must be enough to fail the tag.
  other_psk[31] ^= 1;

  // Creating a side with the wrong prologue or key succeeds, since there is nothing to compare
  // with yet. The difference shows only when the first tag is checked.
  auto wrong_prologue =
      Handshake::create(Role::responder, from_hex(v.psk), pairing_prologue(to_bytes("join-7f3b")));
  auto wrong_psk =
      Handshake::create(Role::responder, other_psk, pairing_prologue(from_hex(v.context)));
  ASSERT_TRUE(wrong_prologue && wrong_psk);
  auto read1 = read(*wrong_prologue, message1);
  auto read2 = read(*wrong_psk, message1);
  ASSERT_FALSE(read1);
  ASSERT_FALSE(read2);
  // Both mismatches give the same error, so the reader can't tell a wrong prologue from a wrong
  // key.
  EXPECT_EQ(read1.error(), NoiseError::decrypt_failed);
  EXPECT_EQ(read2.error(), NoiseError::decrypt_failed);
}

TEST(NoiseHandshakeTest, PayloadLargerThanTheBufferIsRefused) {
  const Bytes psk(32, 7);
  SeededRandom random(1);
  auto initiator = Handshake::create(Role::initiator, psk, {});
  auto responder = Handshake::create(Role::responder, psk, {});
  ASSERT_TRUE(initiator && responder);
  std::array<std::uint8_t, 256> message{};
  // The message takes 32 + 129 + 16 = 177 bytes, which fits the 256-byte buffer. The reader's
  // 128-byte payload buffer is then one byte short, so the refusal comes from the read and not
  // from the write.
  auto size = initiator->write_message(Bytes(129, 1), message, random);
  ASSERT_TRUE(size);
  std::array<std::uint8_t, 128> payload{};
  auto opened = responder->read_message(ByteView(message.data(), *size), payload);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), NoiseError::buffer_too_small);
}

// Public keys of small order: every X25519 result with them is zero.
const char* const kLowOrderKeys[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(NoiseX25519Test, LowOrderPublicKeyIsRefused) {
  DhKey mine{};
  // Which private key is used does not matter: X25519 clamps it to a multiple of 8, which sends
  // these points to zero.
  mine.fill(0x42);
  for (const char* hex : kLowOrderKeys) {
    SCOPED_TRACE(hex);
    DhKey theirs{};
    const Bytes bytes = from_hex(hex);
    std::copy(bytes.begin(), bytes.end(), theirs.begin());
    auto shared = x25519(mine, theirs);
    // The call must report an error instead of returning the all-zero secret, which anyone could
    // predict without a private key.
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), NoiseError::dh_failed);
  }
}

}  // namespace
}  // namespace nivor::secure::noise
