#pragma once

// The key pair that signs access tokens, entry tickets and staff badges, and
// the compact tokens themselves (header.body.signature, each part base64url;
// the header {"alg":"EdDSA","typ":"JWT"}; an Ed25519 signature over
// "header.body").

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nivor/base/bytes.h"

namespace nivor::local_services::account {

inline constexpr const char* kSigningKeyFile = "entry-key.pem";     // PKCS#8, mode 0600
inline constexpr const char* kVerificationKeyFile = "entry-key.pub";  // base64url of the public key

class SigningKey {
 public:
  // Loads <folder>/entry-key.pem, or makes a new pair and writes both files.
  // Throws std::runtime_error naming the step that failed.
  static SigningKey load_or_make(const std::filesystem::path& folder);

  // 43 characters of base64url: the form the app's verifier reads.
  std::string public_text() const;
  // A signed token over the JSON body.
  std::string sign(std::string_view body_json) const;
  // The body of one of our tokens when its signature holds; nothing else is
  // checked here.
  std::optional<std::string> open(std::string_view token) const;

  struct Key;
  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;

 private:
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

}  // namespace nivor::local_services::account
