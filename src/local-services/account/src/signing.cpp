/*
 * Keeps one Ed25519 key pair on disk and uses it to issue compact signed tokens and to open them
 * again. Signing and checking both draw on the same loaded key, so a token opens only under the
 * pair that signed it.
 */
#include "signing.h"

#include <stdexcept>
#include <string>

#include "nivor/access_token/base64url.h"
#include "nivor/access_token/verifier.h"
#include "nivor/local_services/key_file.h"

namespace nivor::local_services::account {

struct SigningKey::Key {
  Ed25519KeyFile file;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defaulted here, where Key is complete; unique_ptr could not delete it from the header. A
// moved-from SigningKey holds null and must not be used for signing or opening.
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey SigningKey::load_or_make(const std::filesystem::path& folder) {
  auto key = std::make_unique<Key>(Key{Ed25519KeyFile::load_or_make(folder / kSigningKeyFile, "the signing key")});
  // Written at every start, so the file always matches the key in use.
  if (!write_small_file(folder / kVerificationKeyFile, access_token::public_key_text(key->file.public_key()) + "\n",
                        0644)) {
    throw std::runtime_error(std::string("the signing key: writing ") + kVerificationKeyFile + " failed");
  }
  return SigningKey(std::move(key));
}

std::string SigningKey::public_text() const { return access_token::public_key_text(key_->file.public_key()); }

std::string SigningKey::sign(std::string_view body_json) const {
  std::string token(access_token::kHeaderPart);
  token += '.';
  token += access_token::base64url_encode(as_bytes(body_json));
  // Must run before the second dot is added, so that the signature covers exactly "header.body".
  const Bytes signature = key_->file.sign(as_bytes(token));
  token += '.';
  token += access_token::base64url_encode(signature);
  return token;
}

std::optional<std::string> SigningKey::open(std::string_view token) const {
  const access_token::Verifier verifier(key_->file.public_key());
  auto body = verifier.signed_body(token);
  // A failed check gives an empty optional, not an exception.
  if (!body) return std::nullopt;
  return std::string(as_text(*body));
}

}  // namespace nivor::local_services::account
