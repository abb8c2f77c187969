// ffmpeg as an independent H.264 implementation: it must decode what we
// encode, and we must decode what it encodes. Skipped when ffmpeg is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_support.h"
#include "nivor/viewer/color.h"
#include "nivor/viewer/decoder.h"

namespace nivor::viewer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFrames = 10;

class Ffmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::string name = (fs::temp_directory_path() / "nivor-ffmpeg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs a command in the test folder; its standard output is returned.
  std::string run(const std::string& command) {
    const fs::path out = dir_ / "stdout.txt";
    const std::string line = "cd '" + dir_.string() + "' && " + command + " > stdout.txt";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return read(out);
  }

  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

double plane_psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double error = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    error += d * d;
  }
  return error == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / error);
}

TEST_F(Ffmpeg, DecodesOurStreamBackToTheColoursWeEncoded) {
  const auto units = testing::encode_screens(kWidth, kHeight, kFrames, {5});
  ASSERT_EQ(units.size(), kFrames);
  {
    std::ofstream out(dir_ / "ours.h264", std::ios::binary);
    for (const auto& unit : units) out.write(reinterpret_cast<const char*>(unit.data()), unit.size());
  }
  run("ffmpeg -v error -f h264 -i ours.h264 -f rawvideo -pix_fmt yuv420p decoded.yuv");
  const std::string yuv = read(dir_ / "decoded.yuv");
  const std::size_t luma = kWidth * kHeight;
  const std::size_t frame_bytes = luma * 3 / 2;
  ASSERT_EQ(yuv.size(), frame_bytes * kFrames);
  Bytes nv12;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    host::color::to_nv12(testing::synthetic_screen(kWidth, kHeight, f), nv12);
    const auto* decoded = reinterpret_cast<const std::uint8_t*>(yuv.data() + f * frame_bytes);
    EXPECT_GT(plane_psnr(decoded, nv12.data(), luma), 35.0) << "frame " << f;
    // Planar Cb against the interleaved pairs we encoded.
    Bytes cb(luma / 4);
    for (std::size_t i = 0; i < cb.size(); ++i) cb[i] = nv12[luma + 2 * i];
    EXPECT_GT(plane_psnr(decoded + luma, cb.data(), cb.size()), 35.0) << "frame " << f;
  }

  const std::string info = run(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=profile,has_b_frames,color_space,color_range,color_primaries,color_transfer "
      "-of default=noprint_wrappers=1 ours.h264");
  EXPECT_NE(info.find("Baseline"), std::string::npos) << info;
  EXPECT_NE(info.find("has_b_frames=0"), std::string::npos) << info;
  EXPECT_NE(info.find("color_range=tv"), std::string::npos) << info;
  EXPECT_NE(info.find("color_space=bt709"), std::string::npos) << info;
  EXPECT_NE(info.find("color_primaries=bt709"), std::string::npos) << info;
  EXPECT_NE(info.find("color_transfer=bt709"), std::string::npos) << info;
}

TEST_F(Ffmpeg, WeDecodeItsStreamToWhatItDecodes) {
  run("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
      std::to_string(kHeight) + ":rate=30 -frames:v " + std::to_string(kFrames) +
      " -c:v libx264 -profile:v baseline -x264-params aud=1 -pix_fmt yuv420p -f h264 theirs.h264");
  run("ffmpeg -v error -f h264 -i theirs.h264 -f rawvideo -pix_fmt yuv420p reference.yuv");
  const std::string stream = read(dir_ / "theirs.h264");
  const std::string reference = read(dir_ / "reference.yuv");
  const std::size_t luma = kWidth * kHeight;
  const std::size_t frame_bytes = luma * 3 / 2;
  ASSERT_EQ(reference.size(), frame_bytes * kFrames);

  // Access units begin at each delimiter.
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  ASSERT_EQ(starts.size(), kFrames);
  starts.push_back(bytes.size());

  auto decoder = LibavDecoder::open();
  ASSERT_TRUE(decoder);
  std::vector<Picture> pictures;
  for (std::size_t k = 0; k < kFrames; ++k) {
    auto out = (*decoder)->decode(bytes.subspan(starts[k], starts[k + 1] - starts[k]));
    ASSERT_TRUE(out) << out.error().text();
    for (auto& p : *out) pictures.push_back(std::move(p));
  }
  ASSERT_EQ(pictures.size(), kFrames);
  for (std::size_t f = 0; f < kFrames; ++f) {
    const auto* y = reinterpret_cast<const std::uint8_t*>(reference.data() + f * frame_bytes);
    const YuvSource source{y, luma, kWidth, y + luma, luma / 4, kWidth / 2,
                           y + luma * 5 / 4, luma / 4, kWidth / 2, kWidth, kHeight};
    auto expected = color::to_rgba(source);
    ASSERT_TRUE(expected);
    ASSERT_EQ(pictures[f].width, kWidth);
    ASSERT_EQ(pictures[f].height, kHeight);
    EXPECT_GT(plane_psnr(pictures[f].pixels.data(), expected->data(), expected->size()), 35.0)
        << "frame " << f;
  }
}

}  // namespace
}  // namespace nivor::viewer
