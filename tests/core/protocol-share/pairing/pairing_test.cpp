/*
 * Runs the whole pairing over an in-memory link: a SPAKE2 message each way, then a Noise message
 * each way keyed with the SPAKE2 result, ending in a session on both sides. The viewer speaks
 * first, so its channel operations are send, receive, send, receive, and the sharer's are the
 * reverse. One helper runs both sides on a single io_context and closes the link when either
 * fails, which releases a peer still waiting. The tests cover matching and differing secrets,
 * recorded bytes, hand-made peers that misbehave and channel errors at each step. Counting the
 * messages a side sent shows how far it got before stopping.
 */
#include "nivor/secure/pairing.h"

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "memory_channel.h"
#include "noise.h"
#include "test_support.h"
#include "spake2.h"

namespace nivor::secure {
namespace {

using testing::MemoryChannel;
using testing::MemoryLink;
using testing::ScriptedRandom;

using PairingResult = SecureResult<SecureSessionPtr>;

// A safety net only: every case finishes at once unless pairing hangs.
constexpr auto kHangLimit = std::chrono::seconds(10);

// Runs two tasks on one io_context to the end. When one side fails, the link
// is closed, as the rendezvous service's pipe fails once the peer is gone.
template <class A, class B>
std::pair<std::optional<A>, std::optional<B>> run_both(boost::asio::io_context& io, MemoryLink& link,
                                                        boost::asio::awaitable<A> first,
                                                        boost::asio::awaitable<B> second) {
  // These stay empty if a side never completes, which is how a hang is told apart from a pairing
  // that finished with an error. The handlers below write to them by reference while run_for is
  // running.
  std::optional<A> a;
  std::optional<B> b;
  boost::asio::co_spawn(io, std::move(first), [&](std::exception_ptr e, A value) {
    if (e) ADD_FAILURE() << "first side threw";
    // Without this the other side could wait in a receive until the time limit. Closing either end
    // closes both queues, so it does not matter which end is used.
    if (!value) link.viewer.close();
    a = std::move(value);
  });
  boost::asio::co_spawn(io, std::move(second), [&](std::exception_ptr e, B value) {
    if (e) ADD_FAILURE() << "second side threw";
    if (!value) link.sharer.close();
    b = std::move(value);
  });
  // Returns as soon as both tasks are done and no work is left. The full ten seconds pass only
  // when something is stuck.
  io.run_for(kHangLimit);
  EXPECT_TRUE(a && b) << "a pairing side did not finish";
  return {std::move(a), std::move(b)};
}

std::vector<std::size_t> sizes(const std::vector<Bytes>& messages) {
  std::vector<std::size_t> out;
  for (const Bytes& m : messages) out.push_back(m.size());
  return out;
}

// Packets sealed by one side open on the other, both ways.
void expect_sessions_match(SecureSession& viewer, SecureSession& sharer) {
  // Both packets are sealed before either is opened, so neither direction depends on traffic in
  // the other.
  auto from_viewer = viewer.seal(kControlKind, to_bytes("from the viewer"));
  auto from_sharer = sharer.seal(kControlKind, to_bytes("from the sharer"));
  ASSERT_TRUE(from_viewer && from_sharer);
  auto at_sharer = sharer.open_reliable(*from_viewer);
  auto at_viewer = viewer.open_reliable(*from_sharer);
  ASSERT_TRUE(at_sharer && at_viewer);
  EXPECT_EQ(as_text(at_sharer->payload), "from the viewer");
  EXPECT_EQ(as_text(at_viewer->payload), "from the sharer");
  // A side cannot open its own packets: each direction has its own key.
  EXPECT_FALSE(viewer.decrypt(*from_viewer));
}

TEST(PairingTest, SamePasswordAndContextGiveMatchingSessions) {
  boost::asio::io_context io;
  MemoryLink link(io);
  auto [viewer, sharer] =
      run_both(io, link, pair_as_viewer(link.viewer, to_bytes("482913570264"), to_bytes("join-1")),
               pair_as_sharer(link.sharer, to_bytes("482913570264"), to_bytes("join-1")));
  ASSERT_TRUE(viewer && sharer);
  ASSERT_TRUE(*viewer) << viewer->error().debug();
  ASSERT_TRUE(*sharer) << sharer->error().debug();

  // 33 bytes are the side letter and a 32-byte SPAKE2 element; 48 bytes are a 32-byte ephemeral
  // key and a 16-byte tag.
  EXPECT_EQ(sizes(link.viewer.sent()), (std::vector<std::size_t>{33, 48}));
  EXPECT_EQ(sizes(link.sharer.sent()), (std::vector<std::size_t>{33, 48}));
  // The viewer is SPAKE2 side B and the sharer side A, and the first byte of each message says so.
  // The viewer is also the Noise initiator.
  EXPECT_EQ(link.viewer.sent()[0][0], 0x42);
  EXPECT_EQ(link.sharer.sent()[0][0], 0x41);
  EXPECT_EQ((**viewer)->role(), Role::initiator);
  EXPECT_EQ((**sharer)->role(), Role::responder);
  // Pairing itself must not use up a session nonce. This has to be checked before
  // expect_sessions_match, which seals the first packets.
  EXPECT_EQ((**viewer)->next_seal_nonce(), 0u);
  // Three dereferences: the optional from run_both, the result inside it, and the session pointer.
  expect_sessions_match(***viewer, ***sharer);
}

// The whole exchange with fixed randomness, against python-spake2 0.8 for the
// first two messages and python-dissononce 0.34.3 (keyed with the SPAKE2 key)
// for the rest; the sealed packets come from the split keys with nonce 0.
TEST(PairingTest, ExchangeEqualsTheReference) {
  // 96 bytes, used in order: 64 for the SPAKE2 secret, then 32 for the Noise ephemeral private
  // key.
  ScriptedRandom viewer_random(from_hex(
      "3ce5b0ec49313a2ef0d87e8c691881a97f80cc9fe51328ad267e3be223f15760"
      "e4dc8584c56cbc0b7b32a79fd0cb373ca041e7b879f8e146f1988f1ab5f27e98"
      "2b24288a4451a4c3f4de7f90b624c1f7ade0673601ec2e8a4df0d96da20c0bfb"));
  ScriptedRandom sharer_random(from_hex(
      "e2def48806508ece37fded6026f81f3bb2b3da5b440630d571dd7452ba679486"
      "7445e069d0d292f5d82fa562e516f8cba1bbdd0ab6a1fbc8d38a10f98971c329"
      "0a4722f29979dfbb54c232a5d47761febe7c6ca2bb1fa50ed03d707465a9067e"));
  boost::asio::io_context io;
  MemoryLink link(io);
  auto [viewer, sharer] = run_both(
      io, link,
      pair_as_viewer(link.viewer, to_bytes("482913570264"), to_bytes("join-0001"), viewer_random),
      pair_as_sharer(link.sharer, to_bytes("482913570264"), to_bytes("join-0001"), sharer_random));
  ASSERT_TRUE(viewer && sharer && *viewer && *sharer);
  // Nothing left over proves that pairing drew exactly the 96 scripted bytes. An extra or missing
  // draw would shift the values that follow.
  EXPECT_EQ(viewer_random.left(), 0u);
  EXPECT_EQ(sharer_random.left(), 0u);

  ASSERT_EQ(link.viewer.sent().size(), 2u);
  ASSERT_EQ(link.sharer.sent().size(), 2u);
  // The messages are compared in protocol order, so the first mismatch shows which stage went
  // wrong: SPAKE2 in entry 0, Noise in entry 1.
  EXPECT_EQ(to_hex(link.viewer.sent()[0]),
            "42178c21511beef05d263790077853a60df77a1e15001ebe32fd4cb2fcf15e4210");
  EXPECT_EQ(to_hex(link.sharer.sent()[0]),
            "4127d149d7821dccbcd07347764c51aa6a6c349054df97e606cdacaeb52cfb28d6");
  EXPECT_EQ(to_hex(link.viewer.sent()[1]),
            "85f382f55a75097329b91ce0d5fa4a45ab3b3060a802625bce2af80a2dab3d4d"
            "782499ae680618ed5f2d777e9b3dab88");
  EXPECT_EQ(to_hex(link.sharer.sent()[1]),
            "7c7bd68ab233e2adca60523442ca0dbc12585b19e72ba0958296292b23ab930c"
            "9e440aabacd8525ee9f3fde8ccc9e012");

  // "\x01hello": kind 1, payload "hello".
  auto viewer_packet = (**viewer)->seal(kControlKind, to_bytes("hello"));
  auto sharer_packet = (**sharer)->seal(kControlKind, to_bytes("hello"));
  ASSERT_TRUE(viewer_packet && sharer_packet);
  // 30 bytes in all: 8 for the nonce, 6 for the encrypted kind and payload, and 16 for the tag.
  // The two packets differ after the nonce because each direction has its own key.
  EXPECT_EQ(to_hex(*viewer_packet), "000000000000000058752bd65879d7b814798fd943de17448156db87cc7b");
  EXPECT_EQ(to_hex(*sharer_packet), "000000000000000047569d0f80801248f3aa846f14a142e34b700332a8d1");
}

// Only the viewer's inputs vary; the sharer keeps the same password and context in each case.
struct MismatchCase {
  const char* what;
  const char* viewer_password;
  const char* viewer_context;
};

void PrintTo(const MismatchCase& c, std::ostream* out) { *out << c.what; }

class PairingMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

// The sharer finds the mismatch on reading Noise message 1 and stops; the
// viewer learns of it only when its channel fails.
TEST_P(PairingMismatchTest, SharerSeesWrongSecretAndSendsNoFourthMessage) {
  boost::asio::io_context io;
  MemoryLink link(io);
  auto [viewer, sharer] = run_both(
      io, link,
      pair_as_viewer(link.viewer, to_bytes(GetParam().viewer_password),
                     to_bytes(GetParam().viewer_context)),
      pair_as_sharer(link.sharer, to_bytes("482913570264"), to_bytes("join-1")));
  ASSERT_TRUE(viewer && sharer);
  ASSERT_FALSE(*sharer);
  EXPECT_EQ(sharer->error(), SecureError::wrong_secret());
  EXPECT_EQ(sharer->error().text(), "the pairing secret does not match");
  // SPAKE2 does not notice a wrong password: both sides finish it, with different keys. So the
  // viewer still sends both its messages, and the sharer sends its SPAKE2 message and nothing
  // more.
  EXPECT_EQ(link.sharer.sent().size(), 1u);
  EXPECT_EQ(link.viewer.sent().size(), 2u);

  ASSERT_FALSE(*viewer);
  // The viewer is not told that the secret was wrong. It sees the link closing while it waits for
  // message 4, so its error is of the io kind.
  EXPECT_EQ(viewer->error().kind(), SecureErrorKind::io);
}

// A different password changes the SPAKE2 key, while a different context changes only the Noise
// prologue. Both must end in the same error. The empty values check that they take the same path
// and are not refused early with another error.
const MismatchCase kMismatches[] = {
    {"wrong password", "482913570265", "join-1"},
    {"empty password", "", "join-1"},
    {"other context", "482913570264", "join-2"},
    {"empty context", "482913570264", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PairingMismatchTest, ::testing::ValuesIn(kMismatches),
                         testing::CaseName());

// --- Hand-made peers -------------------------------------------------------

constexpr std::string_view kPassword = "482913570264";
constexpr std::string_view kContext = "join-1";

// Turns a genuine message into a malformed one: the letter is replaced, then the length is cut or
// padded with zeros. With size 32 the element loses its last byte, with 34 it gains a zero, and
// with 33 only the letter can differ.
Bytes spake_with_letter(std::uint8_t letter, const Spake2Message& real, std::size_t size) {
  Bytes out(real.begin(), real.end());
  out[0] = letter;
  out.resize(size, 0);
  return out;
}

// The peer side of the SPAKE2 exchange, done for real so that the Noise
// messages that follow can be forged with the right key.
struct PeerSpake {
  Spake2 state;
  static PeerSpake start(Spake2Side side) {
    // The identities go in the same order for either side, sharer first; only the side argument
    // changes. Swapping them for one side would give the two ends different keys.
    auto s = Spake2::start(side, as_bytes(kPassword), kSharerIdentity, kViewerIdentity,
                           system_random());
    EXPECT_TRUE(s);
    return PeerSpake{std::move(*s)};
  }
};

// The handshake state both sides hold before the first Noise message.
noise::SymmetricState initiator_state(const Spake2Key& key) {
  // The order is part of the protocol: name, then prologue, then the SPAKE2 key as the pre-shared
  // key. Each step changes the running hash, so any other order would make the forged tags fail.
  auto state = noise::SymmetricState::create(noise::protocol_name);
  EXPECT_TRUE(state);
  EXPECT_TRUE(state->mix_hash(pairing_prologue(as_bytes(kContext))));
  EXPECT_TRUE(state->mix_key_and_hash(key));
  return std::move(*state);
}

// A Noise message carrying `ephemeral`, authenticated as an honest side
// holding the same key would; with `low_order_ee` the ee step mixes in what
// X25519 with a low-order key gives (32 zero bytes, whatever the private key).
Bytes forge_ephemeral_message(noise::SymmetricState& state, const Bytes& ephemeral,
                              bool low_order_ee) {
  // With a pre-shared key, Noise mixes the ephemeral key into the chaining key as well as the
  // hash. Both steps must come before the tag is made, exactly as the reader does them.
  EXPECT_TRUE(state.mix_hash(ephemeral));
  EXPECT_TRUE(state.mix_key(ephemeral));
  if (low_order_ee) {
    // Makes the tag match what a reader would compute if it accepted the all-zero secret. A
    // refusal then comes from the check on the key, not from a bad tag.
    EXPECT_TRUE(state.mix_key(Bytes(32, 0)));
  }
  std::array<std::uint8_t, 16> tag{};
  // The payload is empty, so the output is the 16-byte tag alone and the message comes to 48
  // bytes.
  auto size = state.encrypt_and_hash({}, tag);
  EXPECT_TRUE(size && *size == 16);
  Bytes out = ephemeral;
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

const Bytes kLowOrderKey =
    from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

// The message is taken by value so that the coroutine owns it while suspended. The channel is held
// by reference and must outlive the returned awaitable.
boost::asio::awaitable<channel::IoResult<void>> send_on(PairingChannel& channel, Bytes message) {
  auto sending = channel.send(std::move(message));
  co_return co_await std::move(sending);
}

boost::asio::awaitable<channel::IoResult<Bytes>> recv_on(PairingChannel& channel) {
  auto receiving = channel.recv();
  co_return co_await std::move(receiving);
}

// A sharer whose Noise answer carries a low-order ephemeral key.
boost::asio::awaitable<channel::IoResult<void>> low_order_sharer(PairingChannel& channel) {
  PeerSpake spake = PeerSpake::start(Spake2Side::a);
  // The viewer speaks first, so the sharer's side must receive before it sends.
  auto m1 = co_await recv_on(channel);
  if (!m1) co_return std::unexpected(m1.error());
  Bytes m2(spake.state.message().begin(), spake.state.message().end());
  auto sent = co_await send_on(channel, std::move(m2));
  if (!sent) co_return sent;
  auto key = spake.state.finish(*m1);
  EXPECT_TRUE(key);

  auto m3 = co_await recv_on(channel);
  if (!m3) co_return std::unexpected(m3.error());
  noise::SymmetricState state = initiator_state(*key);
  // The first 32 bytes of the viewer's message are its ephemeral key; the remaining 16 are the
  // tag.
  const Bytes re(m3->begin(), m3->begin() + 32);
  EXPECT_TRUE(state.mix_hash(re));
  EXPECT_TRUE(state.mix_key(re));
  std::array<std::uint8_t, 16> payload{};
  // The payload is empty, but the call is still needed: it checks the tag and mixes it into the
  // hash that the forged answer depends on.
  EXPECT_TRUE(state.decrypt_and_hash(ByteView(*m3).subspan(32), payload));
  // The answer is where the ee step takes place, so the zero secret is mixed in here.
  Bytes m4 = forge_ephemeral_message(state, kLowOrderKey, true);
  co_return co_await send_on(channel, std::move(m4));
}

// A viewer whose Noise message carries a low-order ephemeral key.
boost::asio::awaitable<channel::IoResult<void>> low_order_viewer(PairingChannel& channel) {
  PeerSpake spake = PeerSpake::start(Spake2Side::b);
  Bytes m1(spake.state.message().begin(), spake.state.message().end());
  auto sent = co_await send_on(channel, std::move(m1));
  if (!sent) co_return sent;
  auto m2 = co_await recv_on(channel);
  if (!m2) co_return std::unexpected(m2.error());
  auto key = spake.state.finish(*m2);
  EXPECT_TRUE(key);
  noise::SymmetricState state = initiator_state(*key);
  // The first Noise message involves no key exchange yet, so its tag is valid whatever the
  // ephemeral key is. The sharer can object only to the key itself, when it comes to use it for
  // its answer.
  Bytes m3 = forge_ephemeral_message(state, kLowOrderKey, false);
  sent = co_await send_on(channel, std::move(m3));
  if (!sent) co_return sent;
  // Waits for a fourth message that must never come.
  auto m4 = co_await recv_on(channel);
  // A failed receive is the expected outcome: run_both closes the link once the sharer gives up,
  // and that ends the wait.
  if (m4) ADD_FAILURE() << "the sharer answered a low-order key";
  co_return channel::IoResult<void>{};
}

TEST(PairingTest, LowOrderEphemeralKeyIsWrongSecret) {
  {
    SCOPED_TRACE("viewer meets a low-order sharer key");
    boost::asio::io_context io;
    MemoryLink link(io);
    auto [viewer, peer] =
        run_both(io, link, pair_as_viewer(link.viewer, to_bytes(kPassword), to_bytes(kContext)),
                 low_order_sharer(link.sharer));
    // The peer has to succeed as well. That shows the forged message was built and sent, so the
    // viewer failed on its content and not on a broken exchange.
    ASSERT_TRUE(viewer && peer && *peer);
    ASSERT_FALSE(*viewer);
    EXPECT_EQ(viewer->error(), SecureError::wrong_secret());
  }
  {
    SCOPED_TRACE("sharer meets a low-order viewer key");
    boost::asio::io_context io;
    MemoryLink link(io);
    auto [peer, sharer] = run_both(io, link, low_order_viewer(link.viewer),
                                   pair_as_sharer(link.sharer, to_bytes(kPassword), to_bytes(kContext)));
    ASSERT_TRUE(sharer && peer);
    ASSERT_FALSE(*sharer);
    EXPECT_EQ(sharer->error(), SecureError::wrong_secret());
    // The one message is the sharer's SPAKE2 reply; no Noise answer was sent for the low-order
    // key.
    EXPECT_EQ(link.sharer.sent().size(), 1u);
  }
}

// A peer that sends one fixed SPAKE2 message, then waits.
boost::asio::awaitable<channel::IoResult<void>> bad_spake_peer(PairingChannel& channel,
                                                                 Bytes message, bool speaks_first) {
  // A peer playing the sharer first takes the viewer's SPAKE2 message, keeping the usual turn
  // order. A peer playing the viewer starts at once.
  if (!speaks_first) {
    auto first = co_await recv_on(channel);
    if (!first) co_return std::unexpected(first.error());
  }
  auto sent = co_await send_on(channel, std::move(message));
  if (!sent) co_return sent;
  auto next = co_await recv_on(channel);
  // The sharer still sends its own SPAKE2 message when it gets a bad one, so a viewer-like peer
  // must get past that one before expecting silence. For a sharer-like peer the first receive must
  // already fail.
  if (next && speaks_first) next = co_await recv_on(channel);
  if (next) ADD_FAILURE() << "pairing went on after a bad SPAKE2 message";
  co_return channel::IoResult<void>{};
}

struct BadSpakeCase {
  const char* what;
  std::size_t size;
  // When true, the message carries the letter of the side that receives it, as if its own message
  // had been reflected. When false, the letter is right and only the length is wrong.
  bool receivers_own_letter;
};

// Each row breaks one thing only: the length, with the right letter, or the letter, with the right
// length of 33.
const BadSpakeCase kBadSpake[] = {
    {"32 bytes", 32, false},
    {"34 bytes", 34, false},
    {"the receiver's own letter", 33, true},
};

void PrintTo(const BadSpakeCase& c, std::ostream* out) { *out << c.what; }

class PairingBadSpakeTest : public ::testing::TestWithParam<BadSpakeCase> {};

TEST_P(PairingBadSpakeTest, IsProtocolErrorOnEitherSide) {
  const BadSpakeCase& c = GetParam();
  // Real SPAKE2 messages are the starting point, so the element is valid and the changed length or
  // letter is the only reason for refusal.
  const PeerSpake sharer_like = PeerSpake::start(Spake2Side::a);
  const PeerSpake viewer_like = PeerSpake::start(Spake2Side::b);
  const SecureError expected = SecureError::protocol("invalid SPAKE2 message");
  {
    SCOPED_TRACE("viewer receives it");
    boost::asio::io_context io;
    MemoryLink link(io);
    // The viewer expects 0x41 from the sharer; 0x42 is its own letter. The sharer's half of the
    // test below swaps the two.
    Bytes message = spake_with_letter(c.receivers_own_letter ? 0x42 : 0x41, sharer_like.state.message(), c.size);
    auto [viewer, peer] =
        run_both(io, link, pair_as_viewer(link.viewer, to_bytes(kPassword), to_bytes(kContext)),
                 bad_spake_peer(link.sharer, std::move(message), false));
    ASSERT_TRUE(viewer && peer);
    ASSERT_FALSE(*viewer);
    EXPECT_EQ(viewer->error(), expected);
    // Only the opening SPAKE2 message went out. The viewer must stop before using a key to write
    // its Noise message.
    EXPECT_EQ(link.viewer.sent().size(), 1u);
  }
  {
    SCOPED_TRACE("sharer receives it");
    boost::asio::io_context io;
    MemoryLink link(io);
    Bytes message = spake_with_letter(c.receivers_own_letter ? 0x41 : 0x42, viewer_like.state.message(), c.size);
    auto [peer, sharer] =
        run_both(io, link, bad_spake_peer(link.viewer, std::move(message), true),
                 pair_as_sharer(link.sharer, to_bytes(kPassword), to_bytes(kContext)));
    ASSERT_TRUE(sharer && peer);
    ASSERT_FALSE(*sharer);
    EXPECT_EQ(sharer->error(), expected);
    EXPECT_EQ(sharer->error().text(), "the other side broke the protocol: invalid SPAKE2 message");
    // The sharer's SPAKE2 message is sent even though the one it received was bad, but no Noise
    // message follows.
    EXPECT_EQ(link.sharer.sent().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairingBadSpakeTest, ::testing::ValuesIn(kBadSpake),
                         testing::CaseName());

// Each of a side's four channel operations failing in turn: the pairing ends
// with Io carrying exactly that error, and sends nothing after it.
TEST(PairingTest, ChannelFailureAtAnyStepIsIo) {
  // The kind and text differ from the "link closed" errors the channel makes itself, so the test
  // can tell the injected failure from one caused by closing the link.
  const IoError injected(IoErrorKind::timed_out, "peer pipe timed out");
  for (bool viewer_fails : {true, false}) {
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(std::string(viewer_fails ? "viewer" : "sharer") + " fails at operation " +
                   std::to_string(step));
      boost::asio::io_context io;
      MemoryLink link(io);
      MemoryChannel& failing = viewer_fails ? link.viewer : link.sharer;
      failing.fail_operation(step, injected);
      auto [viewer, sharer] =
          run_both(io, link, pair_as_viewer(link.viewer, to_bytes(kPassword), to_bytes(kContext)),
                   pair_as_sharer(link.sharer, to_bytes(kPassword), to_bytes(kContext)));
      ASSERT_TRUE(viewer && sharer);
      // Only the failing side's result is checked, because the other side may well succeed. If the
      // viewer fails at step 3, its last receive, the sharer has already sent its final message
      // and finished.
      const PairingResult& result = viewer_fails ? *viewer : *sharer;
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), SecureError::io(injected));
      EXPECT_EQ(result.error().text(), "peer pipe timed out");
      // Operations alternate send/recv or recv/send; the sends done are those
      // before the failing step.
      const std::size_t sends_before = viewer_fails ? (step + 1) / 2 : step / 2;
      // For the viewer, steps 0 to 3 give 0, 1, 1, 2 sends; for the sharer, 0, 0, 1, 1. A send
      // that is made to fail is not counted, because the channel returns the error before
      // recording the message.
      EXPECT_EQ(failing.sent().size(), sends_before);
    }
  }
}

}  // namespace
}  // namespace nivor::secure
