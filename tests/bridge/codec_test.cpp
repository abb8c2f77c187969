// The byte format of values between the UI program and the core.

#include <gtest/gtest.h>

#include <string>

#include "nivor/bridge/entry/values.h"

namespace nivor::bridge {
namespace {

template <class T>
Bytes encoded(const T& value) {
  Writer w;
  encode(w, value);
  return Bytes(w.data(), w.data() + w.size());
}

template <class T>
T decoded(const Bytes& bytes) {
  Reader r(bytes);
  T value = decode<T>(r);
  // A correct value is not enough: a decode that leaves bytes unread fails here too. EXPECT is
  // used because ASSERT's bare return does not compile in a function that returns a value.
  EXPECT_EQ(r.remaining(), 0u);
  return value;
}

// The panic text of decoding `bytes` as T, or "" when it decodes.
template <class T>
std::string refusal(const Bytes& bytes) {
  Reader r(bytes);
  // Only Panic is turned into text; another exception leaves the helper and fails the test. Unread
  // bytes are not checked, so "" means just that a T could be read from the front.
  try {
    (void)decode<T>(r);
  } catch (const Panic& e) {
    return e.what();
  }
  return "";
}

// Numbers go low byte first, and texts and lists start with a four-byte count. A text's count is
// of bytes, not characters: "hé" has 3, since é takes the two bytes C3 A9.
TEST(BridgeCodec, EncodingTable) {
  EXPECT_EQ(encoded(Text()), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(encoded(Optional<Text>()), (Bytes{0}));
  // Absent is a single 0 byte; present but empty is a 1 byte and then the empty text's own zero
  // count, so the two stay distinct.
  EXPECT_EQ(encoded(Optional<Text>(Text())), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(encoded(Text("hé")), (Bytes{3, 0, 0, 0, 'h', 0xC3, 0xA9}));
  EXPECT_EQ(encoded(u16{0x1234}), (Bytes{0x34, 0x12}));
  EXPECT_EQ(encoded(i32{-2}), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encoded(u64{0x0102030405060708}), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(encoded(f32{1.0f}), (Bytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(encoded(List<Text>{"a", ""}), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}));
  EXPECT_EQ(encoded(ConnectionPath::wss_relay), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(encoded(Optional<List<Text>>(List<Text>{})), (Bytes{1, 0, 0, 0, 0}));
  // A record is its fields in order, nothing around them.
  EXPECT_EQ(encoded(RemoteDisplays{{{7, 1, 2}}, 7}),
            (Bytes{1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(encoded(ReadinessCheck{ReadinessItem::never_sleep, ReadinessState::unknown}),
            (Bytes{3, 0, 0, 0, 2, 0, 0, 0}));
}

// Flag bytes are not limited to 0 and 1: 2 reads as true, and 7 marks a present u32 whose four
// bytes then give 5.
TEST(BridgeCodec, LenientBytesDecodeAsTrueAndPresent) {
  EXPECT_TRUE(decoded<bool>({2}));
  EXPECT_FALSE(decoded<bool>({0}));
  EXPECT_EQ(decoded<Optional<u32>>({7, 5, 0, 0, 0}), Optional<u32>(5));
}

// A round trip would miss an encode and a decode that share one mistake; the exact bytes are
// pinned in EncodingTable. The values here include an absent optional and an empty text.
TEST(BridgeCodec, RecordsRoundTrip) {
  const PeerInfo peer{"Ann", "laptop", "Linux", "1.0.4", "ann-pc", Bytes{1, 2, 3}, ""};
  EXPECT_EQ(decoded<PeerInfo>(encoded(peer)), peer);
  const PickedFile file{"a.txt", std::nullopt, 9};
  EXPECT_EQ(decoded<PickedFile>(encoded(file)), file);
  const FileUpdate update{FileUpdateKind::received, 4, true, {{"a", 10}, {"b", 0}}, 10, 10,
                          FileDeclineReason::busy, FileStopReason::failed, {"/tmp/a"}};
  EXPECT_EQ(decoded<FileUpdate>(encoded(update)), update);
}

// Each refusal runs while the array is being built, before the loop compares anything. The UTF-8
// rows sit at the edges: ED A0 80 would be U+D800, E0 80 AF is an overlong "/", and F4 90 80 80
// would be U+110000. The row with U+10FFFF and U+D7FF must decode, so its expected text is empty.
TEST(BridgeCodec, RefusalTexts) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"enum past its last value", refusal<FileDeclineReason>({5, 0, 0, 0}), "Invalid variant for FileDeclineReason: 5"},
      {"ReadinessItem 7", refusal<ReadinessItem>({7, 0, 0, 0}), "Invalid variant for ReadinessItem: 7"},
      {"negative enum", refusal<SystemKey>({0xFF, 0xFF, 0xFF, 0xFF}), "Invalid variant for SystemKey: -1"},
      {"negative count", refusal<Bytes>({0xFF, 0xFF, 0xFF, 0xFF}), std::string(decode_text::kNegativeCount)},
      // A huge count is refused before anything is allocated.
      {"count beyond the bytes", refusal<List<Text>>({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),
       std::string(decode_text::kCountTooLarge)},
      {"text shorter than its count", refusal<Text>({3, 0, 0, 0, 'a'}), std::string(decode_text::kCountTooLarge)},
      {"cut number", refusal<u32>({1, 2, 3}), std::string(decode_text::kPastEnd)},
      {"invalid UTF-8", refusal<Text>({2, 0, 0, 0, 0xC3, 0x28}), std::string(decode_text::kInvalidUtf8)},
      {"surrogate in UTF-8", refusal<Text>({3, 0, 0, 0, 0xED, 0xA0, 0x80}), std::string(decode_text::kInvalidUtf8)},
      {"overlong UTF-8", refusal<Text>({3, 0, 0, 0, 0xE0, 0x80, 0xAF}), std::string(decode_text::kInvalidUtf8)},
      {"UTF-8 above U+10FFFF", refusal<Text>({4, 0, 0, 0, 0xF4, 0x90, 0x80, 0x80}),
       std::string(decode_text::kInvalidUtf8)},
      {"UTF-8 cut at the end", refusal<Text>({3, 0, 0, 0, 'a', 0xE2, 0x82}), std::string(decode_text::kInvalidUtf8)},
      {"largest code points", refusal<Text>({7, 0, 0, 0, 0xF4, 0x8F, 0xBF, 0xBF, 0xED, 0x9F, 0xBF}), ""},
      {"record cut in its last field", refusal<ReadinessCheck>({0, 0, 0, 0, 1, 0}), std::string(decode_text::kPastEnd)},
      {"optional without its value", refusal<Optional<Text>>({1}), std::string(decode_text::kPastEnd)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

}  // namespace
}  // namespace nivor::bridge
