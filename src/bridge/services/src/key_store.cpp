#include "nivor/bridge/services/key_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <thread>

#include "nivor/base/log.h"
#include "nivor/base/utf8.h"
#include "nivor/bridge/entry/codec.h"

namespace nivor::bridge::services {

namespace {

const SecretSchema* item_schema() {
  static const SecretSchema schema = {
      "app.nivor.Item",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Cancels the request when it takes longer than kKeyStoreTimeout.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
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

void log_error(std::string_view step, GError* error) {
  if (error == nullptr) return;
  log::warning(std::string(step) + " failed with " + (error->message != nullptr ? error->message : "no text"));
  g_error_free(error);
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  KeyStoreRead lookup(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    Deadline deadline;
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(item_schema(), deadline.cancellable(), &error, "service",
                                                            s.c_str(), "account", a.c_str(), nullptr);
    if (value == nullptr) {
      // No value and no error: there is no such item.
      if (error == nullptr) return std::nullopt;
      log_error("reading from the key store", error);
      return std::unexpected(KeyStoreFailure{});
    }
    if (error != nullptr) g_error_free(error);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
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
    const std::string label = "Nivor " + s + " " + a;
    Deadline deadline;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          deadline.cancellable(), &error, "service", s.c_str(), "account",
                                          a.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error != nullptr) {
      log_error("writing to the key store", error);
      return false;
    }
    return true;
  }

  int remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    Deadline deadline;
    GError* error = nullptr;
    secret_password_clear_sync(item_schema(), deadline.cancellable(), &error, "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error != nullptr) {
      const int code = error->code != 0 ? error->code : 1;
      log_error("deleting from the key store", error);
      return code;
    }
    return 0;
  }
};

std::mutex store_mutex;
std::unique_ptr<KeyStore>& store_slot() {
  static auto* slot = new std::unique_ptr<KeyStore>();
  return *slot;
}

}  // namespace

std::unique_ptr<KeyStore> make_secret_service_key_store() { return std::make_unique<SecretServiceKeyStore>(); }

KeyStoreRead MemoryKeyStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!available_) return std::unexpected(KeyStoreFailure{});
  const auto at = items_.find({std::string(service), std::string(account)});
  if (at == items_.end()) return std::nullopt;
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
  return *slot;
}

void set_key_store_for_test(std::unique_ptr<KeyStore> store) {
  std::lock_guard lock(store_mutex);
  store_slot() = std::move(store);
}

namespace account_secret {

std::optional<std::string> read() { return key_store().read(kService, kAccount); }
bool write(std::string_view text) { return key_store().write(kService, kAccount, text); }
void remove() { (void)key_store().remove(kService, kAccount); }

}  // namespace account_secret

}  // namespace nivor::bridge::services
