// Entry without approval against a real Secret Service: the password record
// and the used-ticket list survive in the keyring. Run through
// with_keyring.sh, which gives it a private D-Bus session and keyring.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/tickets.h"
#include "nivor/bridge/services/unattended.h"
#include "signer.h"

namespace nivor::bridge::services {
namespace {

// Runs against the real keyring, which outlives a single test, so TearDown must take both records
// out again or the next test would start with them.
class DeviceKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp before the store is installed, and gtest then skips the
    // test body but still runs TearDown.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
    set_key_store_for_test(make_secret_service_key_store());
    unattended::forget_used_tickets_for_test();
  }
  void TearDown() override {
    unattended::clear();
    (void)key_store().remove(unattended::kService, unattended::kUsedTicketsAccount);
    // The used tickets are also held in memory, so removing the keyring entry alone would not make
    // the next test start empty.
    unattended::forget_used_tickets_for_test();
  }
};

TEST_F(DeviceKeyring, PasswordRecordLivesInTheKeyring) {
  EXPECT_EQ(unattended::state(), UnattendedState::off);
  ASSERT_EQ(unattended::set("Tq7!mZ2#pLx9", {}), std::nullopt);
  EXPECT_EQ(unattended::state(), UnattendedState::on);
  EXPECT_EQ(unattended::check("Wrong!pass12").kind, unattended::CheckKind::Wrong);
  // Reads the stored text itself, so the count of 1 shows that the wrong check above was written
  // to the store and not just kept in memory.
  const auto record = unattended::Stored::from_text(*unattended::store::read());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->failures, 1U);
  EXPECT_EQ(unattended::check("Tq7!mZ2#pLx9").kind, unattended::CheckKind::Right);
  unattended::clear();
  EXPECT_EQ(unattended::state(), UnattendedState::off);
  // Even the right password gives Off, not Wrong, once the record is gone.
  EXPECT_EQ(unattended::check("Tq7!mZ2#pLx9").kind, unattended::CheckKind::Off);
}

TEST_F(DeviceKeyring, UsedTicketIsRefusedAfterReloadingTheKeyring) {
  auto signer = *access_token::Signer::from_pkcs8(access_token::Signer::generate_pkcs8());
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string key = access_token::public_key_text(signer.public_key());
  const std::string own = signer.issue(access_token::Body{"", "", "acct-1", "dev-target", now, now + 600});
  // The asker and target named here match the "dev-asker" argument and the device in own, so the
  // first check can return "entry-7".
  const std::string ticket =
      signer.issue_ticket(access_token::TicketBody{"", "", "acct-1", "dev-asker", "dev-target", "entry-7", now, now + 600});
  EXPECT_EQ(unattended::check_ticket(key, own, "dev-asker", ticket), "entry-7");
  unattended::forget_used_tickets_for_test();
  // Memory was emptied just above and the store object is new, so the refusal below can come only
  // from the list in the keyring.
  set_key_store_for_test(make_secret_service_key_store());  // a new process's store
  EXPECT_EQ(unattended::check_ticket(key, own, "dev-asker", ticket),
            std::unexpected(unattended::TicketError::UsedBefore));
}

}  // namespace
}  // namespace nivor::bridge::services
