#include "nivor/viewer/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "codec_support.h"
#include "nivor/host/screen_share.h"
#include "nivor/session/refine.h"
#include "nivor/viewer/h264.h"
#include "nivor/viewer/libav_log.h"
#include "sps_writer.h"

namespace nivor::viewer {
namespace {

using testing::encode_screens;
using testing::psnr;
using testing::synthetic_screen;

constexpr std::uint8_t kDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};

struct Units {
  Bytes sps;
  Bytes pps;
  Bytes slices;  // everything after the parameter sets, start codes included
};

// Splits a key frame of ours (SPS, PPS, then slices) into its parts.
Units split_keyframe(const Bytes& unit) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 4 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) starts.push_back(i);
  }
  EXPECT_GE(starts.size(), 3u);
  Units parts;
  parts.sps.assign(unit.begin() + starts[0], unit.begin() + starts[1]);
  parts.pps.assign(unit.begin() + starts[1], unit.begin() + starts[2]);
  parts.slices.assign(unit.begin() + starts[2], unit.end());
  return parts;
}

Bytes join(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::unique_ptr<LibavDecoder> open_decoder() {
  auto decoder = LibavDecoder::open();
  EXPECT_TRUE(decoder);
  return decoder ? std::move(*decoder) : nullptr;
}

TEST(LibavDecoder, RoundTripOfScreenContentKeepsQuality) {
  const auto units = encode_screens(640, 360, 8);
  auto decoder = open_decoder();
  for (std::uint32_t frame = 0; frame < units.size(); ++frame) {
    auto pictures = decoder->decode(units[frame]);
    ASSERT_TRUE(pictures) << pictures.error().text();
    ASSERT_EQ(pictures->size(), 1u) << "frame " << frame;
    const double quality = psnr(pictures->front(), synthetic_screen(640, 360, frame));
    EXPECT_GT(quality, 35.0) << "frame " << frame;
  }
  EXPECT_EQ(decoder->sessions_made(), 1u);
}

// The encoder skips blocks it is told are unchanged without searching them:
// a block whose colour alone changes, at the same brightness, is still coded,
// and stays so in the pictures after it.
TEST(LibavDecoder, AChangeOfColourAloneIsCodedAndKept) {
  constexpr std::uint32_t kWidth = 128;
  constexpr std::uint32_t kHeight = 64;
  auto encoder = host::open_x264_encoder_with_slices(kWidth, kHeight, 4'000'000, testing::kTestSlices);
  ASSERT_TRUE(encoder);
  auto decoder = open_decoder();
  Bytes nv12(kWidth * kHeight * 3 / 2, 128);
  // R minus B at a pixel of the decoded picture.
  const auto warmth = [&](const Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * picture.width + x) * 4;
    return int{picture.pixels[at]} - int{picture.pixels[at + 2]};
  };
  for (std::uint32_t frame = 0; frame < 4; ++frame) {
    if (frame == 1) {
      // The block at 32…47 × 16…31: chroma rows 8…15, bytes 32…47 of each.
      for (std::uint32_t row = 8; row < 16; ++row) {
        for (std::uint32_t i = 32; i < 48; i += 2) {
          nv12[kWidth * kHeight + row * kWidth + i] = 90;       // U
          nv12[kWidth * kHeight + row * kWidth + i + 1] = 200;  // V
        }
      }
    }
    auto units = (*encoder)->encode(nv12, frame * 33, frame == 0);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    auto pictures = decoder->decode(units->front());
    ASSERT_TRUE(pictures) << pictures.error().text();
    ASSERT_EQ(pictures->size(), 1u);
    const Picture& shown = pictures->front();
    if (frame == 0) {
      EXPECT_LT(std::abs(warmth(shown, 40, 24)), 8);
    } else {
      EXPECT_GT(warmth(shown, 40, 24), 100) << "frame " << frame;
    }
    EXPECT_LT(std::abs(warmth(shown, 100, 50)), 8) << "frame " << frame;
  }
}

TEST(LibavDecoder, DelimiterAndParameterSetsInFrontStartOneSession) {
  const auto units = encode_screens(320, 240, 3, {2});
  auto decoder = open_decoder();
  auto first = decoder->decode(join({kDelimiter, units[0]}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(decoder->decode(units[1])->size(), 1u);
  // The forced key frame repeats the same sets: the session stays.
  EXPECT_EQ(decoder->decode(units[2])->size(), 1u);
  EXPECT_EQ(decoder->sessions_made(), 1u);
}

TEST(LibavDecoder, ParameterSetsAloneGiveNothingAndServeTheNextSlice) {
  const auto parts = split_keyframe(encode_screens(320, 240, 1).front());
  auto decoder = open_decoder();
  auto none = decoder->decode(join({parts.sps, parts.pps}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(decoder->sessions_made(), 0u);
  auto pictures = decoder->decode(parts.slices);
  ASSERT_TRUE(pictures) << pictures.error().text();
  ASSERT_EQ(pictures->size(), 1u);
  EXPECT_EQ(pictures->front().width, 320u);
}

TEST(LibavDecoder, SliceBeforeAnyParameterSetsGivesNothing) {
  const auto parts = split_keyframe(encode_screens(320, 240, 1).front());
  auto decoder = open_decoder();
  auto pictures = decoder->decode(parts.slices);
  ASSERT_TRUE(pictures);
  EXPECT_TRUE(pictures->empty());
  EXPECT_EQ(decoder->sessions_made(), 0u);
}

TEST(LibavDecoder, NewSizeStartsANewSessionBeforeItsSlice) {
  const auto small = encode_screens(320, 240, 2);
  const auto large = encode_screens(640, 480, 1);
  auto decoder = open_decoder();
  ASSERT_EQ(decoder->decode(small[0])->size(), 1u);
  ASSERT_EQ(decoder->decode(small[1])->size(), 1u);
  auto pictures = decoder->decode(large[0]);
  ASSERT_TRUE(pictures) << pictures.error().text();
  ASSERT_EQ(pictures->size(), 1u);
  EXPECT_EQ(pictures->front().width, 640u);
  EXPECT_EQ(pictures->front().height, 480u);
  EXPECT_EQ(pictures->front().pixels.size(), 640u * 480 * 4);
  EXPECT_EQ(decoder->sessions_made(), 2u);
}

TEST(LibavDecoder, ThreeByteStartCodesAndTrailingZerosAreAccepted) {
  const auto units = encode_screens(320, 240, 1);
  Bytes rewritten;
  const Bytes& unit = units[0];
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const bool four = i + 4 <= unit.size() && unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1;
    if (four) {
      if (i != 0) rewritten.insert(rewritten.end(), {0, 0});  // trailing zeros of the previous unit
      rewritten.insert(rewritten.end(), {0, 0, 1});
      i += 3;
    } else {
      rewritten.push_back(unit[i]);
    }
  }
  auto decoder = open_decoder();
  auto expected = open_decoder()->decode(unit);
  auto pictures = decoder->decode(rewritten);
  ASSERT_TRUE(pictures) << pictures.error().text();
  ASSERT_EQ(pictures->size(), 1u);
  EXPECT_EQ(pictures->front(), expected->front());
}

TEST(LibavDecoder, DecodingWithoutShowingAdvancesTheState) {
  const auto units = encode_screens(320, 240, 4);
  auto decoder = open_decoder();
  auto reference = open_decoder();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decoder->decode_without_showing(units[i]), std::nullopt);
    ASSERT_TRUE(reference->decode(units[i]));
  }
  auto pictures = decoder->decode(units[3]);
  ASSERT_TRUE(pictures);
  ASSERT_EQ(pictures->size(), 1u);
  EXPECT_EQ(pictures->front(), reference->decode(units[3])->front());
}

TEST(LibavDecoder, CorruptSliceFailsAndTheNextKeyFrameRecovers) {
  const auto units = encode_screens(320, 240, 3, {2});
  const auto parts = split_keyframe(units[0]);
  Bytes broken = join({parts.sps, parts.pps, ByteView(parts.slices).first(8)});
  for (std::size_t i = 0; i < 64; ++i) broken.push_back(static_cast<std::uint8_t>(0xFF - i));
  auto decoder = open_decoder();
  auto failed = decoder->decode(broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("decoding a ")) << failed.error().text();
  EXPECT_TRUE(failed.error().display_text().starts_with("the system video decoder failed: decoding a "));
  auto recovered = decoder->decode(units[2]);
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(recovered->size(), 1u);
}

// Key frames forced one after another, as a viewer on a lossy path asks for
// them, each stay readable: at the share's rate for the size and at the
// lowest rate pacing scales it down to (a tenth).
TEST(LibavDecoder, ForcedKeyFramesInARowStayReadableAtTheRunningRate) {
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  const std::uint32_t share_rate = host::bit_rate(kWidth, kHeight);
  for (std::uint32_t rate : {share_rate, share_rate / 10}) {
    auto encoder = host::open_x264_encoder(kWidth, kHeight, rate);
    ASSERT_TRUE(encoder);
    auto decoder = open_decoder();
    Bytes nv12;
    for (std::uint32_t frame = 0; frame < 12; ++frame) {
      const bool key = frame == 0 || (frame >= 4 && frame < 8);  // four in a row
      const host::Picture screen = synthetic_screen(kWidth, kHeight, frame);
      host::color::to_nv12(screen, nv12);
      auto units = (*encoder)->encode(nv12, frame * 33, key);
      ASSERT_TRUE(units);
      ASSERT_EQ(units->size(), 1u);
      auto pictures = decoder->decode(units->front());
      ASSERT_TRUE(pictures) << pictures.error().text();
      ASSERT_EQ(pictures->size(), 1u);
      EXPECT_GE(psnr(pictures->front(), screen), 30.0)
          << "rate " << rate << " frame " << frame << (key ? " (key)" : "") << ", " << units->front().size()
          << " bytes";
    }
  }
}

// Where each NAL unit of an access unit begins (at its start code) and ends.
struct Span {
  std::size_t begin, end;
};
std::vector<Span> slice_spans(const Bytes& unit) {
  std::vector<Span> spans;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    if (!spans.empty() && spans.back().end == unit.size()) spans.back().end = unit[i - 1] == 0 ? i - 1 : i;
    if ((unit[i + 3] & 0x1F) == 5) spans.push_back({i, unit.size()});
  }
  return spans;
}

Bytes without(const Bytes& unit, std::size_t begin, std::size_t end) {
  Bytes out(unit.begin(), unit.begin() + begin);
  out.insert(out.end(), unit.begin() + end, unit.end());
  return out;
}

TEST(LibavDecoder, DamagedKeyFramesFail) {
  const Bytes key = encode_screens(640, 360, 1).front();
  const auto slices = slice_spans(key);
  ASSERT_EQ(slices.size(), testing::kTestSlices);
  const Span first = slices.front(), middle = slices[slices.size() / 2], last = slices.back();
  const auto half = [](Span s) { return (s.begin + s.end) / 2; };
  const std::pair<const char*, Bytes> cases[] = {
      {"last byte cut", Bytes(key.begin(), key.end() - 1)},
      {"last slice cut in half", Bytes(key.begin(), key.begin() + half(last))},
      {"middle slice cut in half", without(key, half(middle), middle.end)},
      {"middle slice missing", without(key, middle.begin, middle.end)},
      {"last slice missing", Bytes(key.begin(), key.begin() + last.begin)},
      {"first slice twice", [&] {
         Bytes out(key.begin(), key.begin() + first.end);
         out.insert(out.end(), key.begin() + first.begin, key.end());
         return out;
       }()},
      {"forbidden bit in a slice header", [&] {
         Bytes out = key;
         out[middle.begin + 3] |= 0x80;
         return out;
       }()},
      {"bytes of a slice overwritten", [&] {
         Bytes out = key;
         for (std::size_t i = 0; i < 16; ++i) out[half(middle) + i] = static_cast<std::uint8_t>(0x5A ^ i);
         return out;
       }()},
  };
  for (const auto& [name, damaged] : cases) {
    auto result = open_decoder()->decode(damaged);
    EXPECT_FALSE(result) << name;
  }
}

// A flipped bit that leaves the slice parseable (a sign or a fixed-length
// suffix of a coefficient) cannot be noticed, about 40 % of them; concealed
// damage once passed as good for nearly every flip.
TEST(LibavDecoder, MostFlippedBitsInAKeyFrameFail) {
  const Bytes key = encode_screens(320, 240, 1).front();
  const auto slices = slice_spans(key);
  ASSERT_FALSE(slices.empty());
  auto clean = open_decoder()->decode(key);
  ASSERT_TRUE(clean);
  ASSERT_EQ(clean->size(), 1u);
  std::mt19937 random(11);
  constexpr int kTrials = 200;
  int unnoticed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    Bytes damaged = key;
    const std::size_t at = slices.front().begin + 4 + random() % (key.size() - slices.front().begin - 4);
    damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    auto result = open_decoder()->decode(damaged);
    if (result && (result->size() != 1 || result->front() != clean->front())) ++unnoticed;
  }
  EXPECT_LT(unnoticed, kTrials * 55 / 100);
}

TEST(LibavDecoder, LibavcodecLinesGoToOurLogRateLimited) {
  Bytes damaged = encode_screens(320, 240, 1).front();
  for (std::size_t i = 0; i < 16; ++i) damaged[damaged.size() / 2 + i] ^= 0x5A;
  auto decoder = open_decoder();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(decoder->decode(damaged));  // two or more lines each
  const std::string written = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < written.size(); ++lines) {
    const std::size_t end = std::min(written.find('\n', at), written.size());
    EXPECT_TRUE(written.substr(at, end - at).starts_with("<4>nivor: libavcodec: ")) << written.substr(at, end - at);
    at = end + 1;
  }
  // The limit is process-wide, so earlier tests may have used this window up.
  EXPECT_LE(lines, 2 * libav_log::kLinesPerWindow + 1);
}

TEST(LibavDecoder, UnitCountIsBoundedAndFillerIsDropped) {
  const Bytes key = encode_screens(320, 240, 1).front();
  const auto expected = open_decoder()->decode(key);
  ASSERT_TRUE(expected);
  std::size_t key_units = 0;
  for (std::size_t i = 0; i + 2 < key.size(); ++i) key_units += key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1;
  const auto padded = [&](std::size_t count, std::uint8_t type) {
    Bytes out = key;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {0, 0, 1, type, 0xFF, 0x80});
    return out;
  };
  const std::size_t spare = kMaxUnitsPerAccessUnit - key_units + 2;  // parameter sets do not count
  struct Case {
    const char* name;
    Bytes unit;
    bool decodes;
  };
  const Case cases[] = {
      {"units up to the bound", padded(spare, 0x1E), true},
      {"one unit more", padded(spare + 1, 0x1E), false},
      {"a megabyte of six-byte units", padded((1 << 20) / 6, 0x1E), false},
      {"a megabyte of filler", padded((1 << 20) / 6, 0x0C), true},
  };
  for (const auto& c : cases) {
    auto result = open_decoder()->decode(c.unit);
    ASSERT_EQ(result.has_value(), c.decodes) << c.name;
    if (c.decodes) {
      EXPECT_EQ(*result, *expected) << c.name;
    }
  }
}

TEST(LibavDecoder, UnreadableSequenceParameterSetIsAStreamSettingsFailure) {
  const auto parts = split_keyframe(encode_screens(320, 240, 1).front());
  const Bytes bad_sps = {0, 0, 0, 1, 0x67, 0x42};
  auto decoder = open_decoder();
  auto failed = decoder->decode(join({bad_sps, parts.pps, parts.slices}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("reading the stream settings failed with "))
      << failed.error().text();
  EXPECT_EQ(decoder->sessions_made(), 0u);
}

// A key frame must carry slice data enough for its size before the decoder
// allocates for it: 47 bytes claiming 7680 × 4320 used to cost 91 MB (79 MB
// of it kept until the next size). One with enough bytes that still fails
// keeps nothing.
TEST(LibavDecoder, KeyFrameTooSmallForItsSizeIsRefusedBeforeAnySession) {
  struct Case {
    std::uint32_t width_mbs, height_mbs;
    std::size_t data_bytes;
    const char* failure;
  };
  const Case cases[] = {
      {480, 270, 16, "checking the picture size failed with "},
      {480, 270, 2048, "decoding a frame failed with "},  // enough bytes: libavcodec tries and fails
      {20, 15, 16, "decoding a frame failed with "},
  };
  for (const Case& c : cases) {
    h264::testing::Sps sps;
    sps.width_mbs = c.width_mbs;
    sps.height_units = c.height_mbs;
    sps.crop = {};
    auto decoder = open_decoder();
    auto failed = decoder->decode(h264::testing::small_key_frame(sps, c.data_bytes));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.failure)) << failed.error().text();
    EXPECT_EQ(decoder->sessions_made(), c.failure[0] == 'c' ? 0u : 1u) << c.data_bytes;
    // A session whose first unit failed is not kept: the same unit again
    // starts another one.
    if (c.failure[0] == 'd') {
      EXPECT_FALSE(decoder->decode(h264::testing::small_key_frame(sps, c.data_bytes)));
      EXPECT_EQ(decoder->sessions_made(), 2u) << c.data_bytes;
    }
    // The decoder goes on with the next good key frame.
    auto pictures = decoder->decode(encode_screens(64, 64, 1).front());
    ASSERT_TRUE(pictures) << pictures.error().text();
    EXPECT_EQ(pictures->size(), 1u);
  }
}

// The process's peak resident memory (VmHWM), 0 when unreadable.
std::uint64_t peak_kilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// The sharer's displays bound the picture size: a small key frame claiming
// more is refused before the decoder allocates for it, and the stream in
// use goes on. Rounding up to whole macroblocks is no excess.
TEST(LibavDecoder, SizesBeyondTheAnnouncedDisplaysAreRefusedAndTheStreamGoesOn) {
  const auto units = encode_screens(1920, 1080, 3);
  ASSERT_EQ(units.size(), 3u);
  auto decoder = open_decoder();
  decoder->limit_size(SizeLimit{1920, 1080});
  ASSERT_TRUE(decoder->decode(units[0]));
  ASSERT_TRUE(decoder->decode(units[1]));
  EXPECT_EQ(decoder->sessions_made(), 1u);
  struct Case {
    std::uint32_t width_mbs, height_mbs;
  };
  // 2,147 bytes of slice data are enough for 8K by the bytes rule alone.
  for (const Case c : {Case{480, 270}, Case{121, 68}, Case{120, 69}}) {
    h264::testing::Sps sps;
    sps.width_mbs = c.width_mbs;
    sps.height_units = c.height_mbs;
    sps.crop = {};
    auto refused = decoder->decode(h264::testing::small_key_frame(sps, 2147));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("checking the picture size failed with "))
        << refused.error().text();
  }
  EXPECT_EQ(decoder->sessions_made(), 1u);
  // Five more such frames, as a sharer would send them: the figure is
  // printed, the sessions counted.
  const std::uint64_t peak_before = peak_kilobytes();
  for (int i = 0; i < 5; ++i) {
    h264::testing::Sps sps;
    sps.width_mbs = 480;
    sps.height_units = 270;
    sps.crop = {};
    EXPECT_FALSE(decoder->decode(h264::testing::small_key_frame(sps, 2147)));
  }
  std::printf("five 2,147-byte key frames claiming 7680 x 4320: peak memory %llu KB -> %llu KB\n",
              static_cast<unsigned long long>(peak_before), static_cast<unsigned long long>(peak_kilobytes()));
  EXPECT_EQ(decoder->sessions_made(), 1u);
  auto next = decoder->decode(units[2]);
  ASSERT_TRUE(next) << next.error().text();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_GT(psnr(next->front(), synthetic_screen(1920, 1080, 2)), 30.0);
}

// With the screen refined to exact pixels, a frame whose changed-blocks
// record was lost is compared with the picture before it: the encoder's
// refinement of still areas must not count as a change, the change must.
TEST(Refinement, ALostRecordRevertsTheChangeAndLittleElse) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  constexpr std::uint32_t kBlock = session::refine::kBlock;
  const std::size_t columns = session::refine::blocks_across(kW);
  const std::size_t blocks = columns * session::refine::blocks_across(kH);
  const Bytes nothing_changed((blocks + 7) / 8, 0);
  const session::refine::Instant now{};
  for (const std::uint32_t still_frames : {3u, 20u}) {
    auto encoder = host::open_x264_encoder_with_slices(kW, kH, 4'000'000, testing::kTestSlices);
    ASSERT_TRUE(encoder);
    auto decoder = open_decoder();
    session::refine::Sharpener sharpener;
    host::Picture screen = synthetic_screen(kW, kH, 0);
    std::uint32_t frame = 0;
    Bytes nv12;
    auto show = [&](const std::optional<Bytes>& record) {
      host::color::to_nv12(screen, nv12);
      auto out = (*encoder)->encode(nv12, frame * 33, frame == 0);
      ASSERT_TRUE(out && out->size() == 1);
      auto pictures = decoder->decode(out->front());
      ASSERT_TRUE(pictures && pictures->size() == 1);
      sharpener.add_decoded(kW, kH, pictures->front().pixels, frame * 33, record, now);
      ++frame;
    };
    show(std::nullopt);
    // Tiles of the exact screen, one block row at a time.
    for (std::uint32_t y = 0; y < kH; y += kBlock) {
      for (std::uint32_t x = 0; x < kW; x += 32 * kBlock) {
        session::refine::Tile tile{{}, x, y, std::min(kW - x, 32 * kBlock), std::min(kH - y, kBlock), 0};
        for (std::uint32_t row = y; row < y + tile.height; ++row) {
          for (std::uint32_t col = x; col < x + tile.width; ++col) {
            const std::uint8_t* bgra = screen.pixels.data() + (std::size_t{row} * kW + col) * 4;
            tile.pixels.insert(tile.pixels.end(), {bgra[2], bgra[1], bgra[0], 255});
          }
        }
        ASSERT_TRUE(sharpener.apply(tile));
      }
    }
    for (std::uint32_t i = 0; i < still_frames; ++i) show(nothing_changed);
    auto reverted = [&] {
      std::vector<std::size_t> out;
      for (std::size_t n = 0; n < blocks; ++n) {
        if (!sharpener.exact(static_cast<std::uint32_t>(n % columns), static_cast<std::uint32_t>(n / columns))) {
          out.push_back(n);
        }
      }
      return out;
    };
    ASSERT_TRUE(reverted().empty());

    // A 40 x 40 change across four blocks, its record lost.
    testing::fill_rect(screen, 1000, 620, 40, 40, 200, 40, 40);
    show(std::nullopt);
    const std::vector<std::size_t> lost = reverted();
    for (const std::size_t n : {9 * columns + 15, 9 * columns + 16, 10 * columns + 15, 10 * columns + 16}) {
      EXPECT_TRUE(std::find(lost.begin(), lost.end(), n) != lost.end()) << "block " << n << " kept stale pixels";
    }
    EXPECT_LE(lost.size(), blocks / 20) << still_frames << " still frames";
    std::printf("lost record after %u still frames: %zu of %zu blocks revert\n", still_frames, lost.size(), blocks);
  }
}

}  // namespace
}  // namespace nivor::viewer

namespace nivor::viewer::h264 {
namespace {

TEST(ShownSize, AgreesWithTheEncodersStream) {
  for (auto [w, h] : {std::pair{1920u, 1080u}, {1366u, 768u}, {320u, 240u}}) {
    const auto units = nivor::testing::encode_screens(w, h, 1);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(shown_size(units[0]), (Size{w, h})) << w << "x" << h;
  }
}

}  // namespace
}  // namespace nivor::viewer::h264
