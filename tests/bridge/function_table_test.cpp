// The function table: its fingerprint, its ids and its modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "nivor/bridge/entry/content_hash.h"
#include "nivor/bridge/entry/function_table.h"

namespace nivor::bridge {
namespace {

// Each content hash stands for exactly one table. When this fails, the
// table or an encoding changed: give kContentHash a new value (in the core
// and in the UI program's copy) and add a row for it with the new digest.
struct Fingerprint {
  std::int32_t content_hash;
  std::uint64_t table_digest;
};
constexpr Fingerprint kFingerprints[] = {
    {69098042, 0x7a806124753be185ULL},
};

TEST(BridgeFunctionTable, ContentHashMatchesTheTable) {
  const auto row = std::find_if(std::begin(kFingerprints), std::end(kFingerprints),
                                [](const Fingerprint& f) { return f.content_hash == kContentHash; });
  ASSERT_NE(row, std::end(kFingerprints)) << "no recorded digest for content hash " << kContentHash;
  EXPECT_EQ(row->table_digest, table_digest())
      << "the function table changed: bump kContentHash on both sides and record digest 0x" << std::hex
      << table_digest() << " for it";
}

TEST(BridgeFunctionTable, DigestSeesEveryKindOfChange) {
  const std::string table(kCanonicalTable);
  const struct {
    const char* from;
    const char* to;
  } edits[] = {
      {" field Text typed_name\n field Text device_kind\n", " field Text device_kind\n field Text typed_name\n"},
      {" value busy\n value sign_in_required\n", " value sign_in_required\n value busy\n"},
      {"(PointerButton, bool, f32, f32)", "(bool, PointerButton, f32, f32)"},
      {"function 125 wheel_lines_per_notch sync", "function 125 wheel_lines_per_notch pool"},
  };
  for (const auto& edit : edits) {
    std::string changed = table;
    const auto at = changed.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    changed.replace(at, std::string(edit.from).size(), edit.to);
    EXPECT_NE(table_digest(changed), table_digest()) << edit.from;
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
