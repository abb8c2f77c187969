/*
 * Stores small text secrets by service, account and profile, either in the desktop's secret
 * service through libsecret or in memory. key_store() creates the store of the process on first
 * use, for the profile named in the environment; an unusable name gives a store that fails every
 * call instead of touching another profile's items. The libsecret calls block, so every operation
 * runs them under one Deadline. A lookup keeps a missing item apart from a store that could not be
 * read.
 */
#include "nivor/bridge/services/key_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "nivor/base/log.h"
#include "nivor/base/utf8.h"
#include "nivor/bridge/entry/codec.h"

namespace nivor::bridge::services {

namespace {

const SecretSchema* item_schema() {
  // Static because it must stay valid for as long as the library may refer to it. The flag makes
  // items match by their attributes alone, whatever schema name they were stored under, and the
  // null name ends the list.
  static const SecretSchema schema = {
      "app.nivor.Item",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

bool usable_profile(std::string_view name) {
  if (name.empty() || name.size() > kProfileNameMax || !is_utf8(name)) return false;
  // Refuses control characters. The unsigned type matters: as signed values, the bytes of
  // non-ASCII letters would be negative, fall below 0x20 and be refused too.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Cancels the request when it takes longer than kKeyStoreTimeout.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    // Started in the body, when the mutex, the condition and the flag it uses have been
    // constructed.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // False only when the time has run out and done_ is still unset. The check of done_ also
      // covers a destructor that ran before this wait began.
      if (!done_changed_.wait_for(lock, kKeyStoreTimeout, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    // Wakes the watchdog at once, so a quick operation does not sit out the timeout. The join must
    // come before the unref, as the thread may still be using the cancellable.
    done_changed_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watchdog_;
};

// Takes ownership of the error and frees it, so a caller that needs its code has to read it first.
void log_error(std::string_view step, GError* error) {
  if (error == nullptr) return;
  log::warning(std::string(step) + " failed with " + (error->message != nullptr ? error->message : "no text"));
  g_error_free(error);
}

// Items are matched by every attribute asked for, and an item with more
// attributes matches too: so every item names its profile, and the default
// profile's items written before profiles existed (without the attribute)
// are found by a search and told apart by hand.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string profile) : profile_(std::move(profile)) {}

  KeyStoreRead lookup(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    // One time limit for the whole operation, including the search for an older item.
    Deadline deadline;
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(item_schema(), deadline.cancellable(), &error, "service", s.c_str(),
                                           "account", a.c_str(), "profile", profile_.c_str(), nullptr);
    if (value == nullptr && error == nullptr && is_default()) {
      // No value and no error: there is no such item of this profile.
      value = older_value(s, a, deadline, &error);
    }
    if (value == nullptr) {
      if (error == nullptr) return std::nullopt;
      log_error("reading from the key store", error);
      return std::unexpected(KeyStoreFailure{});
    }
    if (error != nullptr) g_error_free(error);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Built from the length, not up to a terminator, so a zero byte inside the secret does not cut
    // it short.
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    secret_value_unref(value);
    if (!is_utf8(text)) {
      log::warning("the key store holds an item that is not text");
      return std::unexpected(KeyStoreFailure{});
    }
    return text;
  }

  bool write(std::string_view service, std::string_view account, std::string_view data) override {
    const std::string s(service), a(account);
    // The label is for people looking through their keyring; lookups go by the attributes alone.
    const std::string label = "Nivor " + s + " " + a + (is_default() ? "" : " (" + profile_ + ")");
    Deadline deadline;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, deadline.cancellable(), &error, "service",
        s.c_str(), "account", a.c_str(), "profile", profile_.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error != nullptr) {
      log_error("writing to the key store", error);
      return false;
    }
    // The older item would come back once this one is deleted.
    if (is_default() && delete_older(s, a, deadline) != 0) return false;
    return true;
  }

  int remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    Deadline deadline;
    GError* error = nullptr;
    secret_password_clear_sync(item_schema(), deadline.cancellable(), &error, "service", s.c_str(), "account",
                               a.c_str(), "profile", profile_.c_str(), nullptr);
    // Only an error counts as failure. The call's own result is ignored because it is also false
    // when nothing matched, so deleting an absent item succeeds.
    if (error != nullptr) {
      // Read before log_error frees the error. A code of 0 is possible and would look like
      // success, so it becomes 1.
      const int code = error->code != 0 ? error->code : 1;
      log_error("deleting from the key store", error);
      return code;
    }
    return is_default() ? delete_older(s, a, deadline) : 0;
  }

 private:
  bool is_default() const { return profile_ == kDefaultProfile; }

  // Every item of service and account, whatever its profile (unlocked, with
  // its secret loaded); null with `error` set when the search failed.
  static GList* all_items(const std::string& service, const std::string& account, const Deadline& deadline,
                          GError** error) {
    // The profile is left out on purpose, so that the search finds items with any profile and
    // those with none.
    GHashTable* attributes =
        secret_attributes_build(item_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        nullptr, item_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), error);
    g_hash_table_unref(attributes);
    return items;
  }

  static bool names_a_profile(SecretItem* item) {
    // The table comes with a reference of its own, which has to be released here.
    GHashTable* attributes = secret_item_get_attributes(item);
    const bool named = attributes != nullptr && g_hash_table_contains(attributes, "profile");
    if (attributes != nullptr) g_hash_table_unref(attributes);
    return named;
  }

  static void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

  // The value of an item without a profile; null when there is none.
  static SecretValue* older_value(const std::string& service, const std::string& account, const Deadline& deadline,
                                  GError** error) {
    GList* items = all_items(service, account, deadline, error);
    SecretValue* value = nullptr;
    for (GList* at = items; at != nullptr && value == nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      // The secret carries its own reference and stays valid after free_items. The loop ends at
      // the first one found.
      if (!names_a_profile(item)) value = secret_item_get_secret(item);
    }
    free_items(items);
    return value;
  }

  // Deletes the items without a profile; the store's status.
  static int delete_older(const std::string& service, const std::string& account, const Deadline& deadline) {
    GError* error = nullptr;
    GList* items = all_items(service, account, deadline, &error);
    // Stops at the first failure, since an error already set must not be passed to another call.
    // Items after it remain, and the returned status says so.
    for (GList* at = items; at != nullptr && error == nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (!names_a_profile(item)) secret_item_delete_sync(item, deadline.cancellable(), &error);
    }
    free_items(items);
    if (error == nullptr) return 0;
    const int code = error->code != 0 ? error->code : 1;
    log_error("deleting an older item from the key store", error);
    return code;
  }

  std::string profile_;
};

// Every call fails: the process names a profile that cannot be told apart.
class UnusableKeyStore final : public KeyStore {
 public:
  KeyStoreRead lookup(std::string_view, std::string_view) override { return std::unexpected(KeyStoreFailure{}); }
  bool write(std::string_view, std::string_view, std::string_view) override { return false; }
  int remove(std::string_view, std::string_view) override { return 1; }
};

std::mutex store_mutex;
std::unique_ptr<KeyStore>& store_slot() {
  // Never freed, so no destructor runs at exit while another thread may still be using the store.
  static auto* slot = new std::unique_ptr<KeyStore>();
  return *slot;
}

}  // namespace

std::optional<std::string> profile_of_process() {
  const char* value = std::getenv(kProfileVariable);
  // Unset and empty both mean the default profile. A name that is set but unusable gives nothing,
  // so that a mistake does not lead to the default profile's secrets.
  if (value == nullptr || *value == '\0') return std::string(kDefaultProfile);
  if (!usable_profile(value)) return std::nullopt;
  return std::string(value);
}

std::unique_ptr<KeyStore> make_secret_service_key_store(std::optional<std::string> profile) {
  if (!profile || !usable_profile(*profile)) {
    log::warning("the profile name cannot name key-store items: the key store is not used");
    return std::make_unique<UnusableKeyStore>();
  }
  return std::make_unique<SecretServiceKeyStore>(std::move(*profile));
}

std::unique_ptr<KeyStore> make_secret_service_key_store() {
  return make_secret_service_key_store(profile_of_process());
}

KeyStoreRead MemoryKeyStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return std::unexpected(KeyStoreFailure{});
  const auto at = items_.find({std::string(service), std::string(account)});
  if (at == items_.end()) return std::nullopt;
  // Treats data that is not text as a failure, as the secret-service store does.
  if (!is_utf8(at->second)) return std::unexpected(KeyStoreFailure{});
  return at->second;
}

bool MemoryKeyStore::write(std::string_view service, std::string_view account, std::string_view data) {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  items_[{std::string(service), std::string(account)}] = std::string(data);
  return true;
}

int MemoryKeyStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return 1;
  // Erasing an absent item is not an error, so this too returns 0, matching the other store.
  items_.erase({std::string(service), std::string(account)});
  return 0;
}

void MemoryKeyStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

KeyStore& key_store() {
  std::lock_guard lock(store_mutex);
  auto& slot = store_slot();
  if (!slot) slot = make_secret_service_key_store();
  // The reference is used after the lock is released. It stays valid only until
  // set_key_store_for_test replaces the store, so nothing may be using the old one then.
  return *slot;
}

void set_key_store_for_test(std::unique_ptr<KeyStore> store) {
  std::lock_guard lock(store_mutex);
  // Passing null empties the slot, and the next key_store() call builds the usual store again.
  store_slot() = std::move(store);
}

namespace account_secret {

std::optional<std::string> read() { return key_store().read(kService, kAccount); }
bool write(std::string_view text) { return key_store().write(kService, kAccount, text); }
void remove() { (void)key_store().remove(kService, kAccount); }

}  // namespace account_secret

}  // namespace nivor::bridge::services
