/*
 * Runs the two-message handshake and the AEAD, hash and key derivation it rests on, over OpenSSL.
 * Handshake sequences the messages and feeds its SymmetricState the pre-shared key, ephemeral
 * public keys and shared secret. That state folds them into a chaining key and a running hash, and
 * the hash is the associated data for payload encryption. Both sides must mix the same values in
 * the same order, or the tag check fails. A step counter enforces turns, and after two messages
 * split derives the transport keys from the final chaining key.
 */
#include "noise.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "nivor/secure/x25519.h"

namespace nivor::secure::noise {
namespace {

// Noise reserves the highest nonce value, so encrypt and decrypt both refuse it before touching
// the cipher.
constexpr std::uint64_t reserved_nonce = std::numeric_limits<std::uint64_t>::max();

// Owning the context through unique_ptr frees it on the early error returns too, and
// EVP_CIPHER_CTX_free clears the key material held inside.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// OpenSSL leaves its reasons on a per-thread queue; we report our own error and
// must not leave stale entries for the next user of the thread.
template <class T>
NoiseResult<T> primitive_failure(NoiseError error = NoiseError::primitive_failed) {
  ERR_clear_error();
  return std::unexpected(error);
}

// OPENSSL_cleanse is used because an optimizer may drop a plain memset on memory that is about to
// go out of scope.
template <class Array>
void wipe(Array& a) {
  OPENSSL_cleanse(a.data(), a.size());
}

std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t nonce) {
  std::array<std::uint8_t, 12> out{};
  // Bytes 0 to 3 stay zero and the counter fills 4 to 11, lowest byte first: nonce 0x0102 gives
  // out[4] = 0x02 and out[5] = 0x01.
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  return out;
}

// Hashes the parts as one concatenated stream with no separators or lengths, so {h, data} equals
// the hash of h followed by data.
bool blake2s(std::initializer_list<ByteView> parts, Hash& out) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr) != 1) return false;
  for (ByteView part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  }
  unsigned int size = 0;
  return EVP_DigestFinal_ex(ctx.get(), out.data(), &size) == 1 && size == hash_size;
}

// The key is a full Hash because HKDF uses it with the chaining key and then with the temporary
// key, both 32 bytes. A digest of another size counts as failure.
bool hmac(const Hash& key, ByteView data, Hash& out) {
  unsigned int size = 0;
  return HMAC(EVP_blake2s256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
              out.data(), &size) != nullptr &&
         size == hash_size;
}

// Noise's HKDF with two or three outputs.
NoiseResult<void> hkdf(const Hash& chaining_key, ByteView input_key_material, Hash* out1,
                       Hash* out2, Hash* out3) {
  // chaining_key is read only to make temp_key, before out1 is written. That order lets callers
  // pass the same array for both, as mix_key does with ck_.
  Hash temp_key{};
  std::array<std::uint8_t, hash_size + 1> block{};
  bool ok = hmac(chaining_key, input_key_material, temp_key);
  block[0] = 0x01;
  ok = ok && hmac(temp_key, ByteView(block.data(), 1), *out1);
  if (ok) {
    // Every later output is the HMAC of the previous output followed by its index byte, so the
    // second one covers 33 bytes: out1 and then 0x02.
    std::copy(out1->begin(), out1->end(), block.begin());
    block[hash_size] = 0x02;
    ok = hmac(temp_key, block, *out2);
  }
  if (ok && out3 != nullptr) {
    std::copy(out2->begin(), out2->end(), block.begin());
    block[hash_size] = 0x03;
    ok = hmac(temp_key, block, *out3);
  }
  // Wiping comes before the result is tested so that the failure path clears these intermediates
  // as well. After a failure the outputs may be partly written.
  wipe(temp_key);
  wipe(block);
  if (!ok) return primitive_failure<void>();
  return {};
}

}  // namespace

std::string_view noise_error_text(NoiseError error) {
  switch (error) {
    case NoiseError::invalid_psk: return "pre-shared key is not 32 bytes";
    case NoiseError::out_of_turn: return "handshake message out of turn";
    case NoiseError::buffer_too_small: return "message buffer too small";
    case NoiseError::message_too_large: return "message longer than 65535 bytes";
    case NoiseError::short_message: return "handshake message too short";
    case NoiseError::decrypt_failed: return "message failed authentication";
    case NoiseError::dh_failed: return "key agreement gave no shared secret";
    case NoiseError::nonce_exhausted: return "nonce exhausted";
    case NoiseError::not_finished: return "handshake not finished";
    case NoiseError::primitive_failed: return "cryptographic primitive failed";
  }
  // Reached only for a value outside the enumerators. The returned views point at string literals,
  // so they never dangle.
  return "unknown error";
}

NoiseResult<std::size_t> encrypt(const Key& key, std::uint64_t nonce, ByteView ad,
                                 ByteView plaintext, MutableByteView out) {
  if (nonce == reserved_nonce) return std::unexpected(NoiseError::nonce_exhausted);
  // The tag counts toward the message limit, so the longest plaintext is 65535 - 16 = 65519 bytes.
  if (plaintext.size() > max_message_size - tag_size) {
    return std::unexpected(NoiseError::message_too_large);
  }
  const std::size_t total = plaintext.size() + tag_size;
  if (out.size() < total) return std::unexpected(NoiseError::buffer_too_small);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const auto iv = nonce_bytes(nonce);
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) != 1) {
    return primitive_failure<std::size_t>();
  }
  // A null output pointer tells OpenSSL that these bytes are associated data: authenticated, but
  // not encrypted. They must go in before the plaintext.
  if (!ad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
    return primitive_failure<std::size_t>();
  }
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
      return primitive_failure<std::size_t>();
    }
    written = len;
  }
  // The tag exists only after the final call, so it is fetched last and stored right behind the
  // ciphertext. A 10-byte plaintext has its tag at offset 10 and returns 26.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1 ||
      static_cast<std::size_t>(written + len) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_size),
                          out.data() + plaintext.size()) != 1) {
    return primitive_failure<std::size_t>();
  }
  return total;
}

NoiseResult<std::size_t> decrypt(const Key& key, std::uint64_t nonce, ByteView ad,
                                 ByteView ciphertext, MutableByteView out) {
  if (nonce == reserved_nonce) return std::unexpected(NoiseError::nonce_exhausted);
  if (ciphertext.size() > max_message_size) return std::unexpected(NoiseError::message_too_large);
  // A message of exactly 16 bytes is valid: it is a bare tag over an empty plaintext.
  if (ciphertext.size() < tag_size) return std::unexpected(NoiseError::short_message);
  const std::size_t size = ciphertext.size() - tag_size;
  if (out.size() < size) return std::unexpected(NoiseError::buffer_too_small);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const auto iv = nonce_bytes(nonce);
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) != 1) {
    return primitive_failure<std::size_t>();
  }
  if (!ad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
    return primitive_failure<std::size_t>();
  }
  int written = 0;
  if (size > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(),
                          static_cast<int>(size)) != 1) {
      return primitive_failure<std::size_t>();
    }
    written = len;
  }
  // OpenSSL only reads the tag through this call, hence the cast.
  auto* tag = const_cast<std::uint8_t*>(ciphertext.data() + size);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_size), tag) != 1) {
    return primitive_failure<std::size_t>();
  }
  // The final call is where the tag is compared. By then the unverified plaintext is already in
  // out, so a mismatch wipes it before returning.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    OPENSSL_cleanse(out.data(), size);
    return primitive_failure<std::size_t>(NoiseError::decrypt_failed);
  }
  return size;
}

NoiseResult<DhKey> x25519_public(const DhKey& private_key) {
  // The qualifier is needed: an unqualified call would find this function first and recurse.
  auto out = secure::x25519_public(private_key);
  if (!out) return std::unexpected(NoiseError::primitive_failed);
  return *out;
}

NoiseResult<DhKey> x25519(const DhKey& private_key, const DhKey& public_key) {
  // Any failure of the key agreement is reported as dh_failed, which the pairing flow treats
  // differently from other errors when writing.
  auto out = x25519_shared(private_key, public_key);
  if (!out) return std::unexpected(NoiseError::dh_failed);
  return *out;
}

NoiseResult<SymmetricState> SymmetricState::create(std::string_view name) {
  SymmetricState state;
  // A short name is stored as is, with the rest of h_ left zero; a longer one is hashed.
  // protocol_name has 37 characters, so it takes the hashing branch.
  if (name.size() <= hash_size) {
    std::copy(name.begin(), name.end(), state.h_.begin());
  } else if (!blake2s({as_bytes(name)}, state.h_)) {
    return primitive_failure<SymmetricState>();
  }
  state.ck_ = state.h_;
  return state;
}

// Moving a std::array copies its bytes, so a moved-from state still holds the secrets until this
// destructor clears them.
SymmetricState::~SymmetricState() {
  wipe(ck_);
  wipe(h_);
  wipe(k_);
}

NoiseResult<void> SymmetricState::mix_hash(ByteView data) {
  // Hashing into a separate array keeps h_ unchanged if the digest fails.
  Hash next{};
  if (!blake2s({h_, data}, next)) return primitive_failure<void>();
  h_ = next;
  return {};
}

NoiseResult<void> SymmetricState::mix_key(ByteView input_key_material) {
  Hash temp_k{};
  auto mixed = hkdf(ck_, input_key_material, &ck_, &temp_k, nullptr);
  if (mixed) {
    k_ = temp_k;
    has_key_ = true;
    // A fresh key restarts the nonce at zero. Resetting it without replacing k_ would reuse a
    // nonce under the same key.
    n_ = 0;
  }
  wipe(temp_k);
  return mixed;
}

// Takes three HKDF outputs: the new chaining key, a value mixed into the hash, and the cipher key.
// The key is installed only once the hash step has succeeded.
NoiseResult<void> SymmetricState::mix_key_and_hash(ByteView input_key_material) {
  Hash temp_h{};
  Hash temp_k{};
  auto mixed = hkdf(ck_, input_key_material, &ck_, &temp_h, &temp_k);
  if (mixed) mixed = mix_hash(temp_h);
  if (mixed) {
    k_ = temp_k;
    has_key_ = true;
    n_ = 0;
  }
  wipe(temp_h);
  wipe(temp_k);
  return mixed;
}

NoiseResult<std::size_t> SymmetricState::encrypt_and_hash(ByteView plaintext,
                                                          MutableByteView out) {
  std::size_t size = plaintext.size();
  if (has_key_) {
    // Passing h_ as associated data ties the payload to everything mixed so far, so a differing
    // prologue or public key makes the peer's decryption fail.
    auto sealed = encrypt(k_, n_, h_, plaintext, out);
    if (!sealed) return sealed;
    size = *sealed;
    ++n_;
  } else {
    if (out.size() < size) return std::unexpected(NoiseError::buffer_too_small);
    std::copy(plaintext.begin(), plaintext.end(), out.begin());
  }
  // The ciphertext is hashed, not the plaintext, because those are the bytes the receiver also
  // mixes in.
  if (auto mixed = mix_hash(ByteView(out.data(), size)); !mixed) {
    return std::unexpected(mixed.error());
  }
  return size;
}

NoiseResult<std::size_t> SymmetricState::decrypt_and_hash(ByteView ciphertext,
                                                          MutableByteView out) {
  std::size_t size = ciphertext.size();
  if (has_key_) {
    auto opened = decrypt(k_, n_, h_, ciphertext, out);
    if (!opened) return opened;
    size = *opened;
    ++n_;
  } else {
    if (out.size() < size) return std::unexpected(NoiseError::buffer_too_small);
    std::copy(ciphertext.begin(), ciphertext.end(), out.begin());
  }
  // The ciphertext is read again here after decryption, so out must not overlap it; otherwise the
  // two hashes would diverge.
  if (auto mixed = mix_hash(ciphertext); !mixed) return std::unexpected(mixed.error());
  return size;
}

// Runs HKDF over the chaining key with empty input. It changes no state, so repeated calls give
// the same keys.
NoiseResult<TransportKeys> SymmetricState::split() const {
  TransportKeys keys;
  auto derived = hkdf(ck_, {}, &keys.initiator_to_responder, &keys.responder_to_initiator, nullptr);
  if (!derived) return std::unexpected(derived.error());
  return keys;
}

NoiseResult<Handshake> Handshake::create(Role role, ByteView psk, ByteView prologue) {
  if (psk.size() != key_size) return std::unexpected(NoiseError::invalid_psk);
  auto state = SymmetricState::create(protocol_name);
  if (!state) return std::unexpected(state.error());
  // The prologue is never sent. It enters only the hash, even when empty, and a mismatch between
  // the sides surfaces as a failed tag.
  if (auto mixed = state->mix_hash(prologue); !mixed) return std::unexpected(mixed.error());
  Handshake handshake(role, std::move(*state));
  std::copy(psk.begin(), psk.end(), handshake.psk_.begin());
  return handshake;
}

Handshake::~Handshake() {
  wipe(psk_);
  wipe(e_private_);
}

// The initiator writes at step 0 and the responder at step 1. At step 2 or -1 neither turn check
// passes, which closes the handshake to further messages.
bool Handshake::my_turn_to_write() const {
  return (role_ == Role::initiator && step_ == 0) || (role_ == Role::responder && step_ == 1);
}

bool Handshake::my_turn_to_read() const {
  return (role_ == Role::responder && step_ == 0) || (role_ == Role::initiator && step_ == 1);
}

NoiseResult<std::size_t> Handshake::write_message(ByteView payload, MutableByteView out,
                                                  RandomSource& random) {
  if (!my_turn_to_write()) return std::unexpected(NoiseError::out_of_turn);
  // The largest payload is 65535 - 32 - 16 = 65487 bytes.
  if (payload.size() > max_message_size - dh_size - tag_size) {
    return std::unexpected(NoiseError::message_too_large);
  }
  if (out.size() < dh_size + payload.size() + tag_size) {
    return std::unexpected(NoiseError::buffer_too_small);
  }
  const int step = step_;
  // The checks above leave the step untouched, so a caller can retry with a larger buffer. From
  // here on the symmetric state changes and cannot be rolled back.
  step_ = -1;  // a failed write ends the handshake too

  // Default construction means success, so at step 1, where no key is mixed here, the check below
  // passes.
  NoiseResult<void> mixed;
  if (step == 0) mixed = state_.mix_key_and_hash(psk_);  // psk
  if (!mixed) return std::unexpected(mixed.error());

  random.fill(e_private_);  // e
  auto e_public = x25519_public(e_private_);
  if (!e_public) return std::unexpected(e_public.error());
  e_public_ = *e_public;
  std::copy(e_public_.begin(), e_public_.end(), out.begin());
  mixed = state_.mix_hash(e_public_);
  if (mixed) mixed = state_.mix_key(e_public_);  // psk mode: e also keys the cipher
  if (!mixed) return std::unexpected(mixed.error());

  // The writer at step 1 is the responder, whose re_ was filled by read_message at step 0.
  if (step == 1) {  // ee
    auto shared = x25519(e_private_, re_);
    if (!shared) return std::unexpected(shared.error());
    mixed = state_.mix_key(*shared);
    wipe(*shared);
    if (!mixed) return std::unexpected(mixed.error());
  }

  auto sealed = state_.encrypt_and_hash(payload, out.subspan(dh_size));
  if (!sealed) return std::unexpected(sealed.error());
  // Restored only after full success: 0 becomes 1, and 1 becomes 2, the value is_finished looks
  // for.
  step_ = step + 1;
  return dh_size + *sealed;
}

NoiseResult<std::size_t> Handshake::read_message(ByteView message, MutableByteView payload_out) {
  if (!my_turn_to_read()) return std::unexpected(NoiseError::out_of_turn);
  const int step = step_;
  // Set before the length checks, unlike in write_message, so a message of the wrong size also
  // ends the handshake.
  step_ = -1;  // a failed read ends the handshake
  if (message.size() > max_message_size) return std::unexpected(NoiseError::message_too_large);
  if (message.size() < dh_size + tag_size) return std::unexpected(NoiseError::short_message);

  NoiseResult<void> mixed;
  if (step == 0) mixed = state_.mix_key_and_hash(psk_);  // psk
  if (!mixed) return std::unexpected(mixed.error());

  // The length check above guarantees these 32 bytes. The mixing that follows must mirror
  // write_message exactly.
  std::copy(message.begin(), message.begin() + dh_size, re_.begin());  // e
  mixed = state_.mix_hash(re_);
  if (mixed) mixed = state_.mix_key(re_);
  if (!mixed) return std::unexpected(mixed.error());

  // The reader at step 1 is the initiator, whose e_private_ dates from its own write at step 0.
  if (step == 1) {  // ee
    auto shared = x25519(e_private_, re_);
    if (!shared) return std::unexpected(shared.error());
    mixed = state_.mix_key(*shared);
    wipe(*shared);
    if (!mixed) return std::unexpected(mixed.error());
  }

  // A payload_out that is too small fails here, after the step was set to -1, so it cannot be
  // retried.
  auto opened = state_.decrypt_and_hash(message.subspan(dh_size), payload_out);
  if (!opened) return std::unexpected(opened.error());
  step_ = step + 1;
  return *opened;
}

NoiseResult<TransportKeys> Handshake::split() const {
  if (!is_finished()) return std::unexpected(NoiseError::not_finished);
  return state_.split();
}

}  // namespace nivor::secure::noise
