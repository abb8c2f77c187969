// The Secret Service key store against a real keyring daemon. Run through
// with_keyring.sh, which gives it a private D-Bus session and keyring.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "nivor/bridge/services/key_store.h"

namespace nivor::bridge::services {
namespace {

// Runs the key store's write, read, lookup and remove against a keyring, first with one store,
// then with stores of different profiles side by side. The tests share that keyring, so each one
// removes the items it wrote; one left behind could break a later check for a missing item. Stores
// for a named profile come from store_of_profile, and write_older_item goes past the store to
// plant an item without a profile. Lookup matters beside read because it tells a missing item (an
// empty optional) from a store that failed (an unexpected value).
TEST(BridgeKeyStore, SecretServiceRoundTrip) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  auto store = make_secret_service_key_store();
  // The length is passed because a string built from the literal alone would end at the zero byte.
  // The read below then shows that neither the zero nor the non-ASCII letter cuts or changes the
  // text.
  const std::string text = std::string("tokens: ü \0 after a zero", 24);
  EXPECT_EQ(store->lookup("app.nivor.test", "a"), KeyStoreRead(std::nullopt)) << "missing, which is no failure";
  ASSERT_TRUE(store->write("app.nivor.test", "a", text));
  // A second account under the same service: it must outlive the replacing and the removal of "a".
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

// These functions take no store, service or account, so the test can only see that write, read and
// remove meet at the same item.
TEST(BridgeKeyStore, AccountSecretUsesTheProcessStore) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  ASSERT_TRUE(account_secret::write(R"({"refresh":"r"})"));
  EXPECT_EQ(account_secret::read(), R"({"refresh":"r"})");
  account_secret::remove();
  EXPECT_EQ(account_secret::read(), std::nullopt);
  // Nothing is stored any more; this second removal only has to return.
  account_secret::remove();
}

// The store a process started with `profile` in its environment makes
// (none: the variable unset).
std::unique_ptr<KeyStore> store_of_profile(const char* profile) {
  if (profile == nullptr) {
    unsetenv("NIVOR_PROFILE");
  } else {
    setenv("NIVOR_PROFILE", profile, 1);
  }
  // The variable is set only while the store is made, and every later call on the store runs
  // without it. The tests can therefore hold stores of several profiles at once, which works only
  // if a store settles its profile at creation.
  auto store = make_secret_service_key_store();
  unsetenv("NIVOR_PROFILE");
  return store;
}

// Two copies of the app on one desktop: one keyring, two profiles.
TEST(BridgeKeyStore, EachProfileReadsReplacesAndDeletesOnlyItsOwnItems) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  auto first = store_of_profile(nullptr);
  // Here the variable is set but empty, unlike the unset one above; both must lead to the same
  // items.
  auto named_default = store_of_profile("");
  auto second = store_of_profile("second");
  ASSERT_TRUE(first->write("app.nivor.account", "tokens", "first's"));
  EXPECT_EQ(named_default->read("app.nivor.account", "tokens"), "first's") << "an empty name is the default";
  EXPECT_EQ(second->lookup("app.nivor.account", "tokens"), KeyStoreRead(std::nullopt));

  ASSERT_TRUE(second->write("app.nivor.account", "tokens", "second's"));
  EXPECT_EQ(first->read("app.nivor.account", "tokens"), "first's");
  EXPECT_EQ(second->read("app.nivor.account", "tokens"), "second's");

  EXPECT_EQ(second->remove("app.nivor.account", "tokens"), 0);
  EXPECT_EQ(first->read("app.nivor.account", "tokens"), "first's");
  EXPECT_EQ(second->lookup("app.nivor.account", "tokens"), KeyStoreRead(std::nullopt));
  // Written again so that the removal is tried the other way round: first the second profile's
  // item went and the default's stayed, now the reverse.
  ASSERT_TRUE(second->write("app.nivor.account", "tokens", "second's"));
  EXPECT_EQ(first->remove("app.nivor.account", "tokens"), 0);
  EXPECT_EQ(second->read("app.nivor.account", "tokens"), "second's");
  EXPECT_EQ(second->remove("app.nivor.account", "tokens"), 0);

  // A name that cannot be told apart (a control character) uses no item
  // rather than the default profile's.
  ASSERT_TRUE(first->write("app.nivor.account", "tokens", "first's"));
  auto unusable = store_of_profile("second\nthird");
  // The answer must be a failure, not "missing": a caller that took it for missing could believe
  // that nothing had been saved.
  EXPECT_EQ(unusable->lookup("app.nivor.account", "tokens"), KeyStoreRead(std::unexpected(KeyStoreFailure{})));
  EXPECT_FALSE(unusable->write("app.nivor.account", "tokens", "x"));
  EXPECT_EQ(first->read("app.nivor.account", "tokens"), "first's");
  EXPECT_EQ(first->remove("app.nivor.account", "tokens"), 0);
}

// An item as the app wrote it before items named their profile.
void write_older_item(const char* service, const char* account, const char* data) {
  // Only service and account are attributes here, with no profile among them. The flag makes
  // libsecret match items by attributes alone, leaving the schema's name out.
  static const SecretSchema schema = {"app.nivor.Item",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  // The attributes are passed as name and value pairs, closed by a null pointer. A failed ASSERT
  // leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "older", data, nullptr, &error,
                                         "service", service, "account", account, nullptr));
  ASSERT_EQ(error, nullptr);
}

TEST(BridgeKeyStore, AnItemWrittenBeforeProfilesStaysTheDefaultProfilesUntilReplacedOrDeleted) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with_keyring.sh";
  auto first = store_of_profile(nullptr);
  auto second = store_of_profile("second");
  ASSERT_NO_FATAL_FAILURE(write_older_item("app.nivor.vnc", "desk", "older"));
  EXPECT_EQ(first->read("app.nivor.vnc", "desk"), "older");
  EXPECT_EQ(second->lookup("app.nivor.vnc", "desk"), KeyStoreRead(std::nullopt));
  // The named profile writes its own item next to the older one, which must neither be replaced
  // now nor take this one along when it is removed below.
  ASSERT_TRUE(second->write("app.nivor.vnc", "desk", "second's"));
  EXPECT_EQ(first->read("app.nivor.vnc", "desk"), "older");
  EXPECT_EQ(first->remove("app.nivor.vnc", "desk"), 0);
  EXPECT_EQ(first->lookup("app.nivor.vnc", "desk"), KeyStoreRead(std::nullopt));
  EXPECT_EQ(second->read("app.nivor.vnc", "desk"), "second's");
  EXPECT_EQ(second->remove("app.nivor.vnc", "desk"), 0);

  ASSERT_NO_FATAL_FAILURE(write_older_item("app.nivor.vnc", "desk", "older"));
  // The write has to replace the older item, not add a second one beside it. Otherwise the removal
  // could take the newer item and the last lookup would find the older one again.
  ASSERT_TRUE(first->write("app.nivor.vnc", "desk", "newer"));
  EXPECT_EQ(first->read("app.nivor.vnc", "desk"), "newer");
  EXPECT_EQ(first->remove("app.nivor.vnc", "desk"), 0);
  EXPECT_EQ(first->lookup("app.nivor.vnc", "desk"), KeyStoreRead(std::nullopt)) << "the older item came back";
}

}  // namespace
}  // namespace nivor::bridge::services
