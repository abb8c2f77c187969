// Entry tickets and staff badges minted here with a key of our own, checked
// against an in-memory key store (the keyring test repeats the restart case
// against a real Secret Service).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"
#include "signer.h"

namespace nivor::bridge::services {
namespace {

using unattended::TicketError;
// Wall time in seconds since 1970, given to the fake clock; nearly all issue and expiry times
// below are offsets from it.
constexpr std::uint64_t kNow = 1'700'000'000;

// Fails reads or writes of the used list alone, as a store can that times out
// on one request and answers the next.
class FlakyListStore final : public KeyStore {
 public:
  // Holds the inner store by reference, so that store has to outlive every call made through this
  // one.
  explicit FlakyListStore(KeyStore& inner) : inner_(inner) {}
  KeyStoreRead lookup(std::string_view service, std::string_view account) override {
    // An unexpected value means the read failed. A missing item is different: a successful read
    // that holds nullopt.
    if (account == unattended::kUsedTicketsAccount && reads_fail) return std::unexpected(KeyStoreFailure{});
    return inner_.lookup(service, account);
  }
  bool write(std::string_view service, std::string_view account, std::string_view data) override {
    if (account == unattended::kUsedTicketsAccount && writes_fail) return false;
    return inner_.write(service, account, data);
  }
  int remove(std::string_view service, std::string_view account) override { return inner_.remove(service, account); }
  bool reads_fail = false;
  bool writes_fail = false;

 private:
  KeyStore& inner_;
};

class TicketsTest : public ::testing::Test {
 protected:
  // Used tickets are remembered in the process as well as in the store. Both are reset, or an id
  // such as "entry-1" would count as used because of an earlier test.
  void SetUp() override {
    auto store = std::make_unique<MemoryKeyStore>();
    store_ = store.get();
    set_key_store_for_test(std::move(store));
    unattended::forget_used_tickets_for_test();
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  }
  void TearDown() override {
    unattended::forget_used_tickets_for_test();
    set_key_store_for_test(nullptr);
  }

  // The token of the device being entered. Its account and device are what a ticket's account and
  // target are compared with.
  std::string own_token(std::string account = "acct-1", std::string device = "dev-target") const {
    return signer_.issue(access_token::Body{"", "", std::move(account), std::move(device), kNow - 60, kNow + 3600});
  }
  // The defaults agree with those of own_token and check, so a test that changes one argument
  // creates exactly one mismatch.
  std::string ticket(std::string jti, std::uint64_t exp = kNow + 120, std::string account = "acct-1",
                     std::string asker = "dev-asker", std::string target = "dev-target") const {
    return signer_.issue_ticket(
        access_token::TicketBody{"", "", std::move(account), std::move(asker), std::move(target), std::move(jti),
                                 kNow - 60, exp});
  }
  // An empty key or own token stands for the valid default, so a blank key has to be passed as
  // white space. The asker is handed on as it is, even when empty.
  std::expected<std::string, TicketError> check(const std::string& ticket_text, std::string key = {},
                                                std::string own = {}, std::string asker = "dev-asker") {
    return unattended::check_ticket(key.empty() ? key_text_ : key, own.empty() ? own_token() : own, asker,
                                    ticket_text, clock_);
  }

  access_token::Signer signer_ = *access_token::Signer::from_pkcs8(access_token::Signer::generate_pkcs8());
  // Derived from signer_, so it must stay declared after it.
  std::string key_text_ = access_token::public_key_text(signer_.public_key());
  // Borrowed: the key store slot owns the store, and the pointer is of no use once a test sets
  // another one.
  MemoryKeyStore* store_ = nullptr;
  FakeClock clock_;
};

TEST_F(TicketsTest, UsedTicketIsRefusedAgainAlsoAfterARestart) {
  const std::string t = ticket("entry-1");
  EXPECT_EQ(check(t), "entry-1");
  EXPECT_EQ(check(t), std::unexpected(TicketError::UsedBefore));
  // The list keeps one "id expiry" line per ticket, here "entry-1 1700000120".
  EXPECT_EQ(unattended::store::read_used(), "entry-1 " + std::to_string(kNow + 120));

  unattended::forget_used_tickets_for_test();  // as a new process: the list comes from the key store
  EXPECT_EQ(check(t), std::unexpected(TicketError::UsedBefore));
  EXPECT_EQ(check(ticket("entry-2")), "entry-2");
  // Lines are joined by a line feed, with none after the last.
  EXPECT_EQ(unattended::store::read_used(),
            "entry-1 " + std::to_string(kNow + 120) + "\nentry-2 " + std::to_string(kNow + 120));
}

// The limit is 1,700,000,000 - 300 = 1,699,999,700. An expiry 200 seconds back lies above it and
// passes; one exactly on it is refused.
TEST_F(TicketsTest, ExpiryAllowsFiveMinutesOfSkew) {
  EXPECT_EQ(check(ticket("late", kNow - 200)), "late");
  EXPECT_EQ(check(ticket("too-late", kNow - 301)), std::unexpected(TicketError::Invalid));
  EXPECT_EQ(check(ticket("edge", kNow - 300)), std::unexpected(TicketError::Invalid)) << "exp must be above now - 300";
}

TEST_F(TicketsTest, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::string ticket;
    std::string key;
    std::string own;
    std::string asker;
    TicketError error;
  };
  // A second, unrelated key pair: well-formed, but neither the own token nor the ticket was signed
  // with it.
  const std::string other_key =
      access_token::public_key_text(access_token::Signer::from_pkcs8(access_token::Signer::generate_pkcs8())->public_key());
  // Where two things are wrong, the expected error shows which check comes first: a bad own token
  // is reported even when the ticket is garbage. The "on either side" cases have equal values in
  // token and ticket, so equality alone is not enough. A line feed in an id would break the list,
  // which holds one ticket per line.
  const Case cases[] = {
      {"another target", ticket("t1", kNow + 60, "acct-1", "dev-asker", "dev-other"), "", "", "dev-asker",
       TicketError::NotForThis},
      {"another asking device", ticket("t2"), "", "", "dev-stranger", TicketError::NotForThis},
      {"another account", ticket("t3", kNow + 60, "acct-2"), "", "", "dev-asker", TicketError::NotForThis},
      {"no asking device on either side", ticket("t8", kNow + 60, "acct-1", ""), "", "", "",
       TicketError::NotForThis},
      {"no target on either side", ticket("t9", kNow + 60, "acct-1", "dev-asker", ""), "", own_token("acct-1", ""),
       "dev-asker", TicketError::NotForThis},
      {"no account on either side", ticket("t10", kNow + 60, ""), "", own_token(""), "dev-asker",
       TicketError::NotForThis},
      {"key of white space", ticket("t4"), " \t\n", "", "dev-asker", TicketError::NoKey},
      {"key that is not a key", ticket("t5"), "not-a-key", "", "dev-asker", TicketError::NoKey},
      {"own token of the wrong audience, ticket garbage", "garbage", "", ticket("t6"), "dev-asker",
       TicketError::OwnTokenInvalid},
      {"another issuer's key", ticket("t7"), other_key, "", "dev-asker", TicketError::OwnTokenInvalid},
      {"an access token as ticket", own_token(), "", "", "dev-asker", TicketError::Invalid},
      {"a ticket id with a line feed", ticket("a\nb 1"), "", "", "dev-asker", TicketError::Invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.ticket, c.key, c.own, c.asker), std::unexpected(c.error)) << c.what;
  EXPECT_EQ(unattended::store::read_used(), std::nullopt) << "no refused ticket is kept";
  // Carries the same id as the refused "t2" case above, this time from the right asking device.
  EXPECT_EQ(check(ticket("t2")), "t2") << "a refusal does not use the ticket up";
}

TEST_F(TicketsTest, TicketThatCannotBeSavedIsRefused) {
  MemoryKeyStore kept;
  auto flaky = std::make_unique<FlakyListStore>(kept);
  // The list can be read but not saved. The ticket is marked as used in memory all the same, so a
  // second try gets a different error from the first.
  flaky->writes_fail = true;
  set_key_store_for_test(std::move(flaky));
  const std::string t = ticket("entry-1");
  EXPECT_EQ(check(t), std::unexpected(TicketError::NotSaved));
  EXPECT_EQ(check(t), std::unexpected(TicketError::UsedBefore)) << "used in this process all the same";
}

TEST_F(TicketsTest, ListThatCouldNotBeReadIsNeitherTrustedNorOverwritten) {
  MemoryKeyStore kept;
  // Puts entry-1 on the list as an earlier process would have left it.
  ASSERT_TRUE(kept.write(unattended::kService, unattended::kUsedTicketsAccount,
                         "entry-1 " + std::to_string(kNow + 120)));
  auto flaky = std::make_unique<FlakyListStore>(kept);
  // Kept so that the failure can be switched off after ownership has moved to the key store slot.
  auto* reads = flaky.get();
  reads->reads_fail = true;
  set_key_store_for_test(std::move(flaky));

  EXPECT_EQ(check(ticket("entry-1")), std::unexpected(TicketError::NotChecked)) << "used before: not accepted";
  EXPECT_EQ(check(ticket("entry-2")), std::unexpected(TicketError::NotChecked));
  // Expired beyond the 300 seconds, so it is refused as Invalid before the unreadable list
  // matters.
  EXPECT_EQ(check(ticket("bad", kNow - 400)), std::unexpected(TicketError::Invalid)) << "checks come first";
  // Asks the inner store directly, past the failing wrapper. The two stars unwrap the successful
  // read and then the item found.
  EXPECT_EQ(unattended::read_used_tickets(**kept.lookup(unattended::kService, unattended::kUsedTicketsAccount)).size(), 1U)
      << "the stored list is untouched";

  // A failed read must not be remembered as an empty list: the next check reads again, finds
  // entry-1 as used, and adds entry-2 beside it.
  reads->reads_fail = false;
  EXPECT_EQ(check(ticket("entry-1")), std::unexpected(TicketError::UsedBefore));
  EXPECT_EQ(check(ticket("entry-2")), "entry-2") << "a refusal did not use the ticket up";
  EXPECT_EQ(unattended::read_used_tickets(**kept.lookup(unattended::kService, unattended::kUsedTicketsAccount)).size(), 2U);
}

TEST_F(TicketsTest, KeyStoreTellsAMissingItemFromAFailedRead) {
  EXPECT_EQ(store_->lookup("app.nivor.test", "none"), KeyStoreRead(std::nullopt));
  // These two bytes are not valid UTF-8. Writing them succeeds, but the lookup fails rather than
  // calling the item missing.
  ASSERT_TRUE(store_->write("app.nivor.test", "bytes", std::string("\xff\xfe", 2)));
  EXPECT_FALSE(store_->lookup("app.nivor.test", "bytes").has_value()) << "not text";
  store_->set_available(false);
  EXPECT_FALSE(store_->lookup("app.nivor.test", "none").has_value());
  // read() folds both cases into nullopt; code that must tell a failure from a missing item needs
  // lookup().
  EXPECT_EQ(store_->read("app.nivor.test", "none"), std::nullopt);
}

TEST_F(TicketsTest, UsedListDropsExpiredEntries) {
  // "old" expired at second 5, long before the clock's time, and is dropped when the list is
  // written with the new ticket; "kept" still has ten seconds to go.
  ASSERT_TRUE(unattended::store::write_used("old 5\nkept " + std::to_string(kNow + 10)));
  EXPECT_EQ(check(ticket("new")), "new");
  EXPECT_EQ(unattended::store::read_used(),
            "kept " + std::to_string(kNow + 10) + "\nnew " + std::to_string(kNow + 120));
}

TEST(UsedTickets, ReadAndWrite) {
  // The number follows the last space, so ids may contain spaces. Lines without a number, with a
  // negative one or with one beyond 64 bits are skipped, while a plus sign and a trailing carriage
  // return are tolerated. For a repeated id the later line wins: "a" ends up with 7.
  const auto used = unattended::read_used_tickets("a 1\nno-space\nb -2\nc x\nd +4\r\nid with spaces 5\na 7\ne 99999999999999999999\n");
  EXPECT_EQ(used, (std::map<std::string, std::uint64_t>{{"a", 7}, {"d", 4}, {"id with spaces", 5}}));
  // As ids, "a" sorts before "a" plus tab. As whole lines it is the reverse, because a tab (0x09)
  // comes before the space (0x20) that follows "a".
  EXPECT_EQ(unattended::write_used_tickets({{"a", 1}, {"a\t", 2}, {"b", 3}}), "a\t 2\na 1\nb 3")
      << "lines sorted as whole lines";
  EXPECT_EQ(unattended::write_used_tickets({}), "");
}

TEST_F(TicketsTest, StaffBadge) {
  // Signed with the same key as the tickets, so the last check below has to tell the two kinds
  // apart by more than the signature.
  const auto badge = [&](std::string name, std::string join, std::uint64_t exp = kNow + 600) {
    return to_bytes(signer_.issue_staff_badge(access_token::StaffBody{"", "", "staff-1", std::move(name),
                                                                      std::move(join), kNow - 10, exp}));
  };
  // As in check, an empty key means the fixture's own; the blank key is therefore passed as two
  // spaces.
  const auto name = [&](const Bytes& b, std::string_view join, std::string key = {}) {
    return staff_badge::staff_name(key.empty() ? key_text_ : key, b, join, clock_);
  };
  // White space around the name is removed, and a name that has nothing else is refused further
  // down.
  EXPECT_EQ(name(badge("  Noi Support \n", "j-1"), "j-1"), "Noi Support");
  // Badges get the same allowance as tickets: 200 seconds past expiry passes, 301 does not.
  EXPECT_EQ(name(badge("Noi", "j-1", kNow - 200), "j-1"), "Noi");
  EXPECT_EQ(name(badge("Noi", "j-1", kNow - 301), "j-1"), std::nullopt);
  EXPECT_EQ(name(badge("Noi", "j-2"), "j-1"), std::nullopt) << "issued for another join";
  EXPECT_EQ(name(badge("   ", "j-1"), "j-1"), std::nullopt) << "a name of spaces";
  EXPECT_EQ(name(badge("Noi", "j-1"), ""), std::nullopt);
  EXPECT_EQ(name(badge("Noi", "j-1"), "j-1", "  "), std::nullopt);
  EXPECT_EQ(name(Bytes{}, "j-1"), std::nullopt);
  // Bytes that are not UTF-8 give no name, just as an empty badge does.
  EXPECT_EQ(name(Bytes{0xFF, 0xFE}, "j-1"), std::nullopt);
  EXPECT_EQ(name(to_bytes(ticket("x")), "j-1"), std::nullopt) << "a ticket is no badge";
}

}  // namespace
}  // namespace nivor::bridge::services
