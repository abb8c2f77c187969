// Peer messages: the fixed encodings in both directions, rejections, merging
// and last-occurrence rules (checked by re-encoding), and debug texts.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/side_messages.h"

namespace nivor::protocol_share {
namespace {

// Drops only the spaces that group bytes in the tables, then converts the rest. Running to_hex
// over the result gives one spelling, so expected and actual strings compare equal whatever their
// spacing or letter case.
Bytes hex(std::string_view h) {
  std::string s;
  for (char c : h) {
    if (c != ' ') s += c;
  }
  return from_hex(s);
}

using AnyMessage = std::variant<ControlMessage, InputMessage, ClipboardText, FileChunk, RefineTile>;

// One row of the encoding table. The name becomes part of the gtest name, so it must be unique and
// hold only letters, digits and underscores. The bare bytes are the message without a length
// prefix; the test adds the prefix itself.
struct Worked {
  const char* name;
  std::function<AnyMessage()> make;
  const char* bare;
};

// Leaves the rotation at its default, so a display built here encodes as three fields at most.
Display display(std::uint32_t id, std::uint32_t w, std::uint32_t h) {
  Display d;
  d.id = id;
  d.width = w;
  d.height = h;
  return d;
}

Mouse mouse(MouseAction action, MouseButtonKind button, float x, float y) {
  Mouse m;
  m.action = action;
  m.button = button;
  m.x = x;
  m.y = y;
  return m;
}

// The table is a function-local static, so it is built on first use and is ready when the suite is
// instantiated during static initialisation. Two rules run through the rows: a field holding its
// default value takes no bytes, while a chosen body is written even when it is empty, as its key
// and a zero length.
const std::vector<Worked>& worked() {
  static const std::vector<Worked> table = {
      {"ViewerHello",
       [] {
         Hello h;
         // The expected bytes spell the version out as 08 02 10 06, so raising either constant
         // means changing this row too. The inner length 0A is ten: two bytes for each version
         // number and six for the codec with its key and length.
         h.protocol_major = kProtocolMajor;
         h.protocol_minor = kProtocolMinor;
         h.codecs = {std::string(kCodecH264)};
         return ControlMessage(h);
       },
       "0A 0A 08 02 10 06 1A 04 68 32 36 34"},
      {"FirstFrameShown", [] { return ControlMessage(FirstFrameShown{}); }, "42 00"},
      {"RejectUpdateRequired",
       [] {
         Reject r;
         r.reason = RejectReason::UpdateRequired;
         return ControlMessage(r);
       },
       "2A 02 08 01"},
      {"RejectLocked",
       [] {
         Reject r;
         r.reason = RejectReason::Locked;
         // 300 needs two varint bytes: its low seven bits are 0x2C, which become AC with the
         // continuation bit, and the remaining bits are 2. With the two bytes of the reason and
         // the key of this field, the body is five bytes long.
         r.locked_seconds = 300;
         return ControlMessage(r);
       },
       "2A 05 08 04 10 AC 02"},
      {"NoBody", [] { return ControlMessage(); }, ""},
      {"WelcomeDefaults", [] { return ControlMessage(Welcome{}); }, "22 00"},
      {"ShareInfoEmptyDevice",
       [] {
         ShareInfo s;
         // An engaged but empty device is written as 22 00, while an absent one leaves nothing, as
         // the next row shows. The two states must stay distinct on the wire.
         s.device.emplace();
         return ControlMessage(s);
       },
       "12 02 22 00"},
      {"ShareInfoNoDevice", [] { return ControlMessage(ShareInfo{}); }, "12 00"},
      {"CloseUnspecified", [] { return ControlMessage(Close{}); }, "62 00"},
      {"CloseAwayTooLong",
       [] {
         Close c;
         c.reason = CloseReason::AwayTooLong;
         return ControlMessage(c);
       },
       "62 02 08 01"},
      {"CloseMinusOne",
       [] {
         Close c;
         // A negative enum value is sign-extended to 64 bits before it is written, so it takes ten
         // varint bytes. With the one-byte key that makes eleven, the 0B in the expected length.
         c.reason = static_cast<CloseReason>(-1);
         return ControlMessage(c);
       },
       "62 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"VideoResendPacked",
       [] {
         VideoResend v;
         v.frame_id = 7;
         // Piece indices go out packed: one key, one length, then the varints back to back. Here 1
         // takes one byte and 300 takes two, hence the length 03.
         v.pieces = {1, 300};
         return ControlMessage(v);
       },
       "7A 07 08 07 12 03 01 AC 02"},
      {"VideoResendAll", [] { return ControlMessage(VideoResend{}); }, "7A 00"},
      {"KeyframeRequest", [] { return ControlMessage(KeyframeRequest{}); }, "4A 00"},
      {"VideoIdle",
       [] {
         VideoIdle v;
         v.last_frame = 41;
         return ControlMessage(v);
       },
       "52 02 08 29"},
      {"ClipboardOff", [] { return ControlMessage(ClipboardChanged{}); }, "82 01 00"},
      {"ClipboardOn",
       [] {
         ClipboardChanged c;
         // The body tag is 16, and 16 * 8 + 2 is 130, which no longer fits in seven bits. The key
         // therefore takes two bytes, 82 01, as it does for the other bodies with a tag of 16 or
         // more.
         c.enabled = true;
         return ControlMessage(c);
       },
       "82 01 02 08 01"},
      {"ScreenVisible", [] { return ControlMessage(ScreenHidden{}); }, "BA 01 00"},
      {"PauseVideo",
       [] {
         PauseVideo p;
         p.paused = true;
         return ControlMessage(p);
       },
       "B2 01 02 08 01"},
      {"ShowDisplay",
       [] {
         ShowDisplay s;
         s.display = 2;
         return ControlMessage(s);
       },
       "AA 01 02 08 02"},
      {"DisplayChangedSingle", [] { return ControlMessage(DisplayChanged{}); }, "32 00"},
      {"DisplayChangedTwo",
       [] {
         DisplayChanged d;
         // Each display takes ten bytes with its key and length, and the shown display adds two,
         // which gives the outer length of 22, or 16 in hex. The entries keep the order of the
         // vector.
         d.displays = {display(1, 1920, 1080), display(2, 1280, 1024)};
         d.shown_display = 2;
         return ControlMessage(d);
       },
       "32 16 0A 08 08 01 10 80 0F 18 B8 08 0A 08 08 02 10 80 0A 18 80 08 10 02"},
      {"AdminUnreachable",
       [] {
         AdminWindowsUnreachable a;
         a.reason = AdminUnreachableReason::ServiceRefuses;
         return ControlMessage(a);
       },
       "6A 02 08 02"},
      {"FileOfferBig",
       [] {
         FileOffer f;
         f.offer_id = 1;
         FileInfo info;
         info.name = "x";
         // The value is 2 to the power 32, the smallest size that does not fit in 32 bits. A size
         // cut to 32 bits anywhere in the codec would turn it into 0 and drop the field.
         info.size = 4'294'967'296ull;
         f.files = {info};
         return ControlMessage(f);
       },
       "8A 01 0D 08 01 12 09 0A 01 78 10 80 80 80 80 10"},
      {"FileOfferEmptyFile",
       [] {
         FileOffer f;
         f.offer_id = 3;
         // A list entry is written even when all its fields are defaults, so 12 00 keeps the
         // number of files intact.
         f.files.emplace_back();
         return ControlMessage(f);
       },
       "8A 01 04 08 03 12 00"},
      {"FileAnswerNoSpace",
       [] {
         FileAnswer a;
         a.offer_id = 3;
         // The accepted flag stays false and is left out, so the bytes go from tag 1 straight to
         // tag 3.
         a.reason = FileAnswerReason::NoSpace;
         return ControlMessage(a);
       },
       "92 01 04 08 03 18 02"},
      {"FileAnswerAccepted",
       [] {
         FileAnswer a;
         a.offer_id = 3;
         a.accepted = true;
         return ControlMessage(a);
       },
       "92 01 04 08 03 10 01"},
      {"FileCancelBySender",
       [] {
         FileCancel c;
         c.offer_id = 3;
         c.by_sender = true;
         return ControlMessage(c);
       },
       "9A 01 04 08 03 10 01"},
      {"FileDone",
       [] {
         FileDone d;
         d.offer_id = 3;
         return ControlMessage(d);
       },
       "A2 01 02 08 03"},
      {"UpdateOfferedNone", [] { return ControlMessage(UpdateOffered{}); }, "C2 01 00"},
      {"RefineRequest",
       [] {
         RefineRequest r;
         r.width = 100;
         r.height = 70;
         // The blocks are a bytes field, so the value goes out raw behind a length and not as
         // varints.
         r.blocks = {0x09};
         return ControlMessage(r);
       },
       "72 07 08 64 10 46 1A 01 09"},
      {"MouseMove", [] { return InputMessage(mouse(MouseAction::Move, MouseButtonKind::Unspecified, 0.5f, 0.25f)); },
       "1A 0C 08 01 25 00 00 00 3F 2D 00 00 80 3E"},
      {"MouseLeftPress", [] { return InputMessage(mouse(MouseAction::Down, MouseButtonKind::Left, 0.5f, 0.5f)); },
       "1A 0E 08 02 10 01 25 00 00 00 3F 2D 00 00 00 3F"},
      {"KeyADown",
       [] {
         Key k;
         // The value splits into the seven-bit groups 4, 0 and 0x1C, lowest first, which gives 84
         // 80 1C.
         k.usb_hid = 0x00070004;
         k.down = true;
         return InputMessage(k);
       },
       "2A 06 08 84 80 1C 10 01"},
      {"WheelUp",
       [] {
         Wheel w;
         // Negative deltas are plain sign-extended varints of ten bytes, not the zigzag form,
         // which would store -120 as 239 in two bytes. A peer using the other form would read a
         // wrong distance.
         w.delta_y = -120;
         return InputMessage(w);
       },
       "22 0B 10 88 FF FF FF FF FF FF FF FF 01"},
      {"NextInputLanguage",
       [] {
         GlobalAction g;
         g.key = GlobalActionKey::NextInputLanguage;
         return InputMessage(g);
       },
       "12 02 08 04"},
      {"GlobalActionUnspecified", [] { return InputMessage(GlobalAction{}); }, "12 00"},
      {"TextHi",
       [] {
         Text t;
         t.text = "hi";
         return InputMessage(t);
       },
       "32 04 0A 02 68 69"},
      {"TouchDown",
       [] {
         Touch t;
         t.action = TouchAction::Down;
         t.x = 0.5f;
         t.y = 0.5f;
         return InputMessage(t);
       },
       "0A 0C 10 01 25 00 00 00 3F 2D 00 00 00 3F"},
      {"TouchAtOrigin",
       [] {
         Touch t;
         // A position of exactly 0, 0 leaves no coordinate bytes, so a receiver cannot tell it
         // from a touch whose coordinates were not sent.
         t.action = TouchAction::Move;
         return InputMessage(t);
       },
       "0A 02 10 02"},
      {"InputNoBody", [] { return InputMessage(); }, ""},
      {"ClipboardText",
       [] {
         // The side messages have no envelope around them: their own fields start at the first
         // byte, and the reader must already know which type to decode.
         ClipboardText c;
         c.text = "abc";
         return AnyMessage(c);
       },
       "0A 03 61 62 63"},
      {"FileChunkFirstFile",
       [] {
         FileChunk c;
         c.offer_id = 7;
         c.data = {1, 2, 3};
         return AnyMessage(c);
       },
       "08 07 1A 03 01 02 03"},
      {"RefineTile",
       [] {
         // Tags 2 and 4 hold defaults and are absent. The remaining fields appear in rising tag
         // order, which the encoder must keep for the bytes to match.
         RefineTile t;
         t.capture_ms = 1;
         t.x = 64;
         t.width = 2;
         t.height = 3;
         t.format = TileFormat::QoiZstd;
         t.data = {0xAB};
         return AnyMessage(t);
       },
       "08 01 18 40 28 02 30 03 38 01 42 01 AB"},
  };
  return table;
}

class WorkedEncoding : public ::testing::TestWithParam<Worked> {};

// Runs each row through the concrete type held in the variant, since encoding and decoding belong
// to that type and the bytes do not name it. The row is checked bare and then length-delimited,
// each time in both directions.
TEST_P(WorkedEncoding, BothDirectionsAndBothForms) {
  const AnyMessage message = GetParam().make();
  const Bytes bare = hex(GetParam().bare);
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        EXPECT_EQ(to_hex(m.encode_to_vec()), to_hex(bare));
        // The length is computed separately from the writing, and a mismatch would put a wrong
        // prefix in front of nested or framed messages.
        EXPECT_EQ(m.encoded_len(), bare.size());
        auto decoded = M::decode(bare);
        // A failed ASSERT returns from the enclosing function, here the lambda, so the decoded
        // value is not dereferenced after an error.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, m);

        Bytes framed;
        // Builds the expected frame independently of the encoder under test. For an empty message
        // the frame is the single byte 00.
        wire::append_varint(framed, bare.size());
        framed.insert(framed.end(), bare.begin(), bare.end());
        const Bytes ours = m.encode_length_delimited_to_vec();
        EXPECT_EQ(to_hex(ours), to_hex(framed));
        // Equal capacity and size show that the buffer was reserved at its final length, prefix
        // included, and did not grow while being written.
        EXPECT_EQ(ours.capacity(), ours.size());
        auto unframed = M::decode_length_delimited(framed);
        ASSERT_TRUE(unframed.has_value());
        EXPECT_EQ(*unframed, m);
      },
      message);
}

INSTANTIATE_TEST_SUITE_P(Peer, WorkedEncoding, ::testing::ValuesIn(worked()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins whole frames as literal text, without the helper code that the table test uses. The prefix
// counts the body's own key and length as well: the ten bytes of Hello plus two give 0c.
TEST(PeerFrames, PrefixesAsListed) {
  Hello h;
  h.protocol_major = 2;
  h.protocol_minor = 6;
  h.codecs = {"h264"};
  EXPECT_EQ(to_hex(ControlMessage(h).encode_length_delimited_to_vec()), "0c0a0a080210061a0468323634");
  EXPECT_EQ(to_hex(ControlMessage().encode_length_delimited_to_vec()), "00");
  EXPECT_EQ(to_hex(ControlMessage(FirstFrameShown{}).encode_length_delimited_to_vec()), "024200");
  EXPECT_EQ(to_hex(ControlMessage(Close{}).encode_length_delimited_to_vec()), "026200");
}

// ---- Rejections ------------------------------------------------------------------

struct Rejected {
  const char* name;
  bool input;  // decode as InputMessage rather than ControlMessage
  // Only the pointer is kept, so the text behind it must live as long as the registered test
  // parameters.
  const char* bytes;
  wire::DecodeError error;
};

class Rejection : public ::testing::TestWithParam<Rejected> {};

TEST_P(Rejection, FailsTheWholeDecode) {
  const Bytes b = hex(GetParam().bytes);
  // The error is copied into a local value because the decode result is a temporary that ends with
  // this statement.
  const std::error_code error =
      GetParam().input ? InputMessage::decode(b).error() : ControlMessage::decode(b).error();
  EXPECT_EQ(error, GetParam().error) << error.message();
}

// Writes all start markers before the end markers, so the groups nest to the given depth and do
// not follow one another. Tag 26 must stay unknown to ControlMessage; if a body ever takes that
// tag, these bytes would test something else.
std::string groups(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "D3 01 ";  // start group, tag 26
  for (int i = 0; i < depth; ++i) s += "D4 01 ";  // end group, tag 26
  return s;
}

// The string is static because the table row stores only its c_str pointer, which would dangle
// with a temporary. At 101 levels it is one past the deepest nesting that is still accepted.
const std::string& deep_groups() {
  static const std::string s = groups(101);
  return s;
}

using E = wire::DecodeError;
// Some rows sit right at a limit. The tenth varint byte can supply only bit 63, so 02 there is
// invalid while 01 is fine. NestedFieldPastItsLength has its missing byte in the buffer, but
// outside the two bytes the body claims, so reads must stop at the body's end and not at the
// buffer's. MismatchedEndGroup opens tag 26 and closes tag 27. PiecesAsFixed32 fails because piece
// indices may arrive only as single varints or as a packed list.
INSTANTIATE_TEST_SUITE_P(
    Peer, Rejection,
    ::testing::Values(
        Rejected{"HelloMajorLengthDelimited", false, "0A 02 0A 00", E::wrong_wire_type},
        Rejected{"BodyAsVarint", true, "08 00", E::wrong_wire_type},
        Rejected{"FloatAsVarint", true, "1A 02 20 00", E::wrong_wire_type},
        Rejected{"PiecesAsFixed32", false, "7A 07 08 07 15 00 00 00 00", E::wrong_wire_type},
        Rejected{"FilesAsVarint", false, "8A 01 02 10 00", E::wrong_wire_type},
        Rejected{"TenthVarintByteAboveOne", false, "62 0B 08 FF FF FF FF FF FF FF FF FF 02", E::invalid_varint},
        Rejected{"ElevenByteVarint", false, "62 0C 08 FF FF FF FF FF FF FF FF FF 81 00", E::invalid_varint},
        Rejected{"TagZero", false, "02 00", E::invalid_tag},
        Rejected{"WireTypeSix", false, "0E", E::invalid_wire_type},
        Rejected{"WireTypeSeven", false, "0F", E::invalid_wire_type},
        Rejected{"KeyAtTwoToThe32", false, "80 80 80 80 10 00", E::invalid_key},
        Rejected{"LengthPastEnd", false, "0A 05 08 02", E::buffer_underflow},
        Rejected{"NestedFieldPastItsLength", false, "0A 02 10 AC 02", E::buffer_underflow},
        Rejected{"VarintCutOff", false, "0A 02 08 80", E::buffer_underflow},
        Rejected{"InvalidUtf8", false, "0A 03 1A 01 FF", E::invalid_utf8},
        Rejected{"StrayEndGroup", false, "D4 01", E::unexpected_end_group},
        Rejected{"MismatchedEndGroup", false, "D3 01 DC 01", E::unexpected_end_group},
        Rejected{"UnterminatedGroup", false, "D3 01 08 01", E::buffer_underflow},
        Rejected{"GroupsTooDeep", false, deep_groups().c_str(), E::recursion_limit},
        Rejected{"ShortFloat", true, "1A 04 25 00 00 3F", E::buffer_underflow},
        Rejected{"PackedEndsInsideVarint", false, "7A 04 12 02 80 80", E::buffer_underflow}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the depth limit. The groups are skipped as an unknown field, so the decode
// succeeds and leaves the message without a body.
TEST(PeerDecode, OneHundredNestedGroupsAreSkipped) {
  auto m = ControlMessage::decode(hex(groups(100)));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_body());
}

// ---- Merging, last occurrence, unknown tags: checked by re-encoding -------------

struct Canonical {
  const char* name;
  bool input;
  const char* received;
  // Comparing encodings checks the whole decoded state at once: a field wrongly kept, lost or
  // replaced changes these bytes.
  const char* reencoded;
};

class Canonicalised : public ::testing::TestWithParam<Canonical> {};

TEST_P(Canonicalised, DecodesToTheMessageThatEncodesAsExpected) {
  const Bytes in = hex(GetParam().received);
  Bytes out;
  if (GetParam().input) {
    auto m = InputMessage::decode(in);
    ASSERT_TRUE(m) << m.error().message();
    out = m->encode_to_vec();
  } else {
    auto m = ControlMessage::decode(in);
    ASSERT_TRUE(m) << m.error().message();
    out = m->encode_to_vec();
  }
  EXPECT_EQ(to_hex(out), to_hex(hex(GetParam().reencoded)));
}

// In SameKindMerges the second Hello changes the major version from 2 to 3, leaves minor 6 alone
// because it does not carry it, and appends vp8 behind h264. Scalars and strings are replaced,
// lists grow, and nested messages merge field by field. In Uint32Truncates the varint is 2 to the
// power 32 plus 2, of which 2 remains. MixedPieceForms must keep arrival order across both forms,
// giving 1, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Peer, Canonicalised,
    ::testing::Values(
        // Unpacked piece indices read as the packed list.
        Canonical{"UnpackedPieces", false, "7A 07 08 07 10 01 10 AC 02", "7A 07 08 07 12 03 01 AC 02"},
        Canonical{"MixedPieceForms", false, "7A 08 12 01 01 10 02 12 01 03", "7A 05 12 03 01 02 03"},
        // Later body of another kind replaces; same kind merges.
        Canonical{"OtherKindReplaces", false, "2A 02 08 01 42 00", "42 00"},
        Canonical{"SameKindMerges", false,
                  "0A 0A 08 02 10 06 1A 04 68 32 36 34 0A 07 08 03 1A 03 76 70 38",
                  "0A 0F 08 03 10 06 1A 04 68 32 36 34 1A 03 76 70 38"},
        Canonical{"MemberMessageMerges", false, "12 05 22 03 0A 01 61 12 05 22 03 12 01 62",
                  "12 08 22 06 0A 01 61 12 01 62"},
        Canonical{"FilesAppend", false, "8A 01 02 12 00 8A 01 04 12 02 10 05", "8A 01 06 12 00 12 02 10 05"},
        Canonical{"LastScalarWins", false, "52 04 08 01 08 29", "52 02 08 29"},
        Canonical{"LastStringWins", true, "32 06 0A 01 61 0A 01 62", "32 03 0A 01 62"},
        Canonical{"InputSameKindMerges", true, "1A 02 08 01 1A 05 25 00 00 00 3F", "1A 07 08 01 25 00 00 00 3F"},
        Canonical{"InputOtherKindReplaces", true, "1A 02 08 01 2A 02 10 01", "2A 02 10 01"},
        // Unknown tags are skipped and not kept.
        Canonical{"UnknownBodyTag", false, "D2 01 00", ""},
        Canonical{"UnknownHelloField", false, "0A 04 48 05 08 02", "0A 02 08 02"},
        Canonical{"UnknownOfEveryWireType", false,
                  "0A 19 48 01 51 00 00 00 00 00 00 00 00 5A 01 00 63 08 01 64 6D 00 00 00 00 08 02",
                  "0A 02 08 02"},
        // uint32 keeps the low 32 bits; an empty body field still sets the body.
        Canonical{"Uint32Truncates", false, "0A 06 08 82 80 80 80 10", "0A 02 08 02"},
        Canonical{"FalseIsDefault", false, "82 01 02 08 00", "82 01 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerDecode, DecodedMessageOwnsItsBytes) {
  Bytes in = hex("32 04 0A 02 68 69");
  auto m = InputMessage::decode(in);
  ASSERT_TRUE(m);
  // Overwrites the input after decoding. Text that merely pointed into the buffer would now read
  // as zero bytes.
  std::fill(in.begin(), in.end(), 0);
  EXPECT_EQ(std::get<Text>(m->body).text, "hi");
}

TEST(PeerDecode, OpenEnumsAndLargeSizesSurvive) {
  auto welcome = ControlMessage::decode(hex("22 02 08 07"));
  ASSERT_TRUE(welcome);
  // The number 7 must survive as received and not be mapped to a listed permission, above all not
  // to Control.
  EXPECT_EQ(static_cast<int>(std::get<Welcome>(welcome->body).permission), 7);
  EXPECT_NE(std::get<Welcome>(welcome->body).permission, AccessPermission::Control);

  auto offer = ControlMessage::decode(hex("8A 01 0D 08 01 12 09 0A 01 78 10 80 80 80 80 10"));
  ASSERT_TRUE(offer);
  EXPECT_EQ(std::get<FileOffer>(offer->body).files.at(0).size, 4'294'967'296ull);

  auto share = ControlMessage::decode(hex("12 00"));
  ASSERT_TRUE(share);
  // An absent device reads as an empty one through this helper, so callers need not test the
  // optional first.
  EXPECT_EQ(device_or_empty(std::get<ShareInfo>(share->body).device), Device{});
}

TEST(PeerMessages, ClearLeavesNoBody) {
  ControlMessage m{FileOffer{}};
  std::get<FileOffer>(m.body).files.resize(3);
  // Clearing the envelope removes the chosen body itself, while clearing a FileOffer further down
  // only resets its fields.
  m.clear();
  EXPECT_FALSE(m.has_body());
  FileOffer offer;
  offer.files.resize(2);
  offer.clear();
  EXPECT_TRUE(offer.files.empty());
  InputMessage in{Key{}};
  in.clear();
  EXPECT_FALSE(in.has_body());
}

// ---- Debug text --------------------------------------------------------------------

TEST(PeerDebugText, Forms) {
  Reject reject;
  reject.reason = RejectReason::Locked;
  reject.locked_seconds = 300;
  EXPECT_EQ(reject.debug_text(), "Reject { reason: Locked, locked_seconds: 300 }");
  EXPECT_EQ(ControlMessage(reject).debug_text(),
            "ControlMessage { body: Reject(Reject { reason: Locked, locked_seconds: 300 }) }");
  EXPECT_EQ(ControlMessage().debug_text(), "ControlMessage { body: None }");
  EXPECT_EQ(FirstFrameShown().debug_text(), "FirstFrameShown {}");

  VideoResend resend;
  resend.frame_id = 7;
  resend.pieces = {1, 300};
  EXPECT_EQ(resend.debug_text(), "VideoResend { frame_id: 7, pieces: [1, 300] }");

  Close close;
  close.reason = CloseReason::AwayTooLong;
  EXPECT_EQ(close.debug_text(), "Close { reason: AwayTooLong }");
  // An enum value without a name prints as its number, so text for messages from a newer peer
  // stays readable.
  close.reason = static_cast<CloseReason>(9);
  EXPECT_EQ(close.debug_text(), "Close { reason: 9 }");

  RefineRequest refine;
  refine.width = 100;
  refine.blocks = {9, 255};
  // Unlike the encoding, the debug text also shows fields at their default, such as the height.
  // Bytes print as decimal numbers.
  EXPECT_EQ(refine.debug_text(), "RefineRequest { width: 100, height: 0, blocks: [9, 255] }");

  Touch touch;
  touch.action = static_cast<TouchAction>(9);
  touch.x = 0.25f;
  EXPECT_EQ(InputMessage(touch).debug_text(),
            "InputMessage { body: Touch(Touch { pointer: 0, action: 9, display: 0, x: 0.25, y: 0 }) }");

  Welcome welcome;
  welcome.permission = AccessPermission::Control;
  welcome.displays = {display(1, 1920, 1080)};
  EXPECT_EQ(welcome.debug_text(),
            "Welcome { permission: Control, codec: \"\", displays: [Display { id: 1, width: 1920, height: 1080, "
            "rotation: 0 }], clipboard: false, shown_display: 0 }");
}

// Prints the request through its envelope, so nested printing is covered too. Each credential has
// its own recognisable text, which lets a leak be traced to its field.
TEST(PeerDebugText, CredentialsAreNeverShown) {
  AccessRequest request;
  request.name = "Ann";
  request.staff_proof = to_bytes("staff-token-xyz");
  request.unlock.emplace();
  request.unlock->ticket = "ticket-abc";
  request.unlock->secret = "hunter2";
  const std::string text = ControlMessage(request).debug_text();
  EXPECT_EQ(text.find("staff-token"), std::string::npos);
  EXPECT_EQ(text.find("ticket-abc"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The positive checks matter as well: without them an empty debug text would pass the searches
  // above.
  EXPECT_NE(text.find("name: \"Ann\""), std::string::npos);
  EXPECT_NE(text.find("staff_proof: <redacted>"), std::string::npos);
  EXPECT_NE(text.find("unlock: Unlock { ticket: <redacted>, secret: <redacted> }"), std::string::npos);
}

}  // namespace
}  // namespace nivor::protocol_share
