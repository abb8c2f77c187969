// Codes and links, randomness, the terms of an approval as both sides read
// them, the per-file limit and the sealed refusal while a viewer waits.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "../session_fixture.h"
#include "nivor/session/codes.h"
#include "nivor/session/events.h"
#include "nivor/session/media.h"
#include "nivor/session/quick_share.h"

namespace nivor::session::flow {
namespace {

namespace ps = protocol_share;
using transport::FlowError;
using transport::FlowErrorKind;

// ---- Join codes and links -------------------------------------------------------

struct TargetCase {
  // Text handed to JoinTarget::parse. A row names either the two parts it must split into or, with
  // first left null, a refusal.
  const char* text;
  // Compared with is_link() for accepted rows only. A refused row returns before it is read, so
  // there it just tells the reader which form the text imitates.
  bool link;
  const char* first;   // prefix or share id; nullptr: InvalidTarget
  const char* secret;
};

// The fixture holds no state; each row of the table below becomes a test of its own.
class JoinTargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(JoinTargetTable, ParsesOrRefuses) {
  const TargetCase& c = GetParam();
  auto target = JoinTarget::parse(c.text);
  // A null first marks a row that must be refused. The early return matters because the checks
  // further down read the parsed target, which a refusal does not have.
  if (!c.first) {
    ASSERT_FALSE(target.has_value()) << c.text;
    EXPECT_EQ(target.error().kind(), FlowErrorKind::InvalidTarget);
    return;
  }
  ASSERT_TRUE(target.has_value()) << c.text;
  EXPECT_EQ(target->is_link(), c.link);
  EXPECT_EQ(c.link ? target->link()->share_id : target->code()->prefix, c.first);
  EXPECT_EQ(target->secret(), c.secret);
}

// Digits split by their total: nine give a prefix of 4 and a secret of 5, twelve give 5 and 7, so
// "123 456 789 012" becomes "12345" and "6789012". Ten and eleven are refused, as are a dash, a
// letter, a full-width digit and a zero-width space, while spaces, tabs and the no-break space are
// skipped. In a link only the first # separates, so "#a#b" yields the secret "a#b". Some literals
// are cut in two because a hex escape would otherwise swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Codes, JoinTargetTable,
    ::testing::Values(TargetCase{"123 456 789 012", false, "12345", "6789012"},
                      TargetCase{"1234 56789", false, "1234", "56789"},
                      TargetCase{"1234\xc2\xa0" "56789", false, "1234", "56789"},  // no-break space
                      TargetCase{"12\t34\t56789", false, "1234", "56789"},
                      TargetCase{"0012 34567", false, "0012", "34567"},
                      TargetCase{"1234-56789", false, nullptr, nullptr},
                      TargetCase{"1234a6789", false, nullptr, nullptr},
                      TargetCase{"\xef\xbc\x91" "23456789", false, nullptr, nullptr},  // full-width 1
                      TargetCase{"1234\xe2\x80\x8b" "56789", false, nullptr, nullptr},  // zero-width space
                      TargetCase{"1234567890", false, nullptr, nullptr},
                      TargetCase{"12345678901", false, nullptr, nullptr},
                      TargetCase{"", false, nullptr, nullptr},
                      TargetCase{"https://nivor.app/j/s-1#abc\n", true, "s-1", "abc"},
                      TargetCase{"  https://nivor.app/j/s-1#a#b", true, "s-1", "a#b"},
                      TargetCase{"HTTPS://NIVOR.APP/j/s-1#abc", true, nullptr, nullptr},
                      TargetCase{"https://nivor.app/j/s-1#", true, nullptr, nullptr},
                      TargetCase{"https://nivor.app/j/#abc", true, nullptr, nullptr},
                      TargetCase{"https://nivor.app/j/s-1", true, nullptr, nullptr},
                      TargetCase{"https://elsewhere.example/j/s-1#abc", true, nullptr, nullptr}));

// Checks the link's exact text as well as the round trip, since a matching mistake in make_link
// and parse would cancel out if only the round trip were tested.
TEST(Links, LinkReadsBackAsItsShareAndSecret) {
  const std::string link = make_link("s-42", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(link, "https://nivor.app/j/s-42#0123456789abcdef0123456789abcdef");
  auto target = JoinTarget::parse(link);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->link()->share_id, "s-42");
  EXPECT_EQ(target->secret(), "0123456789abcdef0123456789abcdef");
}

// ---- Randomness ---------------------------------------------------------------------

// Gives the bytes 0, 1, 2, ... 255, 0, ...; fails after `limit` bytes.
class ScriptedRandom final : public RandomSource {
 public:
  // The default limit is so large that the source practically never fails; a small one makes it
  // run dry in the middle of a request.
  explicit ScriptedRandom(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  // ASSERT_TRUE leaves the function with a plain return, which compiles here because fill returns
  // void.
  void fill(std::span<std::uint8_t> out) override { ASSERT_TRUE(try_fill(out)); }
  // The sequence goes on from one call to the next, so a test can predict the bytes over several
  // draws. A failing call has already written the bytes it still had: with a limit of 3, a request
  // for 7 writes 0, 1, 2 and returns false at the fourth.
  bool try_fill(std::span<std::uint8_t> out) override {
    ++calls_;
    // Noted before any byte is given, so a request that then fails counts towards the largest too.
    largest_ = std::max(largest_, out.size());
    for (auto& b : out) {
      // Tested before the write, so a limit of 0 gives nothing at all. An empty span still
      // succeeds, because the loop never runs.
      if (given_ >= limit_) return false;
      b = static_cast<std::uint8_t>(given_++ % 256);
    }
    return true;
  }
  std::size_t largest_ask() const { return largest_; }

 private:
  std::size_t limit_;
  // Counts bytes over the whole life of the source and is not reset between calls; both the next
  // value and the limit depend on it.
  std::size_t given_ = 0;
  std::size_t calls_ = 0;
  std::size_t largest_ = 0;
};

// At no more than 256 bytes an ask, 600 bytes need at least three asks. The scripted sequence runs
// across them, so a chunk that was lost, repeated or misplaced would shift the text.
TEST(Randomness, HexIsLowerCaseAndAsksAtMost256BytesAtATime) {
  ScriptedRandom random;
  auto hex = random_hex(600, random);
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->size(), 1200u);
  EXPECT_EQ(hex->substr(0, 8), "00010203");
  // Each byte takes two characters, so byte 255 starts at character 510. It reads "ff", and the
  // source then wraps to 0, which reads "00".
  EXPECT_EQ(hex->substr(2 * 255, 4), "ff00");
  EXPECT_LE(random.largest_ask(), kRandomChunk);
}

// Covers a source that fails on its first byte and one that fails partway. A five-digit prefix
// needs seven more digits, and three bytes cannot supply them, so no partial code may come back.
TEST(Randomness, AFailingSourceIsReportedNotFatal) {
  ScriptedRandom none(0);
  auto hex = random_hex(16, none);
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error(), FlowError::protocol(kNoRandomness));
  ScriptedRandom few(3);
  auto digits = draw_code_digits("12345", few);
  ASSERT_FALSE(digits.has_value());
  EXPECT_EQ(digits.error().text(), "the other side broke the protocol: no system randomness");
}

TEST(Randomness, EveryDigitIsEquallyLikely) {
  // Bytes 0..255 once each: 250..255 are drawn again, so each digit comes
  // from exactly 25 bytes.
  ScriptedRandom random;
  // One counter for each decimal digit, summed over all the draws below.
  std::array<int, 10> counts{};
  // One source serves all 50 calls, so its bytes continue from call to call. That makes 250
  // digits, or 25 for each of the ten values if none is favoured.
  for (int i = 0; i < 50; ++i) {
    auto digits = draw_code_digits("1234", random);
    ASSERT_TRUE(digits.has_value());
    ASSERT_EQ(digits->size(), 5u);
    for (char d : *digits) ++counts[d - '0'];
  }
  for (int n : counts) EXPECT_EQ(n, 25);
}

// A prefix has four or five digits and decides how many are drawn: 4 + 5 makes a nine-digit code,
// 5 + 7 a twelve-digit one. These are the same two totals that JoinTarget::parse accepts.
TEST(Codes, PrefixShapes) {
  ScriptedRandom random;
  // Too short, too long, a letter, empty, and a trailing space. Unlike typed codes, a prefix is
  // not stripped of spaces first.
  for (const char* bad : {"123", "123456", "12a4", "", "1234 "}) {
    auto digits = draw_code_digits(bad, random);
    ASSERT_FALSE(digits.has_value()) << bad;
    EXPECT_EQ(digits.error(), FlowError::protocol(kWrongPrefixShape));
  }
  // Leading zeros count as digits, so the prefix has to stay text and never pass through a number.
  auto nine = draw_code_digits("0012", random);
  ASSERT_TRUE(nine.has_value());
  EXPECT_EQ(nine->size(), 5u);
  auto twelve = draw_code_digits("00012", random);
  ASSERT_TRUE(twelve.has_value());
  EXPECT_EQ(twelve->size(), 7u);
}

// ---- What an approval grants ------------------------------------------------------

struct TermsCase {
  bool control;
  // Protocol minor version of the viewer, which the sharer takes into account when it sets its
  // terms.
  std::uint32_t minor;
  // What the sharer's side asks for; the next field is what must come of it.
  bool clipboard;
  // Expected in three places at once: the welcome message, the sharer's gate and the viewer's
  // gate.
  bool announced_clipboard;
  bool files;
};

class WelcomeMatrix : public ::testing::TestWithParam<TermsCase> {};

// The viewer's terms are built from the welcome message alone, so agreement here shows that the
// message carries enough for both sides to reach the same result.
TEST_P(WelcomeMatrix, BothSidesReadTheSameTerms) {
  const TermsCase& c = GetParam();
  // The shown display is the second entry, so code that fell back to the first one would be
  // caught.
  const displays::DisplayList list{{{1, 1920, 1080}, {2, 1280, 1024}}, 2};
  const Terms sharer = sharer_terms(c.control, c.minor, c.clipboard);
  const ps::Welcome welcome = make_welcome(sharer, list);
  EXPECT_EQ(welcome.permission, c.control ? ps::AccessPermission::Control : ps::AccessPermission::ViewOnly);
  EXPECT_EQ(welcome.codec, "h264");
  EXPECT_EQ(welcome.clipboard, c.announced_clipboard);
  EXPECT_EQ(welcome.shown_display, 2u);
  EXPECT_EQ(displays::DisplayList::from_wire(welcome.displays, welcome.shown_display), list);
  EXPECT_EQ(sharer.gate.is_open(), c.announced_clipboard);
  EXPECT_EQ(sharer.files_supported, c.files);

  // The viewer of that minor version reads a sharer of the current version.
  const Terms viewer = viewer_terms(welcome, ps::kProtocolMinor);
  EXPECT_EQ(viewer.control, c.control);
  EXPECT_EQ(viewer.gate.is_open(), c.announced_clipboard);
}

// The clipboard opens only when control is granted, the sharer asked for it and the minor version
// is at least 2. Files need minor 3 but not control: the view-only row at minor 6 has its
// clipboard request turned down and still supports files.
INSTANTIATE_TEST_SUITE_P(
    Terms, WelcomeMatrix,
    ::testing::Values(TermsCase{true, 1, true, false, false}, TermsCase{true, 2, true, true, false},
                      TermsCase{true, 3, true, true, true}, TermsCase{true, 6, false, false, true},
                      TermsCase{false, 6, true, false, true}, TermsCase{false, 1, false, false, false}));

// Here the version passed in is the sharer's. The welcome claims a clipboard throughout, yet minor
// 1 keeps the gate shut, minor 2 opens it without files, and view-only shuts it even at minor 6.
TEST(WelcomeTerms, ViewerOfAnOldSharerOpensNoClipboardAndNoFiles) {
  ps::Welcome welcome;
  welcome.permission = ps::AccessPermission::Control;
  welcome.clipboard = true;
  EXPECT_FALSE(viewer_terms(welcome, 1).gate.is_open());
  EXPECT_FALSE(viewer_terms(welcome, 2).files_supported);
  EXPECT_TRUE(viewer_terms(welcome, 2).gate.is_open());
  welcome.permission = ps::AccessPermission::ViewOnly;
  EXPECT_FALSE(viewer_terms(welcome, 6).gate.is_open());
}

// Zero stands for the ceiling of 2^31 bytes, not for "no files". Values from 1 up to the ceiling
// pass unchanged, and larger ones are cut to it, even the largest 64-bit number.
TEST(FileLimit, GrantValues) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 1ull << 31}, {1, 1}, {1000, 1000}, {(1ull << 31) - 1, (1ull << 31) - 1}, {1ull << 31, 1ull << 31},
      {~0ull, 1ull << 31}};
  for (auto [given, limit] : cases) {
    protocol_rendezvous::SessionGrant grant;
    grant.max_file_bytes = given;
    EXPECT_EQ(file_limit(grant), limit) << given;
  }
}

// ---- Peer candidates --------------------------------------------------------------

TEST(Candidates, OnlyTheFirstFourCountAndRepeatsGo) {
  const std::vector<std::string> unusable_first{"0.0.0.0:5000", "239.1.2.3:5000", "not an address", "10.0.0.1:0",
                                                "10.0.0.2:5000", "10.0.0.3:5000"};
  EXPECT_TRUE(media::usable_candidates(unusable_first).empty());
  // The repeat and the unspecified address drop out, and the two that remain keep their given
  // order.
  const std::vector<std::string> mixed{"[2001:db8::1]:7000", "10.0.0.2:5000", "10.0.0.2:5000", "[::]:7000"};
  const auto usable = media::usable_candidates(mixed);
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(transport::format_socket_address(usable[0]), "[2001:db8::1]:7000");
  EXPECT_EQ(transport::format_socket_address(usable[1]), "10.0.0.2:5000");
}

// ---- The sealed refusal -----------------------------------------------------------

// ---- Bodies kept while one viewer pairs ----------------------------------------------

protocol_rendezvous::JoinRequested join_of(const std::string& id) {
  protocol_rendezvous::JoinRequested join;
  join.join_id = id;
  return join;
}

// Gives an empty string both for no body and for a body of another type, so a comparison with an
// expected id fails cleanly instead of reading something absent.
std::string join_id_of(const std::optional<transport::Signal::Body>& body) {
  const auto* join = body ? std::get_if<protocol_rendezvous::JoinRequested>(&*body) : nullptr;
  return join ? join->join_id : "";
}

// With K for kKeptBodies, the flood ends at silent-(2K-1). The honest join and its message hold
// two of the K places, which leaves K-2 for silent joins: silent-(K+2) up to silent-(2K-1).
TEST(KeptBodies, JoinsThatSpokeOutlastAndOutrankSilentOnes) {
  KeptBodies kept;
  kept.keep(join_of("silent-0"));
  kept.keep(join_of("honest"));
  protocol_rendezvous::PeerMessage first;
  first.join_id = "honest";
  // The message carries the join's id, and this is what turns that join from a silent one into one
  // that spoke.
  kept.keep(first);
  // A flood of silent joins, well past what is kept.
  for (std::size_t i = 1; i < 2 * kKeptBodies; ++i) kept.keep(join_of("silent-" + std::to_string(i)));
  EXPECT_EQ(kept.size(), kKeptBodies);
  EXPECT_EQ(join_id_of(kept.take_waiting()), "honest");
  // Taking the join leaves its message behind, to be fetched by the same id.
  EXPECT_TRUE(kept.take_of("honest").has_value());
  // Then the silent ones: the newest kKeptBodies - 2 were kept, oldest first.
  EXPECT_EQ(join_id_of(kept.take_waiting()), "silent-" + std::to_string(kKeptBodies + 2));
}

TEST(UnlockRefusal, OnlyWrongSecretAndLockedCount) {
  // Both sessions come from the same two keys and differ only in role, so the viewer can open what
  // the sharer seals.
  auto sharer = *secure::SecureSession::create(testing::key_of(0), testing::key_of(32), secure::Role::responder);
  auto viewer = *secure::SecureSession::create(testing::key_of(0), testing::key_of(32), secure::Role::initiator);
  // Seals a control body as the sharer would. The kind can be changed on its own, so a valid
  // refusal can be sent under the wrong kind.
  auto sealed = [&](ps::ControlBody body, secure::Kind kind = secure::kControlKind) {
    ps::ControlMessage message;
    message.body = std::move(body);
    return *sharer->seal(kind, message.encode_to_vec());
  };
  auto reject = [](ps::RejectReason reason, std::uint32_t seconds = 0) {
    ps::Reject r;
    r.reason = reason;
    r.locked_seconds = seconds;
    return ps::ControlBody(r);
  };
  EXPECT_EQ(unlock_refusal(*viewer, sealed(reject(ps::RejectReason::WrongSecret))), FlowError::wrong_secret());
  // The largest 32-bit value shows that the waiting time passes through whole, without narrowing
  // or a change of sign.
  EXPECT_EQ(unlock_refusal(*viewer, sealed(reject(ps::RejectReason::Locked, 4'294'967'295u))),
            FlowError::locked(4'294'967'295u));
  EXPECT_EQ(unlock_refusal(*viewer, sealed(reject(ps::RejectReason::Declined))), std::nullopt);
  EXPECT_EQ(unlock_refusal(*viewer, sealed(reject(ps::RejectReason::UpdateRequired))), std::nullopt);
  EXPECT_EQ(unlock_refusal(*viewer, sealed(ps::ControlBody(ps::FirstFrameShown{}))), std::nullopt);
  // The same body that counted as a wrong secret above is passed over when sealed as input, so the
  // kind matters as well as the content.
  EXPECT_EQ(unlock_refusal(*viewer, sealed(reject(ps::RejectReason::WrongSecret), secure::kInputKind)),
            std::nullopt);
  // Bytes that cannot be opened give no refusal and no error, just like a message of no interest.
  EXPECT_EQ(unlock_refusal(*viewer, to_bytes("not a sealed packet at all")), std::nullopt);
}

}  // namespace
}  // namespace nivor::session::flow
