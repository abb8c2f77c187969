/*
 * Checks how a frame is cut into datagrams and how a Reassembler turns datagrams back into frames,
 * with time passed in by hand. The first part runs split_frame against size limits and fixed
 * header bytes. The second part pushes hand-built pieces into a Reassembler and polls it at chosen
 * milliseconds to see which resends or key frames it asks for. A Reassembler keeps its state
 * between calls, so the order and times of push and poll within a test are part of what is
 * checked: an added or moved poll can change what later polls return.
 */
#include "nivor/protocol_share/pieces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nivor::protocol_share {
namespace {

using std::chrono::milliseconds;
constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

// Nothing is checked here, so a test can build headers that split_frame would not, such as index 3
// of 3 pieces or a count of 0. The key flag goes into the lowest bit of the flags byte.
Bytes piece(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key, Bytes payload = {},
            std::uint32_t capture_ms = 0) {
  Bytes datagram(kPieceHeaderSize);
  write_piece_header({frame, index, count, static_cast<std::uint8_t>(key ? 1 : 0), capture_ms}, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  return datagram;
}

std::vector<std::uint32_t> ids(const std::vector<EncodedFrame>& frames) {
  std::vector<std::uint32_t> out;
  for (const auto& f : frames) out.push_back(f.frame_id);
  return out;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  // i * 7 alone repeats every 256 bytes. The i / 251 term breaks that period, so data joined with
  // a shift of 256 bytes no longer looks equal.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return data;
}

// --- split_frame -----------------------------------------------------------

struct SplitCase {
  const char* name;
  std::size_t data_size;
  // Limit for the whole datagram, header included: 113 leaves 100 bytes for data after the 13-byte
  // header.
  std::size_t max_size;
  std::optional<std::size_t> pieces;  // nothing: split_frame refuses
};

class SplitFrameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFrameTest, CutsWithinTheLimits) {
  const SplitCase& c = GetParam();
  EncodedFrame frame{pattern(c.data_size, 3), 77, 1234, true};
  auto datagrams = split_frame(frame, c.max_size);
  ASSERT_EQ(datagrams.has_value(), c.pieces.has_value());
  if (!datagrams) return;
  ASSERT_EQ(datagrams->size(), *c.pieces);
  Bytes joined;
  for (std::size_t i = 0; i < datagrams->size(); ++i) {
    const Bytes& d = (*datagrams)[i];
    ASSERT_LE(d.size(), c.max_size);
    // Each datagram is allocated at exactly its own size, so a sender that holds many of them for
    // resends carries no spare capacity.
    ASSERT_EQ(d.capacity(), d.size());
    auto header = read_piece_header(d);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame_id, 77u);
    EXPECT_EQ(header->piece_index, i);
    EXPECT_EQ(header->piece_count, *c.pieces);
    EXPECT_EQ(header->flags, 1);
    EXPECT_EQ(header->capture_ms, 1234u);
    if (i + 1 < datagrams->size()) {
      EXPECT_EQ(d.size(), c.max_size);  // only the last may be short
    }
    joined.insert(joined.end(), d.begin() + kPieceHeaderSize, d.end());
  }
  EXPECT_EQ(joined, frame.data);
}

// With 13 header bytes, a limit of 14 leaves one data byte per piece, so 5 bytes make 5 pieces. A
// limit of 113 cuts 250 bytes into 100, 100 and 50. The piece count is a 16-bit field, so 65535
// one-byte pieces still fit and 65536 are refused. An empty frame still makes one piece, or the
// viewer would never learn of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFrameTest,
    ::testing::Values(SplitCase{"limit_13_gives_nothing", 5, 13, std::nullopt},
                      SplitCase{"limit_below_header_gives_nothing", 5, 2, std::nullopt},
                      SplitCase{"limit_14_one_byte_each", 5, 14, 5},
                      SplitCase{"empty_frame_one_empty_piece", 0, 100, 1},
                      SplitCase{"last_piece_shorter", 250, 113, 3},
                      SplitCase{"exactly_65535_pieces", 65535, 14, 65535},
                      SplitCase{"one_byte_more_gives_nothing", 65536, 14, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitFrame, WritesTheHeaderBigEndian) {
  auto key = split_frame({{0xEE}, 0x01020304, 0x0A0B0C0D, true}, 1200);
  ASSERT_TRUE(key);
  // Read as fields: 01020304 frame id, 0000 index, 0001 count, 01 flags, 0a0b0c0d capture time,
  // then the payload byte ee.
  EXPECT_EQ(to_hex(key->at(0)), "0102030400000001010a0b0c0dee");
  auto delta = split_frame({{}, 1, 2, false}, 1200);
  ASSERT_TRUE(delta);
  EXPECT_EQ(to_hex(delta->at(0)), "00000001000000010000000002");
}

// --- Reassembler -----------------------------------------------------------

class ReassemblerTest : public ::testing::Test {
 protected:
  static Reassembler::Instant at(int ms) { return kBase + milliseconds(ms); }

  // Pushes a one-piece frame at `ms`.
  static std::vector<EncodedFrame> whole(Reassembler& r, std::uint32_t id, bool key, int ms = 0) {
    return r.push(piece(id, 0, 1, key, {static_cast<std::uint8_t>(id)}), at(ms));
  }

  // A reassembler that has released key frame `key_id`, so next is key_id + 1.
  static Reassembler started(bool resend_on, std::uint32_t key_id, int ms = 0) {
    Reassembler r(resend_on);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot be
    // used in a function that returns a Reassembler.
    EXPECT_EQ(ids(whole(r, key_id, true, ms)), std::vector<std::uint32_t>{key_id});
    return r;
  }

  // At 0 ms the tests are already an hour past the clock's zero, so none of their times equals a
  // default-made Instant.
  static constexpr Reassembler::Instant kBase = Reassembler::Instant{} + std::chrono::hours(1);
};

TEST_F(ReassemblerTest, PutsASplitFrameBackTogetherInAnyOrder) {
  EncodedFrame frame{pattern(10000, 9), 0, 555, true};
  auto datagrams = split_frame(frame, 1200);
  ASSERT_TRUE(datagrams);
  // At 1187 data bytes per piece the frame makes 9 pieces. Each direction starts with a fresh
  // Reassembler, because frame 0 would count as already released in one that had put it out
  // before.
  for (bool reversed : {false, true}) {
    Reassembler r(true);
    std::vector<EncodedFrame> out;
    for (std::size_t i = 0; i < datagrams->size(); ++i) {
      const Bytes& d = (*datagrams)[reversed ? datagrams->size() - 1 - i : i];
      auto released = r.push(d, at(0));
      out.insert(out.end(), released.begin(), released.end());
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], frame);
    EXPECT_EQ(r.buffered_bytes(), 0u);
  }
}

TEST_F(ReassemblerTest, ANewReassemblerWaitsForAKeyFrame) {
  Reassembler r(true);
  EXPECT_TRUE(whole(r, 0, false).empty());
  // The key frame request carries the id of the last released frame, or 0 when there is none yet.
  // It is repeated after 250 ms, so the poll at 249 stays quiet.
  EXPECT_EQ(r.poll(at(0)).keyframe, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(r.poll(at(249)).empty());
  EXPECT_EQ(r.poll(at(250)).keyframe, std::optional<std::uint32_t>(0));
  // A complete key frame needs nothing before it, so frame 3 comes out although frames 1 and 2
  // were never seen, and the request ends.
  EXPECT_EQ(ids(whole(r, 3, true, 260)), std::vector<std::uint32_t>{3});
  EXPECT_FALSE(r.keyframe_needed());
  EXPECT_TRUE(r.poll(at(260)).empty());
}

TEST_F(ReassemblerTest, AnEmptyKeyFrameIsReleasedAtOnce) {
  Reassembler r(false);
  auto released = r.push(piece(0, 0, 1, true), at(0));
  ASSERT_EQ(released.size(), 1u);
  EXPECT_TRUE(released[0].data.empty());
  EXPECT_TRUE(released[0].keyframe);
  EXPECT_EQ(r.next(), 1u);
}

struct DropCase {
  const char* name;
  Bytes datagram;
  bool kept;  // a partial frame was made
};

// After key frame 4: frames below 5 are spent.
TEST_F(ReassemblerTest, DropsDatagramsItCannotUse) {
  // A count of 8192 is the highest that is accepted. The kept case uses its last valid index,
  // 8191, so both limits are met at once.
  const DropCase cases[] = {
      {"twelve bytes", Bytes(12, 0), false},
      {"8192 pieces", piece(9, 8191, 8192, false), true},
      {"8193 pieces", piece(9, 0, 8193, false), false},
      {"index equal to count", piece(9, 3, 3, false), false},
      {"zero pieces", piece(9, 0, 0, false), false},
      {"already released", piece(4, 0, 2, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler r = started(true, 4);
    EXPECT_TRUE(r.push(c.datagram, at(1)).empty());
    EXPECT_EQ(r.partial_count(), c.kept ? 1u : 0u);
    // A refused datagram must not raise newest either: if a bad header for frame 9 did, frames 5
    // to 8 would look missing and be asked for.
    EXPECT_EQ(r.newest(), c.kept ? std::optional<std::uint32_t>(9) : std::optional<std::uint32_t>(4));
  }
}

TEST_F(ReassemblerTest, APieceCountThatDisagreesIsDroppedButRaisesNewest) {
  Reassembler r = started(true, 4);
  r.push(piece(5, 0, 2, false, {1}), at(1));
  r.push(piece(5, 1, 3, false, {2}), at(1));  // disagrees with the first piece
  EXPECT_EQ(r.partial_count(), 1u);
  // The right piece 1 completes the frame, which shows that the one with count 3 was neither
  // stored in its place nor allowed to change the count.
  EXPECT_EQ(ids(r.push(piece(5, 1, 2, false, {3}), at(1))), std::vector<std::uint32_t>{5});
}

TEST_F(ReassemblerTest, ARepeatedPieceIsStoredOnceAndKeepsItsTime) {
  Reassembler r = started(true, 0);
  r.push(piece(1, 0, 2, false, {'A'}), at(0));
  r.push(piece(1, 0, 2, false, {'B'}), at(20));
  EXPECT_TRUE(r.poll(at(29)).resends.empty());  // the newest frame's grace runs from 0, not 20
  // The newest frame gets 30 ms from its first piece before its gaps are asked for, as the rest
  // may still be on the way. Had the repeat at 20 restarted that time, this ask would come at 50.
  EXPECT_EQ(r.poll(at(30)).resends, (std::vector<Resend>{{1, {1}}}));
  auto released = r.push(piece(1, 1, 2, false, {'C'}), at(31));
  ASSERT_EQ(released.size(), 1u);
  // The first copy of a piece wins: B arrived for the same index as A and was ignored.
  EXPECT_EQ(as_text(released[0].data), "AC");
  EXPECT_EQ(r.recovered(), 1u);
}

TEST_F(ReassemblerTest, With128PartialFramesANewOneEvictsTheLowest) {
  Reassembler r = started(true, 0);
  for (std::uint32_t id = 1; id <= 128; ++id) r.push(piece(id, 0, 2, false, {1}), at(1));
  EXPECT_EQ(r.partial_count(), 128u);
  r.push(piece(129, 0, 2, false, {1}), at(1));
  EXPECT_EQ(r.partial_count(), 128u);
  // Frame 1 lost its first piece: its second does not complete it.
  EXPECT_TRUE(r.push(piece(1, 1, 2, false, {2}), at(1)).empty());
  // Frame 1 was started anew by its second piece, so the first piece now completes it. It can
  // still be released because nothing after key frame 0 has come out.
  EXPECT_EQ(ids(r.push(piece(1, 0, 2, false, {1}), at(1))), std::vector<std::uint32_t>{1});
}

TEST_F(ReassemblerTest, KeyFrameThatLostPiecesIsRepairedWhileAKeyFrameIsNeeded) {
  Reassembler r(true);
  // The first key frame lost pieces 1 and 3 of 4; a later frame started.
  r.push(piece(0, 0, 4, true, {1}), at(0));
  r.push(piece(0, 2, 4, true, {3}), at(0));
  r.push(piece(1, 0, 1, false, {9}), at(0));
  Requests first = r.poll(at(0));
  // Frame 0 is no longer the newest once frame 1 has begun, so its gaps are asked for at once,
  // without the grace.
  EXPECT_EQ(first.resends, (std::vector<Resend>{{0, {1, 3}}}));
  EXPECT_TRUE(first.keyframe);  // a fresh key frame is still asked for
  EXPECT_TRUE(r.poll(at(79)).resends.empty());
  EXPECT_EQ(r.poll(at(80)).resends, (std::vector<Resend>{{0, {1, 3}}}));
  EXPECT_TRUE(r.poll(at(160)).resends.empty());  // two asks were all
  r.push(piece(0, 1, 4, true, {2}), at(170));
  // Frame 1 arrived complete at 0 but had to wait for the key frame before it. The repair releases
  // both in one push.
  EXPECT_EQ(ids(r.push(piece(0, 3, 4, true, {4}), at(170))), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_FALSE(r.keyframe_needed());
}

TEST_F(ReassemblerTest, AsksForAMissingFrameTwiceThenGivesUp) {
  Reassembler r = started(true, 4);
  EXPECT_EQ(ids(whole(r, 5, false)), std::vector<std::uint32_t>{5});
  EXPECT_TRUE(whole(r, 7, false).empty());
  EXPECT_TRUE(whole(r, 8, false).empty());

  const std::vector<Resend> ask_6 = {{6, {}}};
  // Frame 6 is known only from the gap between 5 and 7, so its piece count is unknown and the
  // empty list asks for the whole frame. The asks are 80 ms apart.
  EXPECT_EQ(r.poll(at(0)).resends, ask_6);
  EXPECT_TRUE(r.poll(at(79)).empty());
  EXPECT_EQ(r.poll(at(80)).resends, ask_6);
  EXPECT_TRUE(r.poll(at(160)).empty());  // two asks were all
  EXPECT_TRUE(r.poll(at(299)).empty());
  // A missing frame is given up 300 ms after the gap was first polled. From then on a key frame is
  // the only way forward, so the loss no longer counts as open.
  Requests last = r.poll(at(300));
  EXPECT_TRUE(last.resends.empty());
  EXPECT_EQ(last.keyframe, std::optional<std::uint32_t>(5));
  EXPECT_TRUE(r.keyframe_needed());
  EXPECT_EQ(r.asked(), 2u);
  EXPECT_EQ(r.gave_up(), 1u);
  EXPECT_EQ(r.loss_count(), 0u);
}

TEST_F(ReassemblerTest, AsksOnlyForTheMissingPiecesOfAnIncompleteFrame) {
  Reassembler r = started(true, 0);
  r.push(piece(1, 0, 4, false, {1}), at(0));
  r.push(piece(1, 2, 4, false, {1}), at(0));
  whole(r, 2, false);
  EXPECT_EQ(r.poll(at(0)).resends, (std::vector<Resend>{{1, {1, 3}}}));
  r.push(piece(1, 1, 4, false, {1}), at(5));
  EXPECT_EQ(ids(r.push(piece(1, 3, 4, false, {1}), at(5))), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r.recovered(), 1u);
}

TEST_F(ReassemblerTest, ACompleteKeyFrameJumpsOverIncompleteFrames) {
  Reassembler r = started(true, 9);
  for (std::uint32_t id = 10; id <= 19; ++id) r.push(piece(id, 0, 2, false, {1}), at(0));
  r.poll(at(0));
  EXPECT_GT(r.loss_count(), 0u);
  // Frames 10 to 19 cannot come out any more once 20 has, so their partial data and their open
  // losses go with them, and a much later poll asks for nothing.
  EXPECT_EQ(ids(whole(r, 20, true, 1)), std::vector<std::uint32_t>{20});
  EXPECT_EQ(r.partial_count(), 0u);
  EXPECT_EQ(r.loss_count(), 0u);
  EXPECT_EQ(r.next(), 21u);
  EXPECT_TRUE(r.poll(at(500)).empty());
}

TEST_F(ReassemblerTest, GivesUpWhenTheNewestIsMoreThan63Ahead) {
  // The next frame is 36. With 99 as the newest the distance is 63 and resends are still tried;
  // with 100 it is 64 and the Reassembler gives up at the first poll.
  for (std::uint32_t newest : {99u, 100u}) {
    SCOPED_TRACE(newest);
    Reassembler r = started(true, 35);
    r.push(piece(newest, 0, 2, false, {1}), at(0));
    Requests asks = r.poll(at(0));
    if (newest == 100) {
      EXPECT_EQ(r.gave_up(), 1u);
      EXPECT_TRUE(asks.resends.empty());
      EXPECT_EQ(asks.keyframe, std::optional<std::uint32_t>(35));
    } else {
      EXPECT_EQ(r.gave_up(), 0u);
      ASSERT_EQ(asks.resends.size(), 63u);  // 36 to 98 whole; 99 is still within its grace
      EXPECT_EQ(asks.resends.front(), (Resend{36, {}}));
      EXPECT_EQ(asks.resends.back(), (Resend{98, {}}));
    }
  }
}

TEST_F(ReassemblerTest, WithoutResendsAGapWaitsForAKeyFrame) {
  Reassembler gap = started(false, 0);
  EXPECT_TRUE(whole(gap, 2, false).empty());
  // With resends off nothing can fill the gap, so the need for a key frame is set by the push
  // itself, before any poll.
  EXPECT_TRUE(gap.keyframe_needed());
  EXPECT_EQ(gap.poll(at(0)).keyframe, std::optional<std::uint32_t>(0));

  Reassembler stall = started(false, 0);
  stall.push(piece(1, 0, 2, false, {1}), at(0));
  // Here no later frame shows a gap. The unfinished frame is the newest, so it is only taken as
  // lost after 100 ms without completion.
  EXPECT_TRUE(stall.poll(at(99)).empty());
  EXPECT_FALSE(stall.keyframe_needed());
  EXPECT_EQ(stall.poll(at(100)).keyframe, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(stall.keyframe_needed());
}

TEST_F(ReassemblerTest, SenderIdle) {
  for (bool resend_on : {false, true}) {
    SCOPED_TRACE(resend_on ? "resends on" : "resends off");
    Reassembler below = started(resend_on, 4);
    below.sender_idle(3);
    EXPECT_EQ(below.newest(), std::optional<std::uint32_t>(4));
    EXPECT_FALSE(below.keyframe_needed());
    EXPECT_TRUE(below.poll(at(1)).empty());

    Reassembler tail = started(resend_on, 4);
    // The sender says that 7 was its last frame. Frames 5 to 7 are then known to be missing though
    // no piece of them arrived, and they are asked for without a grace.
    tail.sender_idle(7);
    if (resend_on) {
      EXPECT_EQ(tail.poll(at(1)).resends, (std::vector<Resend>{{5, {}}, {6, {}}, {7, {}}}));
    } else {
      EXPECT_TRUE(tail.keyframe_needed());
    }
  }
}

// The last id: `next` stays there, and a repeat of that frame must not come
// out a second time, nor be asked for.
TEST_F(ReassemblerTest, TheLastFrameIdIsReleasedOnce) {
  Reassembler r = started(true, kLastId - 1);
  EXPECT_EQ(ids(whole(r, kLastId, false)), std::vector<std::uint32_t>{kLastId});
  EXPECT_EQ(r.next(), kLastId);
  EXPECT_TRUE(whole(r, kLastId, false).empty());
  // The key frame variant matters because a key frame may jump ahead of next, and next still
  // equals this id.
  EXPECT_TRUE(whole(r, kLastId, true).empty());
  EXPECT_EQ(r.partial_count(), 0u);
  r.sender_idle(kLastId);
  EXPECT_TRUE(r.poll(at(1000)).empty());
  EXPECT_EQ(r.last_released(), kLastId);
}

// Partial frames hold at most kMaxPartialBytes of payload: new frames push
// out the lowest, and a frame that alone would pass the cap goes itself.
TEST_F(ReassemblerTest, PayloadMemoryStaysUnderTheCap) {
  const Bytes big(60000, 0x5A);  // 8192 pieces of this would be 480 MiB
  Reassembler r = started(true, 9);
  for (std::uint32_t id = 10; id < 20; ++id) {
    r.push(piece(id, 0, 8192, false, big), at(0));
    ASSERT_LE(r.buffered_bytes(), kMaxPartialBytes);
  }
  // None of the ten frames was completed, so fewer than ten left means that some were pushed out,
  // while more than zero means that room was made without clearing everything.
  EXPECT_LT(r.partial_count(), 10u);
  EXPECT_GT(r.partial_count(), 0u);

  Reassembler one = started(true, 9);
  const std::uint16_t count = 1200;  // 72 MB in all
  std::size_t held_max = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // All 1200 pieces of the key frame are pushed, yet even the last one releases nothing, because
    // the pieces held before the cap was reached are gone.
    EXPECT_TRUE(one.push(piece(10, i, count, true, big), at(0)).empty());
    ASSERT_LE(one.buffered_bytes(), kMaxPartialBytes);
    held_max = std::max<std::size_t>(held_max, one.buffered_bytes());
  }
  // Without this, a Reassembler that stored nothing at all would pass the cap checks above.
  EXPECT_GT(held_max, kMaxPartialBytes / 2);
}

}  // namespace
}  // namespace nivor::protocol_share
