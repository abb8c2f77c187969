// The Secret Service key store against a real keyring daemon. Run through
// with_keyring.sh, which gives it a private D-Bus session and keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nivor/bridge/services/key_store.h"

namespace nivor::bridge::services {
namespace {

TEST(BridgeKeyStore, SecretServiceRoundTrip) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  auto store = make_secret_service_key_store();
  const std::string text = std::string("tokens: ü \0 after a zero", 24);
  EXPECT_EQ(store->lookup("app.nivor.test", "a"), KeyStoreRead(std::nullopt)) << "missing, which is no failure";
  ASSERT_TRUE(store->write("app.nivor.test", "a", text));
  ASSERT_TRUE(store->write("app.nivor.test", "b", "other"));
  EXPECT_EQ(store->read("app.nivor.test", "a"), text);
  ASSERT_TRUE(store->write("app.nivor.test", "a", "replaced"));
  EXPECT_EQ(store->read("app.nivor.test", "a"), "replaced");
  EXPECT_EQ(store->remove("app.nivor.test", "a"), 0);
  EXPECT_EQ(store->lookup("app.nivor.test", "a"), KeyStoreRead(std::nullopt));
  EXPECT_EQ(store->remove("app.nivor.test", "a"), 0) << "deleting a missing item is no failure";
  EXPECT_EQ(store->read("app.nivor.test", "b"), "other");
  EXPECT_EQ(store->remove("app.nivor.test", "b"), 0);
}

TEST(BridgeKeyStore, AccountSecretUsesTheProcessStore) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  ASSERT_TRUE(account_secret::write(R"({"refresh":"r"})"));
  EXPECT_EQ(account_secret::read(), R"({"refresh":"r"})");
  account_secret::remove();
  EXPECT_EQ(account_secret::read(), std::nullopt);
  account_secret::remove();
}

}  // namespace
}  // namespace nivor::bridge::services
