// The codec engine on a schema of its own that uses every field kind the
// engine offers, beyond what the peer messages need.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nivor/wire/message.h"

namespace nivor::wire {
namespace {

// These tests run the codec on message types declared here, whose wire_schema() tells the engine
// the tags and encodings of their members. sample() fills one Kinds with edge values, and the
// encoding, framing, debug text and clearing tests all start from it. Expected bytes are written
// out as hex and turned into Bytes by hex(), so the encoder is held to fixed output and not merely
// to its own decoder. Node nests in itself and serves the size and depth tests. The last tests
// call the varint and UTF-8 helpers directly.
enum class Colour : std::int32_t { Unspecified = 0, Red = 1, Green = 2 };
// The names stand in value order from 0. A value outside them, such as the -7 in sample(), appears
// as its number in debug text, while Green appears by name.
constexpr std::string_view wire_enum_name(Colour c) { return enum_name(c, {"Unspecified", "Red", "Green"}); }

struct Leaf : Message<Leaf> {
  std::string label;
  std::vector<std::uint32_t> marks;  // packed

  static constexpr auto wire_schema() {
    return schema("Leaf", field(1, "label", &Leaf::label), field(2, "marks", &Leaf::marks));
  }
};

struct Empty : Message<Empty> {
  static constexpr auto wire_schema() { return schema("Empty"); }
};

struct Kinds : Message<Kinds> {
  std::int64_t i64 = 0;
  std::int32_t s32 = 0;
  std::int64_t s64 = 0;
  std::uint32_t fx32 = 0;
  std::int64_t sfx64 = 0;
  double dbl = 0;
  Colour colour{};
  std::vector<std::int32_t> loose;  // unpacked
  std::vector<float> floats;        // packed fixed32
  std::vector<Bytes> blobs;
  std::optional<Leaf> leaf;
  std::string token;
  // monostate means that nothing is chosen. The tags in the schema follow the alternatives after
  // it, so index 1 is Leaf with tag 20 and index 2 is Empty with tag 300; reordering one list
  // without the other would change the wire form.
  std::variant<std::monostate, Leaf, Empty> choice;

  static constexpr auto wire_schema() {
    return schema("Kinds",
                  field(1, "i64", &Kinds::i64),
                  field(2, "s32", &Kinds::s32, zigzag),
                  field(3, "s64", &Kinds::s64, zigzag),
                  field(4, "fx32", &Kinds::fx32, fixed),
                  field(5, "sfx64", &Kinds::sfx64, fixed),
                  field(6, "dbl", &Kinds::dbl),
                  field(7, "colour", &Kinds::colour),
                  field(8, "loose", &Kinds::loose, unpacked),
                  field(9, "floats", &Kinds::floats),
                  field(10, "blobs", &Kinds::blobs),
                  field(11, "leaf", &Kinds::leaf),
                  field(12, "token", &Kinds::token, redacted),
                  oneof("choice", &Kinds::choice, {{20, "Leaf"}, {300, "Empty"}}));
  }
};

// Self-nesting, to reach the depth limit with messages rather than groups.
struct Node : Message<Node> {
  // A vector may be declared with an element type that is still incomplete, which is what lets
  // Node hold Nodes.
  std::vector<Node> children;
  static constexpr auto wire_schema() { return schema("Node", field(1, "children", &Node::children)); }
};

// Spaces are dropped before from_hex sees the text, so the byte strings in the tests can be
// grouped by field.
Bytes hex(std::string_view h) {
  std::string s;
  for (char c : h) {
    if (c != ' ') s += c;
  }
  return from_hex(s);
}

Kinds sample() {
  Kinds k;
  k.i64 = -2;
  k.s32 = -3;
  // Zigzag maps the minimum to the largest unsigned 64-bit value, which gives the longest varint,
  // ten bytes. By the same mapping -3 becomes 5.
  k.s64 = std::numeric_limits<std::int64_t>::min();
  k.fx32 = 0xDEADBEEF;
  k.sfx64 = -1;
  k.dbl = 1.5;
  k.colour = static_cast<Colour>(-7);
  k.loose = {1, -1, 0};
  k.floats = {1.0f, -2.5f};
  k.blobs = {Bytes{}, Bytes{0xFF}};
  k.leaf.emplace();
  // The label stays empty, so the encoded leaf holds field 2 alone: four bytes, 12 02 80 01.
  k.leaf->marks = {128};
  k.token = "secret-token";
  k.choice.emplace<2>();
  return k;
}

TEST(WireEngine, EveryKindEncodesAsProtobufAndRoundTrips) {
  const Kinds k = sample();
  // A key is the tag times 8 plus the wire type: fx32 gives 4 * 8 + 5 = 0x25. Tag 300 gives 2402,
  // which no longer fits in seven bits and so takes the two bytes E2 12.
  const Bytes expected = hex(
      "08 FE FF FF FF FF FF FF FF FF 01"   // int64 -2: ten bytes
      "10 05"                              // sint32 -3
      "18 FF FF FF FF FF FF FF FF FF 01"   // sint64 min
      "25 EF BE AD DE"                     // fixed32, little-endian
      "29 FF FF FF FF FF FF FF FF"         // sfixed64 -1
      "31 00 00 00 00 00 00 F8 3F"         // double 1.5
      "38 F9 FF FF FF FF FF FF FF FF 01"   // enum -7 sign-extended
      "40 01 40 FF FF FF FF FF FF FF FF FF 01 40 00"  // unpacked: every element, zero too
      "4A 08 00 00 80 3F 00 00 20 C0"      // packed floats
      "52 00 52 01 FF"                     // empty element still written
      "5A 04 12 02 80 01"                  // leaf with packed marks
      "62 0C 73 65 63 72 65 74 2D 74 6F 6B 65 6E"
      "E2 12 00");                         // tag 300 empty body: two-byte key
  const Bytes encoded = k.encode_to_vec();
  EXPECT_EQ(to_hex(encoded), to_hex(expected));
  EXPECT_EQ(k.encoded_len(), expected.size());
  auto back = Kinds::decode(encoded);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, k);
}

TEST(WireEngine, FloatDefaultsAndNan) {
  Kinds k;
  k.dbl = -0.0;
  EXPECT_TRUE(k.encode_to_vec().empty());  // 0 and -0 are not written
  k.dbl = std::numeric_limits<double>::quiet_NaN();
  const Bytes b = k.encode_to_vec();
  // One key byte and eight bytes of double.
  ASSERT_EQ(b.size(), 9u);  // NaN is written
  auto back = Kinds::decode(b);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isnan(back->dbl));
  // NaN compares unequal to itself, so the round trip is checked through isnan and the bytes, not
  // with ==.
  EXPECT_EQ(back->encode_to_vec(), b);
}

TEST(WireEngine, EncodeAppendsAndLengthDelimitedIsExact) {
  const Kinds k = sample();
  // The byte already in the buffer must survive, since encode() adds to the end and does not
  // clear.
  Bytes out{0xAA};
  k.encode(out);
  EXPECT_EQ(out.size(), 1 + k.encoded_len());
  EXPECT_EQ(out[0], 0xAA);

  const Bytes framed = k.encode_length_delimited_to_vec();
  // Equal capacity and size show that the buffer was sized once, from the computed length, and did
  // not grow while being written.
  EXPECT_EQ(framed.capacity(), framed.size());
  EXPECT_EQ(framed.size(), varint_size(k.encoded_len()) + k.encoded_len());
  auto back = Kinds::decode_length_delimited(framed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, k);

  Bytes longer = framed;
  longer.push_back(0);
  // The prefix must match the rest of the buffer exactly: one extra byte is refused as a mismatch,
  // not ignored, and one missing byte fails too.
  EXPECT_EQ(Kinds::decode_length_delimited(longer).error(), DecodeError::frame_mismatch);
  Bytes shorter(framed.begin(), framed.end() - 1);
  EXPECT_FALSE(Kinds::decode_length_delimited(shorter));
}

TEST(WireEngine, ManyNestedMessagesKeepTheirSizesInOrder) {
  // More nested messages than the size cache holds inline.
  Node root;
  // Children get 0, 1 or 2 children of their own in turn, so neighbours differ in size and a
  // cached size used for the wrong message would change the bytes. That makes 40 children and 39
  // grandchildren, 79 nested messages.
  for (int i = 0; i < 40; ++i) {
    // The reference holds for this round alone, because the next emplace_back on root.children may
    // move the elements.
    Node& child = root.children.emplace_back();
    for (int j = 0; j < i % 3; ++j) child.children.emplace_back();
  }
  const Bytes b = root.encode_to_vec();
  EXPECT_EQ(b.size(), root.encoded_len());
  auto back = Node::decode(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root);
}

// Builds from the inside out, since a length prefix needs the size of what it wraps. Depth 1 gives
// 0A 00 and depth 2 gives 0A 02 0A 00, where 0A is the key of field 1 with a length.
Bytes nested_nodes(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) {
    Bytes outer{0x0A};
    append_varint(outer, b.size());
    outer.insert(outer.end(), b.begin(), b.end());
    b = std::move(outer);
  }
  return b;
}

TEST(WireEngine, NestingLimitIsOneHundredMessages) {
  // The root is not counted: the limit applies to the messages nested within it.
  EXPECT_TRUE(Node::decode(nested_nodes(100)));
  EXPECT_EQ(Node::decode(nested_nodes(101)).error(), DecodeError::recursion_limit);
}

TEST(WireEngine, DebugTextShowsKindsAndRedacts) {
  const std::string text = sample().debug_text();
  EXPECT_EQ(text,
            "Kinds { i64: -2, s32: -3, s64: -9223372036854775808, fx32: 3735928559, sfx64: -1, dbl: 1.5, "
            "colour: -7, loose: [1, -1, 0], floats: [1, -2.5], blobs: [[], [255]], "
            "leaf: Leaf { label: \"\", marks: [128] }, token: <redacted>, choice: Empty(Empty {}) }");
  Leaf leaf;
  leaf.label = "a\"b\\\n\x01";
  EXPECT_EQ(leaf.debug_text(), "Leaf { label: \"a\\\"b\\\\\\n\\u{1}\", marks: [] }");
  Kinds none;
  none.colour = Colour::Green;
  EXPECT_NE(none.debug_text().find("colour: Green"), std::string::npos);
  EXPECT_NE(none.debug_text().find("leaf: None"), std::string::npos);
  EXPECT_NE(none.debug_text().find("choice: None"), std::string::npos);
}

TEST(WireEngine, ClearResetsEveryField) {
  Kinds k = sample();
  k.clear();
  EXPECT_EQ(k, Kinds{});
  EXPECT_EQ(k.encoded_len(), 0u);
}

TEST(WireEngine, PackedAndUnpackedFormsBothDecode) {
  // Packed floats given one by one, unpacked ints given packed: both append.
  auto k = Kinds::decode(hex("4D 00 00 80 3F 4A 04 00 00 20 C0 42 02 01 02 40 03"));
  ASSERT_TRUE(k);
  // Elements keep their wire order across both forms: 1.0 comes from the single entry and -2.5
  // from the packed one after it.
  EXPECT_EQ(k->floats, (std::vector<float>{1.0f, -2.5f}));
  EXPECT_EQ(k->loose, (std::vector<std::int32_t>{1, 2, 3}));
  // Packed fixed-size content must be a whole number of elements.
  EXPECT_FALSE(Kinds::decode(hex("4A 03 00 00 80")));
}

TEST(WireEngine, ReadVarintForFraming) {
  // AC 02 is 44 + 2 * 128 = 300. The size of 2 tells the caller where the framed body begins, and
  // the trailing FF is left alone.
  EXPECT_EQ(read_varint(hex("AC 02 FF"))->value, 300u);
  EXPECT_EQ(read_varint(hex("AC 02 FF"))->size, 2u);
  EXPECT_EQ(read_varint(hex("80 80")).error(), DecodeError::buffer_underflow);
  EXPECT_EQ(read_varint(Bytes{}).error(), DecodeError::buffer_underflow);
  EXPECT_EQ(read_varint(hex("FF FF FF FF FF FF FF FF FF 01"))->value, ~std::uint64_t{0});
  // Nine bytes carry 63 bits, so the tenth may add just one more: 01 is the largest value there
  // and 02 overflows. An overlong number is a different error from one that is cut short.
  EXPECT_EQ(read_varint(hex("FF FF FF FF FF FF FF FF FF 02")).error(), DecodeError::invalid_varint);
  EXPECT_EQ(read_varint(hex("FF FF FF FF FF FF FF FF FF 81 00")).error(), DecodeError::invalid_varint);
  // The values sit on both sides of the points where a varint grows: 127 takes one byte and 128
  // two, 16383 takes two and 16384 three.
  for (std::uint64_t v : {0ull, 127ull, 128ull, 16383ull, 16384ull, ~0ull}) {
    Bytes b;
    append_varint(b, v);
    EXPECT_EQ(b.size(), varint_size(v));
    EXPECT_EQ(read_varint(b)->value, v);
  }
}

TEST(WireEngine, Utf8IsStrict) {
  struct Case {
    const char* hex;
    bool valid;
  };
  // Valid and invalid sequences are paired around the limits, such as F4 8F BF BF and the next
  // code point, F4 90 80 80.
  const Case cases[] = {
      {"", true},
      {"68 69", true},
      {"C3 A9", true},              // é
      {"E0 B8 81", true},           // Thai ko kai
      {"F0 9F 98 80", true},        // emoji
      {"F4 8F BF BF", true},        // U+10FFFF
      {"C0 80", false},             // overlong NUL
      {"E0 80 80", false},          // overlong
      {"ED A0 80", false},          // surrogate
      {"F4 90 80 80", false},       // above U+10FFFF
      {"80", false},                // lone continuation
      {"C3", false},                // truncated
      {"61 62 63 64 65 66 67 FF", false},  // bad byte after an ASCII run
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.hex);
    EXPECT_EQ(is_utf8(b.data(), b.size()), c.valid) << c.hex;
  }
}

}  // namespace
}  // namespace nivor::wire
