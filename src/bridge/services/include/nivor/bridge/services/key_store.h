#pragma once

// The system key store: items named by a service and an account whose data
// is the UTF-8 bytes of one text. The real one is the Secret Service (through
// libsecret); a locked or missing Secret Service is a failure, never a
// reason to write a file. Implementations are safe from any thread; calls
// block, so they run on the worker pool.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nivor::bridge::services {

// How long one key-store request may take, prompts included.
inline constexpr std::chrono::seconds kKeyStoreTimeout{20};

// A read that did not answer, as opposed to an item that is not there.
struct KeyStoreFailure {
  bool operator==(const KeyStoreFailure&) const = default;
};
// The item's text, or none when there is no such item.
using KeyStoreRead = std::expected<std::optional<std::string>, KeyStoreFailure>;

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Data that is not UTF-8 is a failure.
  virtual KeyStoreRead lookup(std::string_view service, std::string_view account) = 0;
  // None for a missing item, any failure, or data that is not UTF-8.
  std::optional<std::string> read(std::string_view service, std::string_view account) {
    auto found = lookup(service, account);
    return found ? std::move(*found) : std::nullopt;
  }
  // Replaces an existing item; true when the store reports success.
  virtual bool write(std::string_view service, std::string_view account, std::string_view data) = 0;
  // The store's status: 0 for success (a missing item included).
  virtual int remove(std::string_view service, std::string_view account) = 0;
};

// Which copy of the app this process is: copies started with their own
// folders share the user's one key store, so each item also names its copy.
// The variable NIVOR_PROFILE names it; unset or empty is the default copy.
inline constexpr char kProfileVariable[] = "NIVOR_PROFILE";
inline constexpr std::string_view kDefaultProfile = "default";
// Longest profile name, in bytes.
inline constexpr std::size_t kProfileNameMax = 64;
// The profile named by the environment; none when the name is not usable
// (not UTF-8, too long, control characters), which no default stands in for.
std::optional<std::string> profile_of_process();

// The Secret Service of the user's session (default collection), holding
// items of one profile: an item is read, replaced and deleted only by the
// profile that wrote it. The default profile also reads an item written
// before items named their profile, and replaces or deletes it with its own.
// With no usable profile every call fails.
std::unique_ptr<KeyStore> make_secret_service_key_store(std::optional<std::string> profile);
// The same for this process's profile.
std::unique_ptr<KeyStore> make_secret_service_key_store();

// Keeps items in memory, for tests. `available` false makes every call fail
// as a locked store does.
class MemoryKeyStore final : public KeyStore {
 public:
  KeyStoreRead lookup(std::string_view service, std::string_view account) override;
  bool write(std::string_view service, std::string_view account, std::string_view data) override;
  int remove(std::string_view service, std::string_view account) override;
  void set_available(bool available);

 private:
  std::mutex mutex_;
  bool available_ = true;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The process's key store: the Secret Service unless a test put another one.
KeyStore& key_store();
void set_key_store_for_test(std::unique_ptr<KeyStore> store);

// The account's secret record: service "app.nivor.account", account "tokens".
namespace account_secret {
inline constexpr std::string_view kService = "app.nivor.account";
inline constexpr std::string_view kAccount = "tokens";
std::optional<std::string> read();
bool write(std::string_view text);
// Never fails: a missing item is fine.
void remove();
}  // namespace account_secret

}  // namespace nivor::bridge::services
