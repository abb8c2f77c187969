#include "nivor/host/screen_share.h"

#include <gtest/gtest.h>

#include "support/fake_share.h"

namespace nivor::host {
namespace {

using testing::EncoderLog;
using testing::FakeScreen;
using testing::FakeSource;
using testing::OutputLog;
using testing::RecordingOutput;

bool block_set(const Bytes& bitmap, std::size_t i) { return (bitmap[i / 8] >> (i % 8)) & 1; }

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { screen->resize(256, 256); }

  std::expected<ScreenShare, HostError> start() {
    ShareParts parts;
    parts.source = std::make_shared<FakeSource>(screen, clock);
    parts.encoders = testing::fake_encoders(encoders);
    parts.clock = clock;
    auto fake = clock;
    parts.sleep = [fake](Clock::duration d) { fake->advance(d); };
    return ScreenShare::start(std::make_unique<RecordingOutput>(log), std::move(parts));
  }

  // Lets the worker make at least `count` more passes.
  void let_pass(int count) {
    int until = 0;
    {
      std::lock_guard lock(screen->mutex);
      until = screen->passes + count;
    }
    for (int i = 0; i < 30000; ++i) {
      {
        std::lock_guard lock(screen->mutex);
        if (screen->passes >= until) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the worker made no passes";
  }

  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<EncoderLog> encoders = std::make_shared<EncoderLog>();
  std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
};

TEST_F(WorkerTest, StillScreenGivesOneKeyFrameThenChangesCarryTheirBlocks) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  let_pass(200);
  ASSERT_EQ(log->frame_count(), 1u);
  {
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->frames[0].keyframe);
    EXPECT_FALSE(log->frames[0].changed.has_value());  // nothing to compare with yet
    EXPECT_EQ(log->shown, std::vector<std::uint32_t>{7});
  }
  ASSERT_TRUE(shown_area().has_value());
  EXPECT_EQ(shown_area()->width, 256);

  // 256 × 256 is 4 × 4 blocks; block (1, 0) and block (2, 3) change.
  screen->paint(70, 10, 5, 5, 200, false);
  screen->paint(130, 250, 3, 3, 200);
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(log->mutex);
    const RawFrame& frame = log->frames[1];
    EXPECT_FALSE(frame.keyframe);
    ASSERT_TRUE(frame.changed.has_value());
    ASSERT_EQ(frame.changed->size(), 2u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(block_set(*frame.changed, i), i == 1 || i == 14) << i;
  }

  // A key frame asked for comes even from a still screen.
  {
    std::lock_guard lock(log->mutex);
    log->keyframe = true;
  }
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 3; }));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->frames[2].keyframe);
  }
  share = std::unexpected(HostError("dropped"));
  EXPECT_FALSE(shown_area().has_value());
}

// On a still screen the worker waits as long as it may; the request wakes it,
// and so does stopping (each such wait here lasts until a wake).
TEST_F(WorkerTest, AStillScreenSleepsUntilARequestWakesIt) {
  screen->block_from = kIdleWait;
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  log->request_keyframe();
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->frames[1].keyframe);
  }
  {
    std::lock_guard lock(screen->mutex);
    EXPECT_EQ(screen->wakes, 1);
  }
  // Waits for the thread, which would otherwise sit out its wait.
  share = std::unexpected(HostError("dropped"));
}

TEST_F(WorkerTest, AStillScreenMakesOnePassPerIdleWait) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  const auto counted = [&] {
    std::lock_guard lock(screen->mutex);
    return std::pair{screen->passes, clock->now()};
  };
  const auto [passes, at] = counted();
  let_pass(20);
  const auto [later_passes, later] = counted();
  EXPECT_GE(later - at, (later_passes - passes - 1) * kIdleWait);
  EXPECT_EQ(log->frame_count(), 1u);
}

// A capture that copies only what changed: each picture is converted and its
// blocks found as if it had been grabbed whole.
TEST_F(WorkerTest, PartialUpdatesEncodeWhatWholeOnesWould) {
  screen->partial = true;
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  struct Change {
    std::vector<PixelRect> painted;
    std::vector<std::size_t> blocks;
  };
  // 256 × 256 is 4 × 4 blocks.
  const std::vector<Change> changes{
      {{{70, 10, 5, 5}}, {1}},
      {{{0, 0, 1, 1}, {255, 255, 1, 1}}, {0, 15}},
      {{{60, 60, 10, 10}}, {0, 1, 4, 5}},
      {{{60, 61, 10, 3}}, {0, 1}},  // an odd first row: its chroma pair is converted again
  };
  std::uint8_t value = 100;
  for (std::size_t c = 0; c < changes.size(); ++c) {
    // One damage notice once the whole change is painted: announced rect by
    // rect, the worker may take the first alone.
    const std::vector<PixelRect>& painted = changes[c].painted;
    for (std::size_t r = 0; r < painted.size(); ++r) {
      screen->paint(painted[r].x, painted[r].y, painted[r].width, painted[r].height, value += 20,
                    r + 1 == painted.size());
    }
    ASSERT_TRUE(log->wait([&] { return log->frames.size() >= c + 2; }));
    Bytes whole;
    {
      std::lock_guard lock(screen->mutex);
      color::to_nv12(screen->picture, whole);
    }
    std::lock_guard lock(log->mutex);
    const RawFrame& frame = log->frames[c + 1];
    ASSERT_TRUE(frame.changed.has_value()) << c;
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < 16; ++i) {
      if (block_set(*frame.changed, i)) set.push_back(i);
    }
    EXPECT_EQ(set, changes[c].blocks) << c;
    std::lock_guard encoded(encoders->mutex);
    EXPECT_TRUE(encoders->last_nv12 == whole) << c;
  }
  std::lock_guard lock(screen->mutex);
  EXPECT_EQ(screen->partial_updates, static_cast<int>(changes.size()));
}

// A damage notice whose area the last update already took brings nothing new:
// no frame is coded for it.
TEST_F(WorkerTest, ANoticeOfDamageAlreadyCodedCodesNothing) {
  screen->partial = true;
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  screen->paint(70, 10, 5, 5, 120);
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(screen->mutex);
    screen->changed = true;
  }
  let_pass(10);
  EXPECT_EQ(log->frame_count(), 2u);
}

// A screen that changes all the time is coded once per encode spacing even
// when coding takes a good part of it: the spacing runs from the start of one
// encode to the start of the next.
TEST_F(WorkerTest, EncodesOfAChangingScreenStartOneSpacingApart) {
  static constexpr auto kCoding = std::chrono::milliseconds(20);
  {
    std::lock_guard lock(encoders->mutex);
    encoders->on_encode = [clock = clock, screen = screen](bool) {
      clock->advance(kCoding);
      std::lock_guard changed(screen->mutex);
      screen->changed = true;
    };
  }
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 6; }));
  share = std::unexpected(HostError("dropped"));
  std::lock_guard lock(log->mutex);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(log->frames[i].capture_ms - log->frames[i - 1].capture_ms, kEncodeEvery.count()) << i;
  }
}

// A viewer's first request, sent before any video reached it, arrives while
// the first key frame is being made: that key frame answers it, and only a
// request raised after a key frame went out makes another.
TEST_F(WorkerTest, RequestRaisedWhileAKeyFrameIsMadeIsAnsweredByIt) {
  const auto ask_while_encoding = [log = log](bool key) {
    std::lock_guard lock(log->mutex);
    if (key) log->keyframe = true;
  };
  {
    std::lock_guard lock(encoders->mutex);
    encoders->on_encode = ask_while_encoding;
  }
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  let_pass(200);
  EXPECT_EQ(log->frame_count(), 1u);

  {
    std::lock_guard lock(encoders->mutex);
    encoders->on_encode = nullptr;
  }
  {
    std::lock_guard lock(log->mutex);
    log->keyframe = true;
  }
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  let_pass(200);
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_TRUE(log->frames[1].keyframe);
}

TEST_F(WorkerTest, ResizeMakesANewEncoderAndAKeyFrameWithoutBitmap) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  screen->resize(321, 201);  // cropped to 320 × 200
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  std::lock_guard lock(log->mutex);
  EXPECT_TRUE(log->frames[1].keyframe);
  EXPECT_FALSE(log->frames[1].changed.has_value());
  std::lock_guard encoder_lock(encoders->mutex);
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(encoders->made, (std::vector<Size>{{256, 256}, {320, 200}}));
}

TEST_F(WorkerTest, AnotherDisplayOfTheSameSizeKeepsTheEncoderAndStartsWithAKeyFrame) {
  {
    std::lock_guard lock(log->mutex);
    log->scale = 0.5;
  }
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  {
    std::lock_guard lock(log->mutex);
    log->wanted = 9;
  }
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->frames[1].keyframe);
    EXPECT_EQ(log->shown.size(), 2u);
  }
  std::lock_guard lock(encoders->mutex);
  EXPECT_EQ(encoders->made.size(), 1u);
  ASSERT_FALSE(encoders->rates.empty());
  EXPECT_EQ(encoders->rates.front(), 2'000'000u);  // the least base rate, halved
}

TEST_F(WorkerTest, LargePicturesAreHalvedUntilTheyFit) {
  screen->resize(5121, 2881);
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  std::lock_guard lock(encoders->mutex);
  ASSERT_EQ(encoders->made.size(), 1u);
  EXPECT_EQ(encoders->made[0], (std::pair<std::uint32_t, std::uint32_t>{2560, 1440}));
}

TEST_F(WorkerTest, FailuresForTenSecondsEndCaptureOnce) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  const auto began = clock->now();
  {
    std::lock_guard lock(screen->mutex);
    screen->fail_next = true;
    screen->fail_open = true;
  }
  ASSERT_TRUE(log->wait([&] { return log->gave_up > 0; }));
  share = std::unexpected(HostError("dropped"));  // joins: the thread has ended
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->gave_up, 1);
  EXPECT_GE(clock->now() - began, kGiveUpAfter);
  // One failure every 250 ms: the first one, then 40 retries.
  EXPECT_EQ(log->failures.size(), 41u);
  EXPECT_EQ(log->failures.front(), "the screen went away");
  EXPECT_EQ(log->failures.back(), "screen recording is not allowed");
}

TEST_F(WorkerTest, AFailedComposeEncodesNothingAndIsRetriedAsACaptureFailure) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  {
    std::lock_guard lock(screen->mutex);
    screen->fail_composes = 3;
  }
  screen->paint(0, 0, 8, 8, 200);
  // Each failure closes the capture; the reopened one composes again.
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  let_pass(20);
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->failures, std::vector<std::string>(3, "grabbing the screen failed with 8"));
  // The old picture was never sent again: one frame once compose worked.
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_TRUE(log->frames[1].keyframe);
  EXPECT_EQ(log->gave_up, 0);
  std::lock_guard screen_lock(screen->mutex);
  EXPECT_EQ(screen->composes, 5);
  EXPECT_EQ(screen->opens, 4);
}

TEST_F(WorkerTest, AFirstOpenThatFailsIsTheStartError) {
  screen->fail_open = true;
  auto share = start();
  ASSERT_FALSE(share.has_value());
  EXPECT_EQ(share.error().text(), "screen recording is not allowed");
  EXPECT_FALSE(shown_area().has_value());
}

TEST_F(WorkerTest, PauseAndStoppedStreamReopenWithKeyFrames) {
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  {
    std::lock_guard lock(log->mutex);
    log->paused = true;
  }
  // However late the worker's thread runs, it sees the pause.
  ASSERT_TRUE(log->wait([&] { return log->pauses_seen >= 1; }));
  {
    std::lock_guard lock(log->mutex);
    log->paused = false;
  }
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(screen->mutex);
    screen->stop_once = true;
  }
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 3; }));
  std::lock_guard lock(log->mutex);
  for (const RawFrame& frame : log->frames) EXPECT_TRUE(frame.keyframe);
  std::lock_guard screen_lock(screen->mutex);
  EXPECT_EQ(screen->opens, 3);
  EXPECT_EQ(log->shown.size(), 3u);
}

TEST_F(WorkerTest, RefinementCutsTilesInsideTheLastPictureOnly) {
  screen->paint(64, 0, 64, 64, 99);
  auto share = start();
  ASSERT_TRUE(share.has_value());
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 1; }));
  {
    std::lock_guard lock(log->mutex);
    log->refine = RefineAreas{{Area{64, 0, 64, 64}, Area{0xFFFFFFC0u, 0, 0x80, 64}, Area{200, 200, 57, 1}}, 256, 256};
  }
  ASSERT_TRUE(log->wait([&] { return !log->tiles.empty(); }));
  let_pass(5);
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->tiles.size(), 1u);  // wrapping and overhanging areas give none
    const RawTile& tile = log->tiles[0];
    EXPECT_EQ(tile.x, 64u);
    EXPECT_EQ(tile.width, 64u);
    EXPECT_EQ(tile.picture_width, 256u);
    EXPECT_EQ(tile.capture_ms, log->frames[0].capture_ms);
    ASSERT_EQ(tile.pixels.size(), 64u * 64 * 4);
    EXPECT_EQ(tile.pixels[0], 99);
    // A request for another picture size gives nothing.
    log->refine = RefineAreas{{Area{0, 0, 64, 64}}, 128, 128};
  }
  let_pass(5);
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->tiles.size(), 1u);
  }
  // After a change, tiles come from the new picture.
  screen->paint(64, 0, 64, 64, 150);
  ASSERT_TRUE(log->wait([&] { return log->frames.size() >= 2; }));
  {
    std::lock_guard lock(log->mutex);
    log->refine = RefineAreas{{Area{64, 0, 64, 64}}, 256, 256};
  }
  ASSERT_TRUE(log->wait([&] { return log->tiles.size() >= 2; }));
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->tiles[1].pixels.size(), 64u * 64 * 4);
  EXPECT_EQ(log->tiles[1].pixels[0], 150);
  EXPECT_EQ(log->tiles[1].capture_ms, log->frames[1].capture_ms);
}

TEST(WorkerParts, CropBitRateAndAreas) {
  Picture odd{Bytes(5 * 3 * 4), 5, 3};
  for (std::size_t i = 0; i < odd.pixels.size(); ++i) odd.pixels[i] = static_cast<std::uint8_t>(i);
  crop_to_even(odd);
  EXPECT_EQ(odd.width, 4u);
  EXPECT_EQ(odd.height, 2u);
  ASSERT_EQ(odd.pixels.size(), 32u);
  EXPECT_EQ(odd.pixels[16], 20);  // row 1 starts where the 5-pixel row 1 began

  struct Rate {
    std::uint32_t w, h, bits;
  };
  for (const Rate& r : {Rate{1920, 1080, 4'000'000}, Rate{2560, 1440, 7'111'111}, Rate{1280, 720, 4'000'000},
                        Rate{3840, 2160, 8'000'000}}) {
    EXPECT_EQ(bit_rate(r.w, r.h), r.bits) << r.w;
  }

  Picture small{Bytes(4 * 4 * 4, 1), 4, 4};
  EXPECT_EQ(copy_area(small, Area{2, 2, 2, 2})->size(), 16u);
  EXPECT_EQ(copy_area(small, Area{0, 0, 0, 3})->size(), 0u);
  EXPECT_FALSE(copy_area(small, Area{3, 0, 2, 1}));
  EXPECT_FALSE(copy_area(small, Area{0xFFFFFFFFu, 0, 2, 1}));

  Picture a{Bytes(65 * 65 * 4, 0), 65, 65};
  Picture b = a;
  b.pixels[(64 * 65 + 64) * 4] = 1;  // the corner block, the narrow one
  const auto bits = changed_blocks(b, a);
  ASSERT_TRUE(bits);
  EXPECT_EQ(*bits, Bytes{0x08});
  EXPECT_FALSE(changed_blocks(b, Picture{Bytes(4 * 4 * 4), 4, 4}));
  // Compared only where the pictures can differ.
  EXPECT_EQ(changed_blocks(b, a, {PixelRect{60, 60, 5, 5}}), bits);
  EXPECT_EQ(changed_blocks(b, a, {PixelRect{0, 0, 64, 64}}), Bytes{0});
}

}  // namespace
}  // namespace nivor::host
