// A sharer and a viewer joined by a seeded lossy network that drops,
// duplicates and reorders datagrams. The sharer answers resend asks from its
// history of sent pieces and makes its next frame a key frame when asked.
// Whatever the network does, frames come out strictly in order and equal to
// what was sent; without loss every frame comes out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "nivor/base/random.h"
#include "nivor/protocol_share/pieces.h"

namespace nivor::protocol_share {
namespace {

using std::chrono::milliseconds;

struct Scenario {
  const char* name;
  std::uint64_t seed;
  bool resend_on;
  int loss_per_mille;
  int duplicate_per_mille;
  std::size_t reorder_window;  // 1: in order
};

class Session {
 public:
  explicit Session(const Scenario& s) : s_(s), random_(s.seed), viewer_(s.resend_on) {}

  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      send_frame(static_cast<std::uint32_t>(i));
      deliver(false);
      tick();
      now_ += milliseconds(8);
      tick();
      now_ += milliseconds(8);
    }
    // Let the last resends play out.
    for (int i = 0; i < 100; ++i) {
      deliver(true);
      tick();
      now_ += milliseconds(10);
    }
  }

  const std::vector<EncodedFrame>& released() const { return released_; }
  const Reassembler& viewer() const { return viewer_; }
  const std::map<std::uint32_t, EncodedFrame>& sent() const { return sent_; }

 private:
  bool chance(int per_mille) { return static_cast<int>(random_.uniform(1000)) < per_mille; }

  void send_frame(std::uint32_t id) {
    const bool key = want_key_ || id % 90 == 0;
    want_key_ = false;
    const std::size_t size = key ? 8000 + random_.uniform(30000) : 100 + random_.uniform(6000);
    EncodedFrame frame{Bytes(size), id, id * 16, key};
    random_.fill(frame.data);
    auto datagrams = split_frame(frame, 1200);
    ASSERT_TRUE(datagrams);
    for (const Bytes& d : *datagrams) transmit(d);
    history_[id] = std::move(*datagrams);
    if (history_.size() > 256) history_.erase(history_.begin());
    sent_[id] = std::move(frame);
  }

  void transmit(const Bytes& datagram) {
    if (chance(s_.loss_per_mille)) return;
    in_flight_.push_back(datagram);
    if (chance(s_.duplicate_per_mille)) in_flight_.push_back(datagram);
  }

  // Hands datagrams over, each picked at random among the oldest
  // `reorder_window`; keeps up to a window's worth back unless flushing.
  void deliver(bool flush) {
    const std::size_t keep = flush ? 0 : s_.reorder_window - 1;
    while (in_flight_.size() > keep) {
      const std::size_t pick = random_.uniform(std::min(s_.reorder_window, in_flight_.size()));
      Bytes datagram = std::move(in_flight_[pick]);
      in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(pick));
      for (EncodedFrame& frame : viewer_.push(datagram, now_)) released_.push_back(std::move(frame));
      answer(viewer_.poll(now_));
    }
  }

  void tick() { answer(viewer_.poll(now_)); }

  void answer(const Requests& requests) {
    for (const Resend& resend : requests.resends) {
      auto it = history_.find(resend.frame_id);
      if (it == history_.end()) continue;
      if (resend.pieces.empty()) {
        for (const Bytes& d : it->second) transmit(d);
      } else {
        for (std::uint16_t index : resend.pieces) {
          if (index < it->second.size()) transmit(it->second[index]);
        }
      }
    }
    if (requests.keyframe) want_key_ = true;
  }

  Scenario s_;
  SeededRandom random_;
  Reassembler viewer_;
  Reassembler::Instant now_ = Reassembler::Instant{} + std::chrono::hours(1);
  std::deque<Bytes> in_flight_;
  std::map<std::uint32_t, std::vector<Bytes>> history_;
  std::map<std::uint32_t, EncodedFrame> sent_;
  std::vector<EncodedFrame> released_;
  bool want_key_ = false;
};

class PiecesProperty : public ::testing::TestWithParam<Scenario> {};

TEST_P(PiecesProperty, FramesComeOutInOrderAndIntact) {
  const Scenario& s = GetParam();
  constexpr int kFrames = 240;
  Session session(s);
  session.run(kFrames);

  const auto& released = session.released();
  ASSERT_FALSE(released.empty());
  for (std::size_t i = 0; i < released.size(); ++i) {
    const EncodedFrame& frame = released[i];
    auto sent = session.sent().find(frame.frame_id);
    ASSERT_NE(sent, session.sent().end());
    ASSERT_EQ(frame, sent->second) << "frame " << frame.frame_id;
    const std::uint32_t expected = i == 0 ? 0 : released[i - 1].frame_id + 1;
    if (i > 0) {
      ASSERT_GT(frame.frame_id, released[i - 1].frame_id) << "at " << i;
    }
    // Frames are only ever skipped by jumping to a complete key frame.
    if (frame.frame_id != expected) {
      EXPECT_TRUE(frame.keyframe) << "gap before frame " << frame.frame_id;
    }
  }
  if (s.loss_per_mille == 0 && s.resend_on) {
    EXPECT_EQ(session.viewer().gave_up(), 0u);
    EXPECT_EQ(released.back().frame_id, std::uint32_t{kFrames - 1});
  }
  if (s.loss_per_mille > 0 && s.resend_on) {
    EXPECT_GT(session.viewer().recovered(), 0u);  // resends brought frames back
  }
  EXPECT_LE(session.viewer().partial_count(), kMaxPartialFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, PiecesProperty,
    ::testing::Values(Scenario{"clean", 1, true, 0, 0, 1},
                      Scenario{"reordered", 2, true, 0, 0, 12},
                      Scenario{"duplicated_and_reordered", 3, true, 0, 80, 8},
                      Scenario{"reordered_no_resends", 4, false, 0, 50, 6},
                      Scenario{"lossy", 5, true, 20, 20, 6},
                      Scenario{"very_lossy", 6, true, 80, 50, 10},
                      Scenario{"lossy_no_resends", 7, false, 20, 20, 4},
                      Scenario{"lossy_other_seed", 8, true, 50, 0, 16}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nivor::protocol_share
