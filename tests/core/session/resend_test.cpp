/*
 * Checks the sender's store of recent frame pieces, from which lost ones are served again. Calls
 * pass their own instants, so ageing is tested without waiting.
 */
#include "nivor/session/resend.h"

#include <gtest/gtest.h>

namespace nivor::session::resend {
namespace {

using std::chrono::milliseconds;
using Instant = SentPieces::Instant;

// Piece i is filled with the value i, so its content tells which piece came back.
std::vector<Bytes> pieces(std::size_t count, std::size_t size) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(size, static_cast<std::uint8_t>(i));
  return out;
}

TEST(SentPieces, ServesEachPieceAtMostTwice) {
  SentPieces store;
  const Instant t0{};
  store.keep(7, pieces(5, 100), t0);
  auto first = store.take(7, {3, 3, 9, 1}, 1200, t0 + milliseconds(10));
  ASSERT_EQ(first.size(), 3u);  // 3 twice, 1 once; 9 is past the end
  EXPECT_EQ(first[0], Bytes(100, 3));
  EXPECT_EQ(first[2], Bytes(100, 1));
  EXPECT_TRUE(store.take(7, {3}, 1200, t0 + milliseconds(20)).empty());
  // An empty list asks for all pieces of the frame; 3 has used up its two servings, leaving 0, 1,
  // 2 and 4.
  EXPECT_EQ(store.take(7, {}, 1200, t0 + milliseconds(20)).size(), 4u);  // all but 3
  EXPECT_TRUE(store.take(8, {}, 1200, t0).empty());
}

TEST(SentPieces, PieceLongerThanTheBodyIsSkippedWithoutCounting) {
  SentPieces store;
  const Instant t0{};
  store.keep(1, pieces(2, 500), t0);
  EXPECT_TRUE(store.take(1, {0}, 499, t0).empty());
  EXPECT_EQ(store.take(1, {0, 0}, 500, t0).size(), 2u);
}

TEST(SentPieces, ForgetsByAgeAndBySize) {
  SentPieces store;
  const Instant t0{};
  store.keep(1, pieces(2, 100), t0);
  store.keep(2, pieces(2, 100), t0 + milliseconds(100));
  EXPECT_EQ(store.take(1, {}, 1200, t0 + milliseconds(500)).size(), 2u);
  // Frame 1 is now 600 ms old and gone, while frame 2 at exactly 500 ms is still kept.
  EXPECT_TRUE(store.take(1, {}, 1200, t0 + milliseconds(600)).empty());
  EXPECT_EQ(store.frames(), 1u);
  // One frame over 1 MiB empties the store, itself included.
  store.keep(3, pieces(1000, 1100), t0 + milliseconds(600));
  // 1000 x 1100 is 1,100,000 bytes, against 1,048,576 in a MiB.
  EXPECT_EQ(store.frames(), 0u);
  EXPECT_EQ(store.total_bytes(), 0u);
}

}  // namespace
}  // namespace nivor::session::resend
