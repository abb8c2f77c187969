#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nivor/bridge/video.h"
#include "nivor/bridge/video_exports.h"

namespace nivor::bridge::video {
namespace {

// What the app executable's listener does: read the size, copy the pixels
// into a buffer of exactly that size, remember what it saw.
struct Texture {
  Bytes buffer;
  std::vector<std::uint8_t> levels;  // red of the first pixel of every picture seen
  int failed_reads = 0;
};

void on_picture(void* context) {
  auto* texture = static_cast<Texture*>(context);
  std::uint32_t width = 0, height = 0;
  if (!nivor_video_size(&width, &height)) {
    ++texture->failed_reads;
    return;
  }
  texture->buffer.resize(std::size_t{width} * height * 4);
  if (!nivor_video_copy(texture->buffer.data(), texture->buffer.size())) {
    ++texture->failed_reads;
    return;
  }
  texture->levels.push_back(texture->buffer[0]);
}

viewer::Picture flat(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  viewer::Picture p{PixelBytes(std::size_t{width} * height * 4, level), width, height};
  return p;
}

TEST(PictureListener, ReadsBackUnderConcurrentPublishesAndResizes) {
  reset_for_test();
  Texture texture;
  nivor_video_set_listener(&on_picture, &texture);

  constexpr int kPictures = 200;
  std::atomic<bool> done{false};
  std::thread publisher([] {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{128, 80}, {96, 60}, {64, 40}};
    for (int i = 1; i <= kPictures; ++i) {
      const auto [w, h] = sizes[i % 3];
      publish(flat(w, h, static_cast<std::uint8_t>(i)));
    }
  });
  std::thread resizer([&done] {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {64, 40}, {32, 20}, {100, 50}};
    for (int i = 0; !done.load(); ++i) set_size_on_screen(sizes[i % 4].first, sizes[i % 4].second);
  });
  std::thread reader([&done] {
    while (!done.load()) {
      if (auto p = picture_on_show()) {
        EXPECT_EQ(p->pixels.size(), std::size_t{p->width} * p->height * 4);
        (void)thumbnail(*p, 16);
      }
      std::uint32_t w = 0, h = 0;
      if (nivor_video_size(&w, &h)) {
        Bytes copy(std::size_t{w} * h * 4);
        (void)nivor_video_copy(copy.data(), copy.size());  // may have changed meanwhile
      }
    }
  });
  publisher.join();
  done = true;
  resizer.join();
  reader.join();
  nivor_video_set_listener(nullptr, nullptr);

  EXPECT_EQ(texture.failed_reads, 0);
  ASSERT_FALSE(texture.levels.empty());
  // A resize republishes under the same lock as publishing, so an older
  // picture never comes back after a newer one.
  for (std::size_t i = 1; i < texture.levels.size(); ++i) {
    ASSERT_LE(texture.levels[i - 1], texture.levels[i]) << "at " << i;
  }
  EXPECT_EQ(texture.levels.back(), kPictures);
  reset_for_test();
}

}  // namespace
}  // namespace nivor::bridge::video
