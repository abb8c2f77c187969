/*
 * Exercises the store that stands between the decoded picture and the app that draws it. publish()
 * keeps the whole picture, stores a version shrunk to the size given by set_size_on_screen(), and
 * calls the listener; the app then asks for the size and copies the bytes, whole or only the
 * changed areas. The store is shared by the whole process, so the fixture resets it around each
 * test. A reader has to ask for the size first, because the copy functions refuse a buffer of
 * another length. The last test covers thumbnail(), which works on a picture passed to it.
 */
#include "nivor/bridge/video.h"

#include <gtest/gtest.h>

#include <vector>

#include "nivor/bridge/video_exports.h"
#include "nivor/viewer/shrink.h"

namespace nivor::bridge::video {
namespace {

// Makes a picture of one flat level with the fourth byte of each pixel at 255. A flat picture
// shrinks to the same flat level, so the tests can write the expected result as picture() of the
// smaller size. The width is widened first so that the product is not computed in 32 bits.
viewer::Picture picture(std::uint32_t width, std::uint32_t height, std::uint8_t level = 100) {
  viewer::Picture p{PixelBytes(std::size_t{width} * height * 4, level), width, height};
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  return p;
}

class PictureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_test();
    // The fixture itself is the context, so it has to outlive its registration as listener.
    nivor_video_set_listener(&PictureStore::on_picture, this);
  }
  void TearDown() override { reset_for_test(); }

  // Static because the export takes a plain function pointer; the object comes back through the
  // context. The tests read calls_ right after publish(), so they rely on the call having been
  // made before publish() returns.
  static void on_picture(void* context) { ++static_cast<PictureStore*>(context)->calls_; }

  // The size the app would read through the export.
  std::pair<std::uint32_t, std::uint32_t> shown() {
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(nivor_video_size(&w, &h));
    return {w, h};
  }

  int calls_ = 0;
};

TEST_F(PictureStore, EmptyStoreAnswersFalseAndWritesNothing) {
  // Values that no answer would give, to show that a refused call leaves the outputs alone.
  std::uint32_t w = 7, h = 9;
  EXPECT_FALSE(nivor_video_size(&w, &h));
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 9u);
  std::uint8_t byte = 0;
  // Length 0 matches an empty store exactly, and still must not count as a successful copy.
  EXPECT_FALSE(nivor_video_copy(&byte, 0));
  EXPECT_FALSE(nivor_video_copy(&byte, 4));
  EXPECT_EQ(picture_on_show(), std::nullopt);
}

TEST_F(PictureStore, CopyNeedsTheExactLength) {
  viewer::Picture p = picture(3, 2);
  p.pixels[0] = 42;
  publish(p);
  EXPECT_EQ(calls_, 1);
  // The picture takes 24 bytes; the 25th is a guard. Refused calls must leave every byte at 0xEE,
  // and the good one must leave the guard.
  Bytes out(3 * 2 * 4 + 1, 0xEE);
  EXPECT_FALSE(nivor_video_copy(out.data(), 3 * 2 * 4 - 1));
  EXPECT_FALSE(nivor_video_copy(out.data(), 3 * 2 * 4 + 1));
  EXPECT_EQ(out, Bytes(3 * 2 * 4 + 1, 0xEE));
  EXPECT_FALSE(nivor_video_copy(nullptr, 3 * 2 * 4));
  ASSERT_TRUE(nivor_video_copy(out.data(), 3 * 2 * 4));
  EXPECT_EQ(PixelBytes(out.begin(), out.end() - 1), p.pixels);
  EXPECT_EQ(out.back(), 0xEE);
}

TEST_F(PictureStore, LargerPictureIsShrunkToItsSizeOnScreenAndKeptWhole) {
  set_size_on_screen(960, 600);
  EXPECT_EQ(calls_, 0);  // nothing to republish yet
  const viewer::Picture full = picture(1920, 1080);
  publish(full);
  // The smaller of the two ratios decides: 960/1920 is 0.5 and 600/1080 about 0.56, so the height
  // becomes 540 and not 600.
  EXPECT_EQ(shown(), (std::pair{960u, 540u}));
  Bytes out(960 * 540 * 4);
  EXPECT_TRUE(nivor_video_copy(out.data(), out.size()));
  EXPECT_EQ(PixelBytes(out.begin(), out.end()), picture(960, 540).pixels);
  EXPECT_EQ(picture_on_show(), full);
}

// Pictures that differ from the last in a small part or wholly: the stored
// picture is always the whole new one shrunk.
TEST_F(PictureStore, EachPictureIsStoredAsItsWholeShrinkWhateverChanged) {
  set_size_on_screen(320, 200);
  viewer::Picture p = picture(1024, 640);
  // Gives neighbouring bytes different values, so that a stale or misplaced pixel shows up, which
  // a flat picture would hide.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
  publish(p);
  // The end coordinates are exclusive. The changes pile up in p, so each round differs from the
  // one before only by its own block.
  struct Change {
    std::size_t x0, y0, x1, y1;
  };
  // A typed character, two places far apart, a block over several bands of
  // rows with a far pixel in the band below it, the corner, the whole
  // picture.
  for (const Change c : {Change{500, 300, 508, 316}, Change{3, 3, 9, 9}, Change{200, 100, 520, 260},
                         Change{1020, 630, 1024, 640}, Change{0, 0, 1024, 640}}) {
    for (std::size_t y = c.y0; y < c.y1; ++y) {
      for (std::size_t i = (y * 1024 + c.x0) * 4; i < (y * 1024 + c.x1) * 4; ++i) p.pixels[i] ^= 0x5A;
    }
    // x0 serves to recognise the case. This adds the far second place, at (1000, 600); the next
    // line adds a pixel at (1010, 270), just below the block that ends at row 260.
    if (c.x0 == 3) p.pixels[(600 * 1024 + 1000) * 4] ^= 0xFF;
    if (c.x0 == 200) p.pixels[(270 * 1024 + 1010) * 4] ^= 0xFF;
    publish(p);
    ASSERT_EQ(shown(), (std::pair{320u, 200u}));
    Bytes out(320 * 200 * 4);
    ASSERT_TRUE(nivor_video_copy(out.data(), out.size()));
    // The expected bytes are shrunk afresh from the whole picture. Comparing inside EXPECT_TRUE
    // keeps a failure from printing two arrays of 256000 bytes.
    EXPECT_TRUE(PixelBytes(out.begin(), out.end()) == viewer::shrink::shrink(p, 320, 200).pixels) << c.x0;
    EXPECT_EQ(picture_on_show(), p);
  }
  // The first picture and the five changed ones make one call each.
  EXPECT_EQ(calls_, 6);
}

// A reader that keeps its copy and takes only the changed areas ends with
// the same bytes as a whole copy, shrunk or not, and is told little for a
// small change and nothing for the same picture again.
TEST_F(PictureStore, ChangedAreasBringAKeptCopyUpToTheWholePicture) {
  struct Case {
    const char* name;
    std::uint32_t on_screen_width, on_screen_height;
  };
  // Zeros mean full size. 333 x 300 is limited by its width and gives 333 x 208, a ratio at which
  // the edges of a changed block fall inside shrunk pixels.
  for (const Case& c : {Case{"full size", 0, 0}, Case{"halved", 512, 320}, Case{"uneven shrink", 333, 300}}) {
    reset_for_test();
    set_size_on_screen(c.on_screen_width, c.on_screen_height);
    viewer::Picture p = picture(1024, 640);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
    publish(p);
    const auto [w, h] = shown();
    Bytes kept(std::size_t{w} * h * 4);
    nivor_video_rect areas[8];
    std::size_t count = 0;
    ASSERT_TRUE(nivor_video_copy_changes(kept.data(), kept.size(), false, areas, 8, &count)) << c.name;
    ASSERT_EQ(count, 1u) << c.name << ": the first copy is whole";
    EXPECT_EQ(areas[0].width * areas[0].height, w * h) << c.name;
    // Passing the same buffer again matters here: areas are reported relative to the last such
    // copy, so the reader must keep those bytes untouched between calls.
    ASSERT_TRUE(nivor_video_copy_changes(kept.data(), kept.size(), false, areas, 8, &count));
    EXPECT_EQ(count, 0u) << c.name << ": nothing changed since";

    struct Change {
      std::size_t x0, y0, x1, y1;
    };
    // A typed character, two at once far apart, the edge, ten at once (more
    // areas than the reader takes), the whole picture.
    const std::vector<std::vector<Change>> steps{{{500, 300, 508, 316}},
                                                 {{3, 3, 9, 9}, {1000, 600, 1001, 601}},
                                                 {{1020, 0, 1024, 640}},
                                                 {},
                                                 {{0, 0, 1024, 640}}};
    for (std::size_t step = 0; step < steps.size(); ++step) {
      std::vector<Change> changes = steps[step];
      // The empty step is filled here with ten blocks of 5 x 40 along a diagonal, the last one
      // starting at (900, 540) and so still inside the picture.
      if (step == 3) {
        for (std::size_t k = 0; k < 10; ++k) changes.push_back({k * 100, k * 60, k * 100 + 5, k * 60 + 40});
      }
      for (const Change& ch : changes) {
        for (std::size_t y = ch.y0; y < ch.y1; ++y) {
          for (std::size_t i = (y * 1024 + ch.x0) * 4; i < (y * 1024 + ch.x1) * 4; ++i) p.pixels[i] ^= 0x5A;
        }
      }
      publish(p);
      ASSERT_TRUE(nivor_video_copy_changes(kept.data(), kept.size(), false, areas, 8, &count));
      Bytes whole(kept.size());
      ASSERT_TRUE(nivor_video_copy(whole.data(), whole.size()));
      // The patched copy has to equal a full copy made from the same stored picture. An area
      // reported too small would leave old bytes behind, and these would carry over into later
      // steps.
      EXPECT_TRUE(kept == whole) << c.name << " step " << step;
      ASSERT_GE(count, 1u) << c.name << " step " << step;
      // Ten places changed but the array has room for eight, so the store has to cover them with
      // fewer, larger areas instead of leaving some out.
      ASSERT_LE(count, 8u);
      std::uint64_t told = 0;
      for (std::size_t k = 0; k < count; ++k) {
        // Areas are in pixels of the shown, possibly shrunk picture, not of the published one.
        EXPECT_LE(areas[k].x + areas[k].width, w);
        EXPECT_LE(areas[k].y + areas[k].height, h);
        told += std::uint64_t{areas[k].width} * areas[k].height;
      }
      if (step == 0) {
        // At full size the character is 8 x 16, or 128 pixels, and the limit is 655360 / 50, about
        // 13107. That leaves room for areas rounded outwards but not for a report of the whole
        // picture.
        EXPECT_LT(told * 50, std::uint64_t{w} * h) << c.name << ": a character is a small area";
      }
    }
  }
}

TEST_F(PictureStore, AKeptCopyIsMadeWholeAgainAfterANewSizeOrWhenAsked) {
  publish(picture(64, 48, 10));
  Bytes kept(64 * 48 * 4);
  nivor_video_rect areas[4];
  std::size_t count = 0;
  ASSERT_TRUE(nivor_video_copy_changes(kept.data(), kept.size(), false, areas, 4, &count));
  EXPECT_FALSE(nivor_video_copy_changes(kept.data(), kept.size() - 4, true, areas, 4, &count)) << "wrong length";
  EXPECT_FALSE(nivor_video_copy_changes(kept.data(), kept.size(), true, areas, 0, &count)) << "no room";
  // Nothing has changed since the first copy, so without the true this would report no areas.
  ASSERT_TRUE(nivor_video_copy_changes(kept.data(), kept.size(), true, areas, 4, &count));
  EXPECT_EQ(count, 1u) << "asked for the whole";
  set_size_on_screen(32, 24);
  PixelBytes smaller(32 * 24 * 4);
  // The flag is false, yet the whole comes back: bytes kept at 64 x 48 are of no use for a picture
  // of 32 x 24.
  ASSERT_TRUE(nivor_video_copy_changes(smaller.data(), smaller.size(), false, areas, 4, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(areas[0].width, 32u);
  EXPECT_EQ(areas[0].height, 24u);
  EXPECT_EQ(smaller, picture(32, 24, 10).pixels);
  clear_picture();
  EXPECT_FALSE(nivor_video_copy_changes(smaller.data(), smaller.size(), false, areas, 4, &count));
  // The size on screen outlives the clear, so the new picture is again shrunk to 32 x 24 and the
  // buffer still has the right length.
  publish(picture(64, 48, 20));
  ASSERT_TRUE(nivor_video_copy_changes(smaller.data(), smaller.size(), false, areas, 4, &count));
  EXPECT_EQ(count, 1u) << "a picture after a clear is new as a whole";
  EXPECT_EQ(smaller, picture(32, 24, 20).pixels);
}

TEST_F(PictureStore, SizesThatMeanFullSize) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
  };
  // A zero in either direction switches shrinking off, and a size larger than the picture does not
  // enlarge it.
  for (const Case& c : {Case{"zero height", 960, 0}, Case{"zero width", 0, 600},
                        Case{"larger in both", 4000, 3000}, Case{"equal", 1920, 1080}}) {
    reset_for_test();
    set_size_on_screen(c.width, c.height);
    const viewer::Picture full = picture(1920, 1080);
    publish(full);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(nivor_video_size(&w, &h));
    EXPECT_EQ(w, 1920u) << c.name;
    EXPECT_EQ(h, 1080u) << c.name;
    EXPECT_EQ(picture_on_show(), full) << c.name;
  }
}

TEST_F(PictureStore, ShrinkKeepsTheAspectAndAtLeastOnePixel) {
  set_size_on_screen(100, 100);
  publish(picture(3000, 2));
  // The exact height would be 2 / 30, which rounds to nothing; it is raised to 1 so that the
  // picture does not vanish.
  EXPECT_EQ(shown(), (std::pair{100u, 1u}));
  set_size_on_screen(1000, 100);
  publish(picture(1000, 400));  // only the height is too large
  // The height ratio is 100 / 400, so the width follows it down to 250 although 1000 would have
  // fitted.
  EXPECT_EQ(shown(), (std::pair{250u, 100u}));
}

TEST_F(PictureStore, ChangingTheSizeRepublishesFromTheWholePicture) {
  const viewer::Picture full = picture(1920, 1080, 77);
  publish(full);
  EXPECT_EQ(calls_, 1);
  set_size_on_screen(960, 540);
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(shown(), (std::pair{960u, 540u}));
  set_size_on_screen(960, 540);  // same again: nothing
  EXPECT_EQ(calls_, 2);
  // The store does not enlarge, so a 1280 wide picture can only come from the kept original.
  set_size_on_screen(1280, 720);  // from the kept whole picture, not the 960 one
  EXPECT_EQ(calls_, 3);
  EXPECT_EQ(shown(), (std::pair{1280u, 720u}));
  set_size_on_screen(0, 0);
  EXPECT_EQ(calls_, 4);
  EXPECT_EQ(shown(), (std::pair{1920u, 1080u}));
  EXPECT_EQ(picture_on_show(), full);
}

TEST_F(PictureStore, ClearingKeepsTheSizeAndDoesNotCallTheListener) {
  set_size_on_screen(960, 600);
  publish(picture(1920, 1080));
  EXPECT_EQ(calls_, 1);
  clear_picture();
  EXPECT_EQ(calls_, 1);
  std::uint32_t w = 0, h = 0;
  // The listener stays silent on a clear, so a reader finds out only by asking and getting false.
  EXPECT_FALSE(nivor_video_size(&w, &h));
  EXPECT_EQ(picture_on_show(), std::nullopt);
  set_size_on_screen(800, 600);  // nothing to republish
  EXPECT_EQ(calls_, 1);
  publish(picture(1600, 900));
  // Proves that the size set while the store was empty was remembered: 1600 x 900 halves to 800 x
  // 450, where the earlier 960 x 600 would have given 960 x 540.
  EXPECT_EQ(shown(), (std::pair{800u, 450u}));
}

TEST_F(PictureStore, RemovedListenerIsNotCalled) {
  // A null function removes the listener even though a context is still passed.
  nivor_video_set_listener(nullptr, this);
  publish(picture(4, 4));
  EXPECT_EQ(calls_, 0);
}

TEST(Thumbnail, ScalesToTheWidthOrCopiesExactly) {
  const viewer::Picture p = picture(1920, 1080);
  // Width 0, the picture's own width and a larger one each give an unscaled copy.
  EXPECT_EQ(thumbnail(p, 0), p);
  EXPECT_EQ(thumbnail(p, 1920), p);
  EXPECT_EQ(thumbnail(p, 4000), p);
  const viewer::Picture small = thumbnail(p, 100);
  EXPECT_EQ(small.width, 100u);
  // 1080 * 100 / 1920 is 56.25, which becomes 56. For the 3000 x 2 picture below, the height would
  // come to nothing and is held at 1.
  EXPECT_EQ(small.height, 56u);
  EXPECT_EQ(small.pixels.size(), 100u * 56 * 4);
  const viewer::Picture line = thumbnail(picture(3000, 2), 10);
  EXPECT_EQ(line.height, 1u);
}

}  // namespace
}  // namespace nivor::bridge::video
