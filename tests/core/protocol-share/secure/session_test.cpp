/*
 * Seals packets on one side of a session pair and checks what the other side takes or refuses. A
 * packet is an 8-byte big-endian nonce in the clear, the encrypted plaintext and a 16-byte tag. A
 * sender draws its nonces from one counter shared by its kinds. The receiver wants rising nonces
 * per kind for reliable packets and records but uses a sliding window for datagrams, so the order
 * of seal and open calls decides each result.
 */
#include "nivor/secure/session.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nivor::secure {
namespace {

TransportKey key_of(std::uint8_t start) {
  TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

struct Pair {
  SecureSessionPtr viewer;  // initiator
  SecureSessionPtr sharer;  // responder
};

// Both sides get the same two keys in the same order; only the role differs, and it decides which
// key a side seals with and which it opens with.
Pair make_pair() {
  auto viewer = SecureSession::create(key_of(0), key_of(32), Role::initiator);
  auto sharer = SecureSession::create(key_of(0), key_of(32), Role::responder);
  EXPECT_TRUE(viewer && sharer);
  return {*viewer, *sharer};
}

// Reads the nonce from the first eight bytes, which are not encrypted, so the packet must hold at
// least that many.
std::uint64_t nonce_of(const Bytes& packet) { return get_be64(packet.data()); }

bool rejected(const auto& result) {
  return !result && result.error().kind() == SecureErrorKind::rejected;
}

TEST(SecureSession, MatchesTheNoiseChaChaPolyNonceLayout) {
  auto pair = make_pair();
  // Independently computed: ChaCha20-Poly1305 with key 00..1f, nonce
  // 00000000 || le64(0), empty associated data, plaintext 01 "hello".
  auto packet = pair.viewer->seal(1, as_bytes("hello"));
  ASSERT_TRUE(packet);
  EXPECT_EQ(to_hex(*packet), "000000000000000019d0275dc189f2b1924a9e386b8ea37b7cbc21f42b38");

  // Sealed by the responder with key 20..3f: record kind 4, counter 3, "abc",
  // nonce 0x0102 (checks the byte order of the nonce inside the cipher).
  auto record = pair.viewer->open_record(
      from_hex("00000000000001020cde3ac325af82675c1b7dc445f4774931418f0dd1a1177567869a28"));
  ASSERT_TRUE(record) << record.error().debug();
  EXPECT_EQ(record->kind, 4);
  EXPECT_EQ(record->counter, 3u);
  EXPECT_EQ(as_text(record->payload), "abc");
}

TEST(SecureSession, NoncesRiseAcrossCarriersAndAFailedSealLeavesAGap) {
  auto pair = make_pair();
  EXPECT_EQ(nonce_of(*pair.sharer->seal(1, {})), 0u);
  EXPECT_EQ(nonce_of(*pair.sharer->seal_record(3, 0, {})), 1u);
  EXPECT_EQ(nonce_of(*pair.sharer->seal(2, as_bytes("x"))), 2u);

  // 65518 bytes plus the kind byte make 65519, and the tag brings that to 65535, the Noise limit
  // for one message; the nonce in front gives 65543.
  Bytes largest(65'518, 0xab);
  auto sealed = pair.sharer->seal(2, largest);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 65'543u);
  EXPECT_EQ(nonce_of(*sealed), 3u);

  Bytes too_long(65'519, 0xab);
  auto refused = pair.sharer->seal(2, too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SecureErrorKind::crypto);
  // A record also carries an 8-byte counter, so its payload limit is 8 lower: 1 + 8 + 65511 is
  // 65520, one byte too many.
  EXPECT_FALSE(pair.sharer->seal_record(3, 0, Bytes(65'511)));
  // Nonces 4 and 5 went to the two refused seals and are not handed out again, so this packet
  // carries 6.
  EXPECT_EQ(nonce_of(*pair.sharer->seal(2, {})), 6u);

  auto opened = pair.viewer->open_datagram(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->payload, largest);
}

// Which packets the rising-nonce rule takes, per kind, in arrival order.
TEST(SecureSession, RisingNonceRulePerKind) {
  auto pair = make_pair();
  // A second sender with the same keys, so two kinds can share nonce values.
  auto other = *SecureSession::create(key_of(0), key_of(32), Role::responder);
  std::vector<Bytes> kind5, kind6;
  for (int i = 0; i < 8; ++i) kind5.push_back(*pair.sharer->seal(5, {}));
  for (int i = 0; i < 4; ++i) kind6.push_back(*other->seal(6, {}));

  struct Step {
    const Bytes& packet;
    bool accepted;
  };
  // For kind 5 the nonces 0, 2 and 7 rise and pass, gaps included; the repeated 7 and the late 3
  // do not. Kind 6 has its own slot, so its 3 passes although kind 5 already stands at 7.
  const Step steps[] = {
      {kind5[0], true}, {kind5[2], true}, {kind5[7], true}, {kind5[7], false},
      {kind5[3], false}, {kind6[3], true}, {kind6[2], false},
  };
  for (const auto& step : steps) {
    auto opened = pair.viewer->open_reliable(step.packet);
    EXPECT_EQ(opened.has_value(), step.accepted) << "nonce " << nonce_of(step.packet);
    if (!step.accepted) {
      EXPECT_TRUE(rejected(opened));
    }
  }
}

TEST(SecureSession, RecordsAndReliablePacketsOfOneKindShareTheSlot) {
  auto pair = make_pair();
  // Sealed first, so it has nonce 0 and the record has nonce 1. Opening the record moves the slot
  // of kind 1 past this packet, which is then refused although it is authentic.
  auto early_packet = *pair.sharer->seal(1, as_bytes("through the service"));
  auto record = *pair.sharer->seal_record(1, 0, {});
  ASSERT_TRUE(pair.viewer->open_record(record));
  EXPECT_TRUE(rejected(pair.viewer->open_reliable(early_packet)));
}

TEST(SecureSession, ShortRecordIsRefusedButStillMovesItsSlot) {
  auto pair = make_pair();
  auto lower = *pair.sharer->seal_record(7, 0, as_bytes("x"));
  // A record needs 9 bytes of plaintext, one for the kind and eight for the counter, so these
  // sizes are all too short. They still decrypt and move the slot of kind 7, which is why the
  // well-formed record with nonce 0 fails afterwards.
  for (std::size_t size = 1; size <= 8; ++size) {
    Bytes plaintext(size, 0);
    plaintext[0] = 7;
    EXPECT_TRUE(rejected(pair.viewer->open_record(*pair.sharer->seal_plaintext(plaintext)))) << size;
  }
  EXPECT_TRUE(rejected(pair.viewer->open_record(lower)));
}

TEST(SecureSession, RefusesPacketsWithoutRoomOrWithBadTags) {
  auto pair = make_pair();
  for (std::size_t size : {0, 7, 8, 23}) {
    Bytes packet(size, 0);
    EXPECT_TRUE(rejected(pair.viewer->open_reliable(packet))) << size;
    EXPECT_TRUE(rejected(pair.viewer->open_datagram(packet))) << size;
    EXPECT_TRUE(rejected(pair.viewer->decrypt(packet))) << size;
  }
  // Authentic but empty: no kind byte.
  auto empty = *pair.sharer->seal_plaintext({});
  EXPECT_EQ(empty.size(), 24u);
  EXPECT_TRUE(pair.viewer->decrypt(empty));
  EXPECT_TRUE(rejected(pair.viewer->open_reliable(empty)));
  EXPECT_TRUE(rejected(pair.viewer->open_datagram(*pair.sharer->seal_plaintext({}))));

  auto packet = *pair.sharer->seal(1, as_bytes("payload"));
  for (std::size_t i = 0; i < packet.size(); ++i) {
    Bytes forged = packet;
    forged[i] ^= 0x01;
    EXPECT_TRUE(rejected(pair.viewer->open_reliable(forged))) << "byte " << i;
  }
  // A packet sealed by this side's own key is not one the peer sent.
  EXPECT_TRUE(rejected(pair.sharer->open_reliable(packet)));
  // The forgeries must not have moved the slot. The flip in byte 0 claimed a huge nonce, and had
  // that been stored, this genuine packet would be refused.
  EXPECT_TRUE(pair.viewer->open_reliable(packet));
}

TEST(ReplayWindow, AcceptsEachNonceOnceWithinTheWindow) {
  ReplayWindow window;
  struct Step {
    std::uint64_t nonce;
    bool accepted;
    std::uint64_t next_after;
  };
  // The window spans the 4096 nonces below next_nonce. With next at 5001 the oldest one allowed is
  // 5001 - 4096 = 905, so 905 passes and 904 does not. After 9096 that edge moves up to 5001.
  const Step steps[] = {
      {0, true, 1},     {0, false, 1},       {5000, true, 5001}, {905, true, 5001},
      {904, false, 5001}, {905, false, 5001}, {4999, true, 5001}, {5000, false, 5001},
      {9096, true, 9097}, {5001, true, 9097}, {5000, false, 9097}, {9097, true, 9098},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(window.may_accept(step.nonce) && window.accept(step.nonce), step.accepted) << step.nonce;
    EXPECT_EQ(window.next_nonce(), step.next_after) << step.nonce;
  }
}

TEST(ReplayWindow, SmallJumpClearsOnlyTheBitsItPasses) {
  ReplayWindow window;
  for (std::uint64_t n = 0; n < 4096; ++n) ASSERT_TRUE(window.accept(n));
  ASSERT_TRUE(window.accept(4100));  // clears the positions of 4096..4099 (old 0..3)
  // The jump skipped these nonces, so they are still unused. They share positions with 0 to 3
  // modulo 4096, and a mark left from those would wrongly refuse them.
  for (std::uint64_t n = 4096; n < 4100; ++n) EXPECT_TRUE(window.may_accept(n)) << n;
  for (std::uint64_t n = 5; n < 4096; ++n) EXPECT_FALSE(window.may_accept(n)) << n;
  EXPECT_FALSE(window.may_accept(4));  // 4097 below: older than the window
}

TEST(SecureSession, ForgedDatagramDoesNotBlockTheGenuineOne) {
  auto pair = make_pair();
  std::vector<Bytes> packets;
  for (int i = 0; i <= 10; ++i) packets.push_back(*pair.sharer->seal(2, as_bytes("piece")));
  Bytes forged = packets[10];
  // Damages only the tag, so the nonce still reads 10. If the window marked it before the tag
  // check, the genuine packet below would look like a repeat.
  forged.back() ^= 0x80;
  EXPECT_TRUE(rejected(pair.viewer->open_datagram(forged)));
  auto genuine = pair.viewer->open_datagram(packets[10]);
  ASSERT_TRUE(genuine);
  EXPECT_EQ(genuine->kind, 2);
  EXPECT_EQ(as_text(genuine->payload), "piece");
  EXPECT_TRUE(rejected(pair.viewer->open_datagram(packets[10])));
  // A late datagram inside the window still opens, once.
  EXPECT_TRUE(pair.viewer->open_datagram(packets[3]));
  EXPECT_TRUE(rejected(pair.viewer->open_datagram(packets[3])));
}

TEST(SecureSession, EightThreadsSealingNeverRepeatANonce) {
  auto pair = make_pair();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Sized before the threads start, so each thread writes only to its own elements and needs no
  // lock.
  std::vector<std::vector<Bytes>> sealed(kThreads);
  std::vector<int> opened_ok(kThreads, 0);
  {
    // Leaving the inner scope destroys the vector and joins the threads, so the results are
    // complete before they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread seals its own kind in order and opens it at once, so
        // the receiving side's kind table is hit from all threads too.
        const Kind kind = static_cast<Kind>(t + 1);
        for (int i = 0; i < kPerThread; ++i) {
          auto packet = pair.sharer->seal(kind, as_bytes("data"));
          if (!packet) continue;
          // Two threads may finish their seals out of order on one kind only
          // if they shared it; they do not, so every open must succeed.
          if (pair.viewer->open_reliable(*packet)) ++opened_ok[t];
          sealed[t].push_back(std::move(*packet));
        }
      });
    }
  }
  std::set<std::uint64_t> nonces;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(opened_ok[t], kPerThread);
    for (const auto& packet : sealed[t]) nonces.insert(nonce_of(packet));
  }
  // 16000 distinct nonces with 15999 as the highest leave no room for a repeat or a gap.
  EXPECT_EQ(nonces.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(*nonces.rbegin(), std::uint64_t{kThreads * kPerThread - 1});
  EXPECT_EQ(pair.sharer->next_seal_nonce(), std::uint64_t{kThreads * kPerThread});
}

TEST(SecureError, TextsAndDebugForms) {
  struct Row {
    SecureError error;
    const char* text;
    const char* debug;
  };
  // The io error passes its inner text through unchanged in text(), while protocol and crypto put
  // a fixed phrase before the detail.
  const Row rows[] = {
      {SecureError::wrong_secret(), "the pairing secret does not match", "WrongSecret"},
      {SecureError::rejected(), "received data failed its security checks", "Rejected"},
      {SecureError::protocol("record is too large"), "the other side broke the protocol: record is too large",
       "Protocol(record is too large)"},
      {SecureError::io(IoError(IoErrorKind::unexpected_eof)), "unexpected end of file", "Io(unexpected end of file)"},
      {SecureError::crypto("the message is too long"), "encryption failed: the message is too long",
       "Crypto(the message is too long)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.text(), row.text);
    EXPECT_EQ(row.error.debug(), row.debug);
  }
}

}  // namespace
}  // namespace nivor::secure
