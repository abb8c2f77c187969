#include "nivor/session/own_device.h"

#include <memory>

#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace nivor::session::own_device {

namespace {

using transport::FlowError;

const char* const kWrongLength = "a device key is 32 bytes";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Wipes a key copy when the operation ends, however it ends.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool x25519_public(const DeviceKey& key, DeviceKey& out) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::size_t length = out.size();
  return EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) == 1 && length == out.size();
}

// The raw X25519 value; false when the library refuses (it refuses an
// all-zero result as well).
bool x25519_shared(const DeviceKey& key, const DeviceKey& other, DeviceKey& out) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, other.data(), other.size()));
  if (!own || !peer) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return false;
  }
  std::size_t length = out.size();
  return EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1 && length == out.size();
}

bool hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::array<std::uint8_t, 32>& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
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

OwnPairing::~OwnPairing() { OPENSSL_cleanse(own_.data(), own_.size()); }

FlowResult<std::string> OwnPairing::secret(bool sharer, std::string_view session_id) const {
  const char* const kUnusable = "the other device's key is not usable";
  Wiped<32> own_public;
  if (!x25519_public(own_, own_public.bytes)) return fail(FlowError::protocol(kWrongLength));
  Wiped<32> shared;
  // A small-order key gives an all-zero value, which the library refuses;
  // the explicit check keeps the refusal whatever the library does.
  if (!x25519_shared(own_, other_, shared.bytes)) return fail(FlowError::protocol(kUnusable));
  bool all_zero = true;
  for (std::uint8_t b : shared.bytes) all_zero = all_zero && b == 0;
  if (all_zero) return fail(FlowError::protocol(kUnusable));

  const DeviceKey& sharer_key = sharer ? own_public.bytes : other_;
  const DeviceKey& viewer_key = sharer ? other_ : own_public.bytes;
  Bytes info;
  info.reserve(kPairLabel.size() + 64 + session_id.size());
  const ByteView label = label_bytes();
  info.insert(info.end(), label.begin(), label.end());
  info.insert(info.end(), sharer_key.begin(), sharer_key.end());
  info.insert(info.end(), viewer_key.begin(), viewer_key.end());
  info.insert(info.end(), session_id.begin(), session_id.end());
  Wiped<32> out;
  const bool derived = hkdf_sha256(label, shared.bytes, info, out.bytes);
  OPENSSL_cleanse(info.data(), info.size());
  if (!derived) return fail(FlowError::protocol(kUnusable));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : out.bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

}  // namespace nivor::session::own_device
