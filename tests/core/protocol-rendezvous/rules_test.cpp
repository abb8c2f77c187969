/*
 * Pins down the rules of the rendezvous protocol with fixed inputs and literal expected results,
 * so a change in behaviour shows up as a failing row. Most tests walk a table of edge values on
 * both sides of a limit and send each one through the function under test. Join codes depend on
 * random bytes, so those tests pass in a scripted source, which makes the digits predictable and
 * also shows how many bytes were used. The route tests instead drive one stateful object through a
 * sequence of calls, where the order matters because refusal counts carry over. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "nivor/base/clock.h"
#include "nivor/base/random.h"
#include "nivor/protocol_rendezvous/candidates.h"
#include "nivor/protocol_rendezvous/enums.h"
#include "nivor/protocol_rendezvous/join_code.h"
#include "nivor/protocol_rendezvous/own_device.h"
#include "nivor/protocol_rendezvous/share_rules.h"

namespace nivor::protocol_rendezvous {
namespace {

using namespace std::chrono_literals;

// A random source that hands out a fixed script of bytes, then repeats it.
class ScriptedRandom final : public RandomSource {
 public:
  // The script must hold at least one byte, because fill takes the position modulo its size and a
  // modulo by zero is undefined.
  explicit ScriptedRandom(std::vector<std::uint8_t> script) : script_(std::move(script)) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      b = script_[next_ % script_.size()];
      // The position is never wrapped or reset, only reduced when indexing, so it doubles as the
      // total number of bytes handed out. With a one-byte script, five bytes drawn still count as
      // 5.
      ++next_;
    }
  }
  std::size_t drawn() const { return next_; }

 private:
  std::vector<std::uint8_t> script_;
  std::size_t next_ = 0;
};

// Each code is taken through both names and back from its schema name and its number, so the
// lookups in the two directions cannot drift apart unnoticed.
TEST(ErrorCodes, NamesSchemaNamesAndOutOfRangeReading) {
  struct Row {
    ErrorCode code;
    std::string_view name;
    std::string_view schema;
  };
  const std::array<Row, 8> rows{{
      {ErrorCode::Unspecified, "Unspecified", "ERROR_CODE_UNSPECIFIED"},
      {ErrorCode::BadRequest, "BadRequest", "ERROR_CODE_BAD_REQUEST"},
      {ErrorCode::NotAvailable, "NotAvailable", "ERROR_CODE_NOT_AVAILABLE"},
      {ErrorCode::Busy, "Busy", "ERROR_CODE_BUSY"},
      {ErrorCode::NotAllowed, "NotAllowed", "ERROR_CODE_NOT_ALLOWED"},
      {ErrorCode::SignInRequired, "SignInRequired", "ERROR_CODE_SIGN_IN_REQUIRED"},
      {ErrorCode::RateLimited, "RateLimited", "ERROR_CODE_RATE_LIMITED"},
      {ErrorCode::UpdateRequired, "UpdateRequired", "ERROR_CODE_UPDATE_REQUIRED"},
  }};
  for (const auto& row : rows) {
    EXPECT_EQ(name_of(row.code), row.name);
    EXPECT_EQ(as_str_name(row.code), row.schema);
    EXPECT_EQ(error_code_from_str_name(row.schema), row.code);
    EXPECT_EQ(enum_from_i32<ErrorCode>(static_cast<std::int32_t>(row.code)), row.code);
  }
  // The loop above casts a code to its number and back, which would still hold after a
  // renumbering. This line ties the last code to the literal 7.
  EXPECT_EQ(static_cast<int>(ErrorCode::UpdateRequired), 7);
  // Exact matches only: short names, other cases and padding are not schema names.
  for (std::string_view text : {"Busy", "error_code_busy", "ERROR_CODE_BUSY ", "", "ERROR_CODE_"}) {
    EXPECT_FALSE(error_code_from_str_name(text)) << text;
  }
  // 8 is the first number past the last code, and the others cover a larger gap, negatives and
  // both ends of the type. Such a number has no name and does not convert, but
  // known_or_unspecified still gives a usable value.
  for (std::int32_t n : {8, 12, -1, INT32_MIN, INT32_MAX}) {
    const auto raw = static_cast<ErrorCode>(n);
    EXPECT_FALSE(name_of(raw)) << n;
    EXPECT_FALSE(enum_from_i32<ErrorCode>(n)) << n;
    EXPECT_EQ(known_or_unspecified(raw), ErrorCode::Unspecified) << n;
  }
  EXPECT_EQ(known_or_unspecified(ErrorCode::RateLimited), ErrorCode::RateLimited);
}

// A plain range check would not satisfy this test: 3 is a value although 1 and 2 below it are not,
// so conversion has to know the individual values.
TEST(Enumerations, SparseAndOpenValues) {
  // TerminateReason has a gap: 1 and 2 are not values.
  EXPECT_EQ(name_of(TerminateReason::NotMe), "NotMe");
  EXPECT_FALSE(enum_from_i32<TerminateReason>(1));
  EXPECT_FALSE(enum_from_i32<TerminateReason>(2));
  EXPECT_EQ(enum_from_i32<TerminateReason>(3), TerminateReason::NotMe);
  EXPECT_FALSE(name_of(static_cast<PeerLeftReason>(7)));
  EXPECT_EQ(name_of(MediaPath::WssRelay), "WssRelay");
  EXPECT_EQ(name_of(TicketSide::Viewer), "Viewer");
  EXPECT_EQ(name_of(AccessPermission::Control), "Control");
  // A route value other than 0, 1 or 2 reads as Unspecified.
  EXPECT_EQ(known_or_unspecified(static_cast<JoinRoute>(7)), JoinRoute::Unspecified);
  EXPECT_EQ(known_or_unspecified(JoinRoute::Code), JoinRoute::Code);
}

// A five-digit prefix is completed with seven digits. The script is consumed as 250 and 255
// skipped, 3 gives 3, 249 gives 9, 0 and 10 give 0, 252 skipped, 21 gives 1, 99 gives 9 and 100
// gives 0, which makes 3900190.
TEST(JoinCode, CompletesPrefixWithDrawnDigitsRedrawingHighBytes) {
  // 250..255 are thrown away; the rest give byte % 10.
  ScriptedRandom random({250, 255, 3, 249, 0, 10, 252, 21, 99, 100, 7});
  auto issued = complete_join_code("01234", random);
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->secret, "3900190");
  EXPECT_EQ(issued->code, "012343900190");
  // Seven bytes kept plus three thrown away make ten. The final 7 of the script stays unread, so
  // no more randomness is taken than the code needs.
  EXPECT_EQ(random.drawn(), 10u);

  // A four-digit prefix gets only five digits, for nine in total. Code and secret are text, so
  // leading zeros must survive; a detour through an integer would lose them.
  ScriptedRandom zeros({0});
  auto nine = complete_join_code("0007", zeros);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->code, "000700000");
  EXPECT_EQ(nine->secret, "00000");
}

TEST(JoinCode, DigitsAreUnbiased) {
  // A source that walks every byte value evenly gives every digit exactly as
  // often once the high bytes are redrawn; counting them would favour 0 to 5.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ScriptedRandom random(all);
  std::array<int, 10> counts{};
  for (int i = 0; i < 250; ++i) {  // 250 codes x 5 digits = 1250 = 5 full cycles of 250
    auto issued = complete_join_code("1234", random);
    ASSERT_TRUE(issued);
    for (char c : issued->secret) ++counts[c - '0'];
  }
  // One pass over the 256 byte values keeps 250 of them, 25 for each digit. The 1250 digits drawn
  // take five passes, hence 5 x 25 = 125 for each digit.
  for (int count : counts) EXPECT_EQ(count, 125);
}

// Only four or five ASCII digits make a prefix. The last entry looks like four digits but is
// full-width, so neither a check by character count nor one that accepts any Unicode digit would
// do.
TEST(JoinCode, RefusesPrefixesOfTheWrongShape) {
  ScriptedRandom random({1});
  for (std::string_view prefix : {"123", "123456", "", "1234a", "12a45", " 1234", "１２３４"}) {
    auto issued = complete_join_code(prefix, random);
    ASSERT_FALSE(issued) << prefix;
    EXPECT_EQ(text(issued.error()), "a code prefix of the wrong shape");
  }
  // The shape is checked before any randomness is used, so a refused prefix leaves the source
  // untouched.
  EXPECT_EQ(random.drawn(), 0u);
}

// Once white space is removed, the length alone decides the split: 9 digits become 4 + 5 and 12
// become 5 + 7. This mirrors the two shapes that complete_join_code produces, so 10, 11 and 13
// digits have no reading.
TEST(JoinCode, SplitsTypedCodes) {
  struct Row {
    std::string_view typed;
    std::optional<CodeParts> parts;
  };
  // Some texts are written as adjacent literals because a hex escape swallows every hex digit
  // after it: without the break, the 5 following \xA0 would become part of the escape.
  const std::vector<Row> rows{
      {"123456789012", CodeParts{"12345", "6789012"}},
      {"123 456 789 012", CodeParts{"12345", "6789012"}},
      {"1234 56789", CodeParts{"1234", "56789"}},
      {"\t12\n34\r56\v78\f9 ", CodeParts{"1234", "56789"}},
      {"1234\xC2\xA0" "56789", CodeParts{"1234", "56789"}},          // no-break space
      {"\xE3\x80\x80" "123456789\xE2\x80\xAF", CodeParts{"1234", "56789"}},
      {"12\xE2\x80\x8A" "34\xE2\x81\x9F" "56\xC2\x85" "789", CodeParts{"1234", "56789"}},
      {"000000000", CodeParts{"0000", "00000"}},
      {"1234567890", std::nullopt},   // 10 digits
      {"12345678901", std::nullopt},  // 11 digits
      {"1234567890123", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1234-56789", std::nullopt},
      {"1234a56789", std::nullopt},
      {"1234\xE2\x80\x8B" "56789", std::nullopt},  // zero-width space is not white space
      {"１２３４56789", std::nullopt},            // full-width digits
      {"1234\xC2" "56789", std::nullopt},          // broken UTF-8
  };
  for (const auto& row : rows) {
    EXPECT_EQ(split_join_code(row.typed), row.parts) << row.typed;
  }
}

// The deadline is the local time point plus the difference between the two server timestamps, so
// the local clock need not agree with the server. Only the distance from the starting point is
// compared.
TEST(ShareRules, DeadlineFromExpiry) {
  const Clock::time_point at = FakeClock().now();
  const std::int64_t t = 1'700'000'000'000;
  struct Row {
    std::int64_t server_time;
    std::int64_t expires;
    std::optional<std::chrono::milliseconds> remaining;
  };
  // The lifetime must be above 0 and at most 86,400,000 ms. A server time of 0 or below is refused
  // even when the difference would fit, as with -1 and 5, which lie 6 ms apart. The INT64_MIN rows
  // demand care with the subtraction, since INT64_MIN - 1 overflows.
  const std::vector<Row> rows{
      {t, t + 86'400'000, 86'400'000ms},  // exactly one day still counts
      {t, t + 86'400'001, std::nullopt},
      {t, t + 1, 1ms},
      {t, t, std::nullopt},
      {t, t - 5, std::nullopt},
      {0, 86'400'000, std::nullopt},  // server time unknown
      {-1, 5, std::nullopt},
      {t, INT64_MIN, std::nullopt},
      {t, INT64_MAX, std::nullopt},
      {1, INT64_MIN, std::nullopt},
  };
  for (const auto& row : rows) {
    auto deadline = share_deadline(row.server_time, row.expires, at);
    if (row.remaining) {
      ASSERT_TRUE(deadline) << row.expires - row.server_time;
      EXPECT_EQ(*deadline - at, *row.remaining);
    } else {
      // Both inputs are printed separately because their difference may not fit in 64 bits for
      // these rows.
      EXPECT_FALSE(deadline) << row.server_time << " " << row.expires;
    }
  }
}

// The limit is the granted size capped at 2,147,483,648 bytes. A grant of 0 means the full cap,
// not a limit of zero, and the values one below and one above the cap show where clamping begins.
TEST(ShareRules, PerFileLimit) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows{
      {0, 2'147'483'648ULL},          {1, 1},
      {2'147'483'647ULL, 2'147'483'647ULL}, {2'147'483'648ULL, 2'147'483'648ULL},
      {2'147'483'649ULL, 2'147'483'648ULL}, {UINT64_MAX, 2'147'483'648ULL},
  };
  for (auto [granted, limit] : rows) EXPECT_EQ(per_file_limit(granted), limit) << granted;
}

// count_refusal returns a route only when that refusal voids it. The four alternating calls leave
// each counter at 2, so they return nothing; the fifth brings the link to 3 and closes it while
// the code stays open.
TEST(ShareRules, ThirdRefusalOnARouteVoidsIt) {
  ShareRoutes routes("linksecret");
  EXPECT_EQ(routes.secret_for(JoinRoute::Link), "linksecret");
  EXPECT_FALSE(routes.secret_for(JoinRoute::Code));  // no code issued yet
  EXPECT_FALSE(routes.secret_for(JoinRoute::Unspecified));

  routes.code_issued("6789012");
  EXPECT_EQ(routes.secret_for(JoinRoute::Code), "6789012");

  // Link refusals and code refusals count apart.
  EXPECT_FALSE(routes.count_refusal(JoinRoute::Link));
  EXPECT_FALSE(routes.count_refusal(JoinRoute::Code));
  EXPECT_FALSE(routes.count_refusal(JoinRoute::Link));
  EXPECT_FALSE(routes.count_refusal(JoinRoute::Code));
  EXPECT_EQ(routes.count_refusal(JoinRoute::Link), JoinRoute::Link);
  EXPECT_FALSE(routes.secret_for(JoinRoute::Link));
  EXPECT_EQ(routes.secret_for(JoinRoute::Code), "6789012");
  EXPECT_TRUE(routes.any_open());

  EXPECT_EQ(routes.count_refusal(JoinRoute::Code), JoinRoute::Code);
  EXPECT_FALSE(routes.secret_for(JoinRoute::Code));
  EXPECT_FALSE(routes.any_open());

  // A new code reopens the code route, the old digits no longer pair, and the
  // kept counter voids it again at the next refusal.
  routes.code_issued("1111111");
  EXPECT_TRUE(routes.any_open());
  EXPECT_EQ(routes.secret_for(JoinRoute::Code), "1111111");
  // Issuing a code replaces the secret but leaves the counter at 3, so this refusal makes it 4 and
  // closes the route at once. Resetting the counter on a new code would break this.
  EXPECT_EQ(routes.count_refusal(JoinRoute::Code), JoinRoute::Code);
  EXPECT_EQ(routes.refusals(JoinRoute::Code), 4u);
  EXPECT_FALSE(routes.any_open());
}

// With no code issued, the link is the only open route here, so voiding it through the shared
// counter leaves nothing open. The caller gets Unspecified back, although it is the link that
// closes.
TEST(ShareRules, UnknownRoutesCountOnTheLink) {
  ShareRoutes routes("s");
  // A request with route 7 reads as Unspecified: no secret, refused at once,
  // counted with the link.
  const auto seven = static_cast<JoinRoute>(7);
  EXPECT_FALSE(routes.secret_for(seven));
  EXPECT_FALSE(routes.count_refusal(seven));
  EXPECT_FALSE(routes.count_refusal(JoinRoute::Unspecified));
  EXPECT_EQ(routes.refusals(JoinRoute::Link), 2u);
  // The third on the shared counter voids the link; VoidRoute carries the
  // route as read.
  EXPECT_EQ(routes.count_refusal(seven), JoinRoute::Unspecified);
  EXPECT_FALSE(routes.secret_for(JoinRoute::Link));
  EXPECT_FALSE(routes.any_open());
}

// Accepted texts are compared after a round trip through to_string, which also shows
// normalisation: port 05000 comes back as 5000. An IPv6 address needs brackets, and its scope must
// be a decimal number that fits in 32 bits, so 4294967295 passes and 4294967296 does not.
TEST(Candidates, ParsesSocketAddressTexts) {
  struct Row {
    std::string_view text;
    std::optional<std::string_view> back;  // to_string of the parse
  };
  const std::vector<Row> rows{
      {"192.0.2.7:5000", "192.0.2.7:5000"},
      {"192.0.2.7:05000", "192.0.2.7:5000"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[fe80::1%3]:9", "[fe80::1%3]:9"},
      {"[fe80::1%4294967295]:9", "[fe80::1%4294967295]:9"},
      {"[::ffff:192.0.2.1]:7", "[::ffff:192.0.2.1]:7"},
      {"192.0.2.7:65535", "192.0.2.7:65535"},
      {"192.0.2.7:65536", std::nullopt},
      {"192.0.2.7", std::nullopt},
      {"192.0.2.7:", std::nullopt},
      {"192.0.2.7:+80", std::nullopt},
      {"192.0.2:80", std::nullopt},
      {"192.0.2.256:80", std::nullopt},
      {"2001:db8::1:443", std::nullopt},
      {"[192.0.2.7]:80", std::nullopt},
      {"[fe80::1%]:9", std::nullopt},
      {"[fe80::1%eth0]:9", std::nullopt},
      {"[fe80::1%4294967296]:9", std::nullopt},
      {"[2001:db8::1]443", std::nullopt},
      {"[2001:db8::1:443", std::nullopt},
      {"host.example:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto parsed = parse_socket_address(row.text);
    if (row.back) {
      ASSERT_TRUE(parsed) << row.text;
      EXPECT_EQ(parsed->to_string(), *row.back);
    } else {
      EXPECT_FALSE(parsed) << row.text;
    }
  }
}

// Turns the accepted addresses back into text so that a row can state its result readably; the
// vector comparison then checks order as well as content.
std::vector<std::string> accepted_texts(const std::vector<std::string>& received) {
  std::vector<std::string> out;
  for (const auto& a : accept_candidates(received)) out.push_back(a.to_string());
  return out;
}

TEST(Candidates, FiltersTheFirstFourEntries) {
  using V = std::vector<std::string>;
  struct Row {
    V received;
    V accepted;
  };
  const std::vector<Row> rows{
      // The first entry does not parse but still uses one of the four places;
      // entries five and six are never looked at.
      {{"nonsense", "198.51.100.1:1", "198.51.100.2:2", "198.51.100.3:3", "198.51.100.4:4",
        "198.51.100.5:5"},
       {"198.51.100.1:1", "198.51.100.2:2", "198.51.100.3:3"}},
      // Unusable addresses and ports.
      {{"198.51.100.1:0", "0.0.0.0:5", "255.255.255.255:5", "224.0.0.1:5"}, {}},
      {{"239.255.255.255:5", "[::]:5", "[ff02::1]:5", "[ff00::%2]:5"}, {}},
      {{"223.255.255.255:5", "240.0.0.1:5", "[fe80::1]:5", "[::1]:5"},
       {"223.255.255.255:5", "240.0.0.1:5", "[fe80::1]:5", "[::1]:5"}},
      // Duplicates: same text once; another port or another scope is another address.
      {{"198.51.100.1:1", "198.51.100.1:1", "198.51.100.1:2", "[fe80::1%1]:1"},
       {"198.51.100.1:1", "198.51.100.1:2", "[fe80::1%1]:1"}},
      {{"[fe80::1%1]:1", "[fe80::1%2]:1", "[fe80::1]:1", "[fe80::0:1%1]:1"},
       {"[fe80::1%1]:1", "[fe80::1%2]:1", "[fe80::1]:1"}},
      {{}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(accepted_texts(row.received), row.accepted);
  }

  const auto scoped = accept_candidates(std::vector<std::string>{"[fe80::1%7]:9"});
  // Stops the test here if the list is not exactly one long, since the checks below index its
  // first element.
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].family, SocketAddress::Family::V6);
  EXPECT_EQ(scoped[0].scope_id, 7u);
  EXPECT_EQ(scoped[0].port, 9);
}

// Numbers without a notice of their own, including negatives, share the text of 0. Reading such a
// number gives Unspecified, so later code need not handle stray values.
TEST(OwnDeviceNotices, KindsAndTexts) {
  const std::vector<std::pair<std::int32_t, std::string_view>> rows{
      {0, "unknown"},     {1, "entered"}, {2, "locked"}, {3, "totp_locked"},
      {4, "not_me"},      {5, "unknown"}, {9, "unknown"}, {-1, "unknown"},
  };
  for (auto [number, text] : rows) {
    EXPECT_EQ(notice_kind_text(static_cast<OwnDeviceNoticeKind>(number)), text) << number;
  }
  EXPECT_EQ(read_notice_kind(static_cast<OwnDeviceNoticeKind>(9)), OwnDeviceNoticeKind::Unspecified);
  EXPECT_EQ(read_notice_kind(OwnDeviceNoticeKind::NotMe), OwnDeviceNoticeKind::NotMe);
}

}  // namespace
}  // namespace nivor::protocol_rendezvous
