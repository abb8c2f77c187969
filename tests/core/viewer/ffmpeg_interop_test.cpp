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
 public:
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

  const fs::path& dir() const { return dir_; }

 protected:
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

// Our pictures of a stream ffmpeg encoded with the given options (access
// unit delimiters on, so the units can be told apart), and the planes ffmpeg
// itself decodes from it, one frame after another.
struct Theirs {
  std::vector<Picture> pictures;
  std::string planes;
};

Theirs decode_theirs(Ffmpeg& test, const std::string& source, const std::string& options) {
  test.run("ffmpeg -v error -f lavfi -i " + source + " -frames:v " + std::to_string(kFrames) +
           " -c:v libx264 -profile:v baseline -x264-params aud=1 " + options + " -f h264 -y theirs.h264");
  test.run("ffmpeg -v error -f h264 -i theirs.h264 -f rawvideo -y reference.yuv");
  const std::string stream = test.read(test.dir() / "theirs.h264");
  Theirs out;
  out.planes = test.read(test.dir() / "reference.yuv");

  // Access units begin at each delimiter.
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  EXPECT_EQ(starts.size(), kFrames);
  starts.push_back(bytes.size());
  auto decoder = LibavDecoder::open();
  EXPECT_TRUE(decoder);
  if (!decoder) return out;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    auto pictures = (*decoder)->decode(bytes.subspan(starts[k], starts[k + 1] - starts[k]));
    EXPECT_TRUE(pictures) << pictures.error().text();
    if (!pictures) break;
    for (auto& p : *pictures) out.pictures.push_back(std::move(p));
  }
  return out;
}

std::string testsrc() {
  return "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=30";
}

// Both decode with libavcodec, so our pictures are ffmpeg's planes put
// through our conversion, in the range and matrix the stream signals.
TEST_F(Ffmpeg, WeDecodeItsStreamsToWhatItDecodesInTheirRange) {
  struct Case {
    const char* options;
    Range range;
    Matrix matrix;
  };
  const Case cases[] = {
      {"-pix_fmt yuv420p", Range::video, Matrix::bt709},
      {"-pix_fmt yuvj420p", Range::full, Matrix::bt709},
      {"-pix_fmt yuv420p -color_range pc -colorspace bt709", Range::full, Matrix::bt709},
      {"-pix_fmt yuvj420p -colorspace bt470bg", Range::full, Matrix::bt601},
      {"-pix_fmt yuv420p -colorspace smpte170m", Range::video, Matrix::bt601},
  };
  const std::size_t luma = kWidth * kHeight;
  const std::size_t frame_bytes = luma * 3 / 2;
  for (const auto& c : cases) {
    const Theirs theirs = decode_theirs(*this, testsrc(), c.options);
    ASSERT_EQ(theirs.planes.size(), frame_bytes * kFrames) << c.options;
    ASSERT_EQ(theirs.pictures.size(), kFrames) << c.options;
    for (std::size_t f = 0; f < kFrames; ++f) {
      const auto* y = reinterpret_cast<const std::uint8_t*>(theirs.planes.data() + f * frame_bytes);
      YuvSource source{y, luma, kWidth, y + luma, luma / 4, kWidth / 2,
                       y + luma * 5 / 4, luma / 4, kWidth / 2, kWidth, kHeight};
      source.range = c.range;
      source.matrix = c.matrix;
      auto expected = color::to_rgba(source);
      ASSERT_TRUE(expected);
      ASSERT_EQ(theirs.pictures[f].width, kWidth);
      ASSERT_EQ(theirs.pictures[f].height, kHeight);
      EXPECT_EQ(theirs.pictures[f].pixels, *expected) << c.options << ", frame " << f;
    }
  }
}

// Grey is the same in every matrix: a full-range stream of level 32 must come
// back at 32, where reading it as video range would give 19.
TEST_F(Ffmpeg, FullRangeGreyKeepsItsLevel) {
  const Theirs theirs = decode_theirs(
      *this, "color=c=0x202020:size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=30",
      "-pix_fmt yuvj420p");
  ASSERT_EQ(theirs.pictures.size(), kFrames);
  for (const auto& picture : theirs.pictures) {
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(picture.pixels[i + c], 32, 2) << i;
    }
  }
}

// The most compact key frames an encoder makes (flat picture, CABAC, lowest
// quality) still carry slice data enough for the decoder to take their size.
TEST_F(Ffmpeg, ItsMostCompactKeyFramesDecode) {
  const Theirs theirs =
      decode_theirs(*this, "color=c=gray:size=2560x1440:rate=30", "-profile:v high -bf 0 -preset veryslow -crf 51");
  ASSERT_EQ(theirs.pictures.size(), kFrames);
  EXPECT_EQ(theirs.pictures[0].width, 2560u);
}

}  // namespace
}  // namespace nivor::viewer
