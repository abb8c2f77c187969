// Differential check against protobuf's generated code. Seeded random valid
// messages are built through protobuf's reflection; protobuf's serialization
// must decode with our codec and re-encode byte for byte, and protobuf must
// read our encoding back to the same serialization. protobuf is more lenient
// than our decoder on bad input, so only valid messages are compared.

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/side_messages.h"
#include "share_oracle.pb.h"

namespace nivor::protocol_share {
namespace {

namespace pb = google::protobuf;
using Rng = std::mt19937_64;

// Returns a copy, since the list's backing array ends with the calling expression. The list must
// not be empty, because the index is taken modulo its size.
template <class T>
T pick(Rng& rng, std::initializer_list<T> values) {
  return values.begin()[rng() % values.size()];
}

// Mixes values around the varint length steps, such as 127 and 128 or 16383 and 16384, with values
// above 32 bits, numbers of random width and small ones. Callers filling a uint32 field cast the
// result, so 1 << 32 becomes 0 there.
std::uint64_t random_u64(Rng& rng) {
  switch (rng() % 4) {
    case 0: return pick<std::uint64_t>(rng, {1, 127, 128, 300, 16'383, 16'384, 1ull << 31, 0xFFFF'FFFFull});
    case 1: return pick<std::uint64_t>(rng, {1ull << 32, 1ull << 63, ~0ull});
    case 2: return rng() >> (rng() % 64);
    default: return rng() % 200;
  }
}

// Serves enum fields as well as integers, so listed, unlisted and negative enum values all occur.
// Negative ones exercise the ten-byte varint.
std::int32_t random_i32(Rng& rng) {
  switch (rng() % 3) {
    case 0:
      return pick<std::int32_t>(rng, {-1, -120, 12'000, -12'001, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()});
    case 1: return static_cast<std::int32_t>(rng());
    default: return static_cast<std::int32_t>(rng() % 8);  // mostly listed enum values
  }
}

float random_float(Rng& rng) {
  // -0 is left out on purpose: protobuf writes it, we leave it out like 0.
  switch (rng() % 4) {
    case 0:
      return pick<float>(rng, {0.5f, 1.0f, 0.25f, 1e-30f, -2.5f, 3.4e38f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()});
    case 1: return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    default: {
      float f;
      std::uint32_t bits = static_cast<std::uint32_t>(rng());
      // This bit pattern is -0, so it is swapped for the smallest positive subnormal. Other
      // patterns pass through, including NaNs with arbitrary payloads; these are harmless because
      // the comparison is made on bytes and not on float values.
      if (bits == 0x8000'0000u) bits = 1;
      std::memcpy(&f, &bits, 4);
      return f;
    }
  }
}

// Each piece is a complete UTF-8 character or ASCII text, so any concatenation stays valid; the
// decoder rejects strings that are not. Quotes, backslashes and newlines also feed the debug text.
std::string random_text(Rng& rng) {
  static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\xC3\xA9", "\xE0\xB8\x81",
                                       "\xE0\xBA\xA5", "\xF0\x9F\x98\x80", "\x7F", "h264"};
  std::string s;
  const std::size_t n = rng() % 6;
  for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
  return s;
}

// Up to eight arbitrary bytes, usually not valid UTF-8, so this suits bytes fields and not string
// fields.
std::string random_bytes(Rng& rng) {
  std::string s(rng() % 9, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Declared early because fill and set_field call each other for nested messages.
void fill(pb::Message& m, Rng& rng, int depth);

// Sets one field through reflection, picking the generator by the field's C++ type. Repeated
// fields are handled first, since reflection needs the Add calls for them and the Set calls accept
// only singular fields.
void set_field(pb::Message& m, const pb::FieldDescriptor* f, Rng& rng, int depth) {
  const pb::Reflection* r = m.GetReflection();
  using FD = pb::FieldDescriptor;
  if (f->is_repeated()) {
    const std::size_t n = rng() % 4;
    for (std::size_t i = 0; i < n; ++i) {
      switch (f->cpp_type()) {
        case FD::CPPTYPE_UINT32: r->AddUInt32(&m, f, static_cast<std::uint32_t>(random_u64(rng))); break;
        case FD::CPPTYPE_STRING: r->AddString(&m, f, random_text(rng)); break;
        case FD::CPPTYPE_MESSAGE: fill(*r->AddMessage(&m, f), rng, depth + 1); break;
        // A schema field of a new type fails the test here instead of quietly going uncompared.
        default: FAIL() << "no generator for repeated " << f->full_name();
      }
    }
    return;
  }
  // Leaves about a third of the plain scalars unset. Members of a oneof are exempt because fill
  // has already chosen them, and message fields make their own draw below.
  if (f->cpp_type() != FD::CPPTYPE_MESSAGE && f->containing_oneof() == nullptr && rng() % 3 == 0) return;
  switch (f->cpp_type()) {
    case FD::CPPTYPE_UINT32: r->SetUInt32(&m, f, static_cast<std::uint32_t>(random_u64(rng))); break;
    case FD::CPPTYPE_UINT64: r->SetUInt64(&m, f, random_u64(rng)); break;
    case FD::CPPTYPE_INT32: r->SetInt32(&m, f, random_i32(rng)); break;
    case FD::CPPTYPE_BOOL: r->SetBool(&m, f, rng() % 2 == 0); break;
    case FD::CPPTYPE_FLOAT: r->SetFloat(&m, f, random_float(rng)); break;
    case FD::CPPTYPE_ENUM: r->SetEnumValue(&m, f, random_i32(rng)); break;
    case FD::CPPTYPE_STRING:
      // Protobuf gives string and bytes fields the same C++ type, so only the declared type tells
      // whether the content must be valid UTF-8.
      r->SetString(&m, f, f->type() == FD::TYPE_BYTES ? random_bytes(rng) : random_text(rng));
      break;
    case FD::CPPTYPE_MESSAGE:
      // MutableMessage marks the field as present even if fill then sets nothing in it, which
      // produces the present-but-empty case.
      if (f->containing_oneof() != nullptr || rng() % 2 == 0) fill(*r->MutableMessage(&m, f), rng, depth + 1);
      break;
    default: FAIL() << "no generator for " << f->full_name();
  }
}

void fill(pb::Message& m, Rng& rng, int depth) {
  // Stops runaway recursion should the schema ever contain a message that nests itself.
  ASSERT_LT(depth, 5);
  const pb::Descriptor* d = m.GetDescriptor();
  for (int i = 0; i < d->oneof_decl_count(); ++i) {
    const pb::OneofDescriptor* o = d->oneof_decl(i);
    // The extra value stands for leaving the oneof unset: with three members the draw is 0 to 3,
    // and 3 sets nothing.
    const auto choice = static_cast<int>(rng() % (o->field_count() + 1));
    if (choice < o->field_count()) set_field(m, o->field(choice), rng, depth);
  }
  for (int i = 0; i < d->field_count(); ++i) {
    // Members of a oneof are skipped here, since setting another one would replace the choice made
    // in the first loop.
    if (d->field(i)->containing_oneof() == nullptr) set_field(m, d->field(i), rng, depth);
  }
}

// Takes each random message from protobuf's bytes through our decoder and encoder and back into
// protobuf. The seed is fixed, so the round number in a failure is enough to find the same message
// again. A failed ASSERT ends the remaining rounds.
template <class Ours, class Theirs>
void compare(std::uint64_t seed, int rounds) {
  Rng rng(seed);
  int with_body_or_fields = 0;
  for (int round = 0; round < rounds; ++round) {
    Theirs theirs;
    fill(theirs, rng, 0);
    const std::string serialized = theirs.SerializeAsString();
    const ByteView theirs_bytes(reinterpret_cast<const std::uint8_t*>(serialized.data()), serialized.size());
    with_body_or_fields += !serialized.empty();

    auto ours = Ours::decode(theirs_bytes);
    ASSERT_TRUE(ours.has_value()) << "round " << round << ": " << ours.error().message() << "\n"
                                  << theirs.DebugString();
    const Bytes encoded = ours->encode_to_vec();
    // Equal bytes also require the same field order and the same treatment of defaults, not just
    // the same content.
    ASSERT_EQ(to_hex(encoded), to_hex(theirs_bytes)) << "round " << round << "\n"
                                                      << theirs.DebugString() << ours->debug_text();
    ASSERT_EQ(ours->encoded_len(), serialized.size());

    Theirs back;
    ASSERT_TRUE(back.ParseFromArray(encoded.data(), static_cast<int>(encoded.size())));
    // Compares serializations and not field values, because a NaN would not compare equal to
    // itself.
    ASSERT_EQ(back.SerializeAsString(), serialized) << "round " << round;
    ASSERT_FALSE(ours->debug_text().empty());
  }
  EXPECT_GT(with_body_or_fields, rounds / 2);  // the generator does reach past empty messages
}

TEST(ProtobufOracle, ControlMessages) { compare<ControlMessage, oracle::share::ControlMessage>(0x5EED'0001, 4'000); }
TEST(ProtobufOracle, InputMessages) { compare<InputMessage, oracle::share::InputMessage>(0x5EED'0002, 3'000); }
TEST(ProtobufOracle, RefineTiles) { compare<RefineTile, oracle::share::RefineTile>(0x5EED'0003, 500); }
TEST(ProtobufOracle, ClipboardTexts) { compare<ClipboardText, oracle::share::ClipboardText>(0x5EED'0004, 300); }
TEST(ProtobufOracle, FileChunks) { compare<FileChunk, oracle::share::FileChunk>(0x5EED'0005, 300); }

// The worked example that protobuf itself must agree with: packed pieces.
TEST(ProtobufOracle, PackedPiecesAgree) {
  // Fixed values that do not depend on the generator; the result should be the same bytes as the
  // VideoResendPacked row of the encoding table.
  oracle::share::ControlMessage theirs;
  theirs.mutable_video_resend()->set_frame_id(7);
  theirs.mutable_video_resend()->add_pieces(1);
  theirs.mutable_video_resend()->add_pieces(300);
  VideoResend resend;
  resend.frame_id = 7;
  resend.pieces = {1, 300};
  const Bytes ours = ControlMessage(resend).encode_to_vec();
  EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs.SerializeAsString());
}

}  // namespace
}  // namespace nivor::protocol_share
