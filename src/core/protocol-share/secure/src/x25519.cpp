/*
 * Derives X25519 public keys and shared secrets through OpenSSL's EVP interface. Both functions
 * build short-lived key objects from raw bytes, and every failure goes through refused(), so
 * callers see either a full 32-byte result or nullopt.
 */
#include "nivor/secure/x25519.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace nivor::secure {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Empties the thread's OpenSSL error queue, so that a failure handled here isn't mistaken for one
// of a later, unrelated call.
std::optional<X25519Key> refused() {
  ERR_clear_error();
  return std::nullopt;
}

}  // namespace

std::optional<X25519Key> x25519_public(const X25519Key& private_key) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  X25519Key out{};
  // Goes in as the capacity of `out` and comes back as the length written, which is why it is
  // compared again afterwards.
  std::size_t size = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) {
    return refused();
  }
  return out;
}

// Returns the raw X25519 output, not passed through any hash or key derivation.
std::optional<X25519Key> x25519_shared(const X25519Key& private_key, const X25519Key& public_key) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size()));
  if (!mine || !theirs) return refused();
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  X25519Key out{};
  std::size_t size = out.size();
  // OpenSSL refuses a small-order peer key at either step (all-zero result);
  // the explicit check keeps the refusal whatever the library does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size() ||
      CRYPTO_memcmp(out.data(), X25519Key{}.data(), out.size()) == 0) {
    // A failed attempt may already have written secret bytes to `out`; OPENSSL_cleanse is not
    // optimised away as a plain memset could be.
    OPENSSL_cleanse(out.data(), out.size());
    return refused();
  }
  return out;
}

}  // namespace nivor::secure
