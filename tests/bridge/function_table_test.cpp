// The function table: its fingerprint (with the value encoding's), its ids
// and its modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/bridge/entry/content_digest.h"
#include "nivor/bridge/entry/content_hash.h"
#include "nivor/bridge/entry/function_table.h"

namespace nivor::bridge {
namespace {

// Each content hash stands for exactly one table and one encoding. When
// this fails, bridge_table.def or codec.h changed: give kContentHash a new
// value (in the core and in the UI program's copy) and add a row for it with
// the new digest. A rewrite that leaves every call and every encoded byte as
// it was keeps the hash; only its row's digest is recorded anew.
struct Fingerprint {
  std::int32_t content_hash;
  std::uint64_t content_digest;
};
constexpr Fingerprint kFingerprints[] = {
    {69098042, 0x95aa35fe857fe8a3ULL},
};

TEST(BridgeFunctionTable, ContentHashMatchesTheTableAndTheEncoding) {
  const auto row = std::find_if(std::begin(kFingerprints), std::end(kFingerprints),
                                [](const Fingerprint& f) { return f.content_hash == kContentHash; });
  ASSERT_NE(row, std::end(kFingerprints)) << "no recorded digest for content hash " << kContentHash;
  EXPECT_EQ(row->content_digest, content_digest())
      << "the function table or the value encoding changed: bump kContentHash on both sides and record digest 0x"
      << std::hex << content_digest() << " for it";
}

// The encoding's text is codec.h's code, without its comments.
TEST(BridgeFunctionTable, DigestInputsAreTheTableAndTheCodec) {
  EXPECT_EQ(std::vector<std::string_view>(std::begin(kContentDigestInputs), std::end(kContentDigestInputs)),
            (std::vector<std::string_view>{"bridge_table.def", "codec.h"}));
  EXPECT_NE(kCanonicalCodec.find("class Reader"), std::string_view::npos);
  EXPECT_NE(kCanonicalCodec.find("struct Codec<std::optional<T>>"), std::string_view::npos);
  EXPECT_EQ(kCanonicalCodec.find("//"), std::string_view::npos);
  EXPECT_EQ(kCanonicalCodec.find('\n'), std::string_view::npos);
}

TEST(BridgeFunctionTable, DigestSeesEveryKindOfChange) {
  const struct {
    std::string_view text;
    const char* from;
    const char* to;
  } edits[] = {
      {kCanonicalTable, " field Text typed_name\n field Text device_kind\n",
       " field Text device_kind\n field Text typed_name\n"},
      {kCanonicalTable, " value busy\n value sign_in_required\n", " value sign_in_required\n value busy\n"},
      {kCanonicalTable, "(PointerButton, bool, f32, f32)", "(bool, PointerButton, f32, f32)"},
      {kCanonicalTable, "function 125 wheel_lines_per_notch sync", "function 125 wheel_lines_per_notch pool"},
      // The encoding: a count's width, the presence byte, an enumeration's index.
      {kCanonicalCodec, "little_endian(static_cast<std::int32_t>(n))", "little_endian(static_cast<std::uint16_t>(n))"},
      {kCanonicalCodec, "w.byte(value ? 1 : 0); if (value)", "w.byte(value ? 0 : 1); if (value)"},
      {kCanonicalCodec, "w.little_endian(static_cast<std::int32_t>(value));",
       "w.little_endian(static_cast<std::uint8_t>(value));"},
  };
  for (const auto& edit : edits) {
    std::string changed(edit.text);
    const auto at = changed.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    changed.replace(at, std::string(edit.from).size(), edit.to);
    const bool table = edit.text.data() == kCanonicalTable.data();
    EXPECT_NE(table ? content_digest(changed) : content_digest(kCanonicalTable, changed), content_digest())
        << edit.from;
  }
}

TEST(BridgeFunctionTable, IdsFollowTheByteOrderOfCallNamesAndModesAreAsDocumented) {
  std::vector<std::pair<std::string, int>> by_name;
  std::set<int> sync, pool, async;
  for (const FunctionInfo& f : kFunctions) {
    by_name.emplace_back(std::string(f.name), f.id);
    (f.mode == Mode::sync ? sync : f.mode == Mode::pool ? pool : async).insert(f.id);
  }
  std::sort(by_name.begin(), by_name.end());
  for (std::size_t i = 1; i < by_name.size(); ++i) {
    EXPECT_LT(by_name[i - 1].second, by_name[i].second) << by_name[i - 1].first << " / " << by_name[i].first;
  }
  EXPECT_EQ(by_name.size(), 123u);

  const std::set<int> expected_sync = {1,  2,  3,  4,  5,  6,  10, 12, 13, 14,  15,  17,  18,  22,  23,  24,
                                       25, 26, 27, 28, 30, 32, 33, 37, 38, 43,  44,  47,  48,  50,  51,  57,
                                       58, 62, 67, 68, 69, 70, 71, 72, 73, 74,  75,  76,  77,  78,  79,  80,
                                       81, 82, 84, 86, 87, 91, 92, 93, 94, 97,  98,  101, 111, 120, 121, 124,
                                       125, 127};
  const std::set<int> expected_pool = {83, 88, 89, 90, 95, 96, 99, 100, 102, 104, 105, 106, 107, 108, 109,
                                       112, 113, 122, 123};
  const std::set<int> expected_async = {7,  8,  9,  16, 19, 20, 21, 31, 34, 35,  36,  39,  40,  41,  42,  45,  46, 49,
                                        52, 53, 54, 55, 56, 60, 61, 63, 64, 65, 66, 85, 103, 114, 115, 116, 117, 118, 119,
                                        126};
  EXPECT_EQ(sync, expected_sync);
  EXPECT_EQ(pool, expected_pool);
  EXPECT_EQ(async, expected_async);
}

}  // namespace
}  // namespace nivor::bridge
