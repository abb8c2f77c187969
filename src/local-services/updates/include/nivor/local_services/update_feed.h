#pragma once

// The local update feed: "updates.json" with this platform's entry ("linux")
// and the file it names, signed with the local update key. The key pair is
// made at the first start in the data folder (update-key.pem, mode 0600) and
// its public half written beside it (update-key.pub, padded Base64, the form
// the core's update check reads); the app trusts that key only when it uses
// the local services.
//
//   UpdateFeedService feed(io.get_executor(), {.folder = dir, .ca = &ca, .version = "1.2.0"});
//   feed.url();   // "https://localhost:<port>"; GET /updates.json, GET /<file name>
//
// Threads: as HttpsServer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/local_services/local_ca.h"

namespace nivor::local_services {

inline constexpr const char* kUpdateKeyFile = "update-key.pem";
inline constexpr const char* kUpdatePublicKeyFile = "update-key.pub";
// A larger update file is not served.
inline constexpr std::uintmax_t kMaxUpdateFileBytes = 256 * 1024 * 1024;

// Signs update files with the key in `folder`, made there when missing.
// Throws std::runtime_error naming the step that failed.
class UpdateSigner {
 public:
  static UpdateSigner load_or_make(const std::filesystem::path& folder);
  // 44 characters of padded Base64.
  std::string public_text() const;
  // The Ed25519 signature of `contents`, padded Base64.
  std::string sign(const std::string& contents) const;

  struct Key;
  ~UpdateSigner();
  UpdateSigner(UpdateSigner&&) noexcept;
  UpdateSigner& operator=(UpdateSigner&&) noexcept;

 private:
  explicit UpdateSigner(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// Lower-case hex SHA-256.
std::string sha256_hex(const std::string& contents);

class UpdateFeedService {
 public:
  struct Options {
    std::filesystem::path folder;  // the services' data folder
    const LocalCa* ca = nullptr;   // null: plain HTTP (tests)
    std::uint16_t port = 0;        // 0: a free port
    // The offered version; "0.0.0" offers nothing newer.
    std::string version = "0.0.0";
    // The file served; none: a small generated one.
    std::optional<std::filesystem::path> file;
  };
  // Reads and signs the file now; throws std::runtime_error (or
  // std::system_error for the port) when it cannot.
  UpdateFeedService(boost::asio::any_io_executor executor, Options options);
  ~UpdateFeedService();

  std::string url() const;
  std::uint16_t port() const;
  std::string public_key() const;
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace nivor::local_services
