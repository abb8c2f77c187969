/*
 * Creates X25519 device keys and derives from two of them a secret for one session, which both
 * devices compute alike without sending it. OwnPairing::create keeps the own private key and the
 * other device's public key. OwnPairing::secret combines them with X25519 and runs the result
 * through HKDF-SHA256, bound to both public keys and the session id. Working copies of keys sit in
 * Wiped buffers, cleared on every return path.
 */
#include "nivor/session/own_device.h"

#include <memory>

#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "nivor/secure/x25519.h"

namespace nivor::session::own_device {

namespace {

using transport::FlowError;

const char* const kWrongLength = "a device key is 32 bytes";

// Wipes a key copy when the operation ends, however it ends.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The public key into `out`; false when the library refuses.
bool x25519_public(const DeviceKey& key, DeviceKey& out) {
  auto pub = secure::x25519_public(key);
  if (!pub) return false;
  out = *pub;
  return true;
}

bool hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::array<std::uint8_t, 32>& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go before the derivation
  // and the early return below leaks nothing.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  // The entries point at the caller's buffers and at `digest`, so these must stay alive until the
  // derivation is done. A size of 0 for the digest makes OpenSSL measure the string.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

ByteView label_bytes() { return ByteView(reinterpret_cast<const std::uint8_t*>(kPairLabel.data()), kPairLabel.size()); }

}  // namespace

// Returns the private key first and the public key second.
FlowResult<std::pair<DeviceKey, DeviceKey>> new_device_key() {
  Wiped<32> key;
  if (getentropy(key.bytes.data(), key.bytes.size()) != 0) {
    return fail(FlowError::protocol("no system randomness"));
  }
  DeviceKey pub{};
  if (!x25519_public(key.bytes, pub)) return fail(FlowError::protocol("no system randomness"));
  return std::pair{key.bytes, pub};
}

FlowResult<DeviceKey> public_key(ByteView key) {
  // The exact length also keeps the copy below within its 32-byte buffer.
  if (key.size() != 32) return fail(FlowError::protocol(kWrongLength));
  Wiped<32> copy;
  std::copy(key.begin(), key.end(), copy.bytes.begin());
  DeviceKey pub{};
  if (!x25519_public(copy.bytes, pub)) return fail(FlowError::protocol(kWrongLength));
  return pub;
}

FlowResult<OwnPairing> OwnPairing::create(ByteView own_key, ByteView other_public) {
  if (own_key.size() != 32 || other_public.size() != 32) return fail(FlowError::protocol(kWrongLength));
  OwnPairing pairing;
  std::copy(own_key.begin(), own_key.end(), pairing.own_.begin());
  std::copy(other_public.begin(), other_public.end(), pairing.other_.begin());
  return pairing;
}

// Only the private key is wiped; `other_` is public.
OwnPairing::~OwnPairing() { OPENSSL_cleanse(own_.data(), own_.size()); }

FlowResult<std::string> OwnPairing::secret(bool sharer, std::string_view session_id) const {
  const char* const kUnusable = "the other device's key is not usable";
  Wiped<32> own_public;
  if (!x25519_public(own_, own_public.bytes)) return fail(FlowError::protocol(kWrongLength));
  Wiped<32> shared;
  // A small-order key gives an all-zero value, which is refused.
  auto value = secure::x25519_shared(own_, other_);
  if (!value) return fail(FlowError::protocol(kUnusable));
  shared.bytes = *value;
  OPENSSL_cleanse(value->data(), value->size());

  // Ordered by role, not by whose key it is, so both ends build the same bytes. If A shares, A
  // puts its own key first, and B, called with `sharer` false, puts `other_` first, which is A's
  // key again. Two ends passing the same flag would get different secrets.
  const DeviceKey& sharer_key = sharer ? own_public.bytes : other_;
  const DeviceKey& viewer_key = sharer ? other_ : own_public.bytes;
  Bytes info;
  info.reserve(kPairLabel.size() + 64 + session_id.size());
  const ByteView label = label_bytes();
  info.insert(info.end(), label.begin(), label.end());
  info.insert(info.end(), sharer_key.begin(), sharer_key.end());
  info.insert(info.end(), viewer_key.begin(), viewer_key.end());
  // The session id goes last because it alone varies in length; the parts before it need no
  // separators.
  info.insert(info.end(), session_id.begin(), session_id.end());
  Wiped<32> out;
  const bool derived = hkdf_sha256(label, shared.bytes, info, out.bytes);
  OPENSSL_cleanse(info.data(), info.size());
  if (!derived) return fail(FlowError::protocol(kUnusable));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : out.bytes) {
    // High half first: 0xa7 becomes "a7", and 32 bytes give 64 characters.
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

}  // namespace nivor::session::own_device
