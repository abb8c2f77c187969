#pragma once

// The Noise handshake "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s" (Noise revision 34),
// the only protocol pairing speaks, over OpenSSL's X25519, ChaCha20-Poly1305 and
// BLAKE2s-256 with HMAC and HKDF as Noise defines them.
//
//   NNpsk0:
//     -> psk, e
//     <- e, ee
//
// Objects here are single-threaded values; every secret they hold is wiped when
// they are destroyed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "nivor/base/bytes.h"
#include "nivor/base/random.h"

namespace nivor::secure::noise {

inline constexpr std::string_view protocol_name = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t hash_size = 32;
inline constexpr std::size_t dh_size = 32;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t max_message_size = 65535;

using Key = std::array<std::uint8_t, key_size>;
using Hash = std::array<std::uint8_t, hash_size>;
using DhKey = std::array<std::uint8_t, dh_size>;

enum class NoiseError {
  invalid_psk,
  out_of_turn,
  buffer_too_small,
  message_too_large,
  short_message,
  decrypt_failed,
  // The X25519 result was refused or all zero: the peer's key has low order.
  dh_failed,
  nonce_exhausted,
  not_finished,
  primitive_failed,
};

// A short description, used as the detail of the secure layer's Crypto error.
std::string_view noise_error_text(NoiseError error);

template <class T>
using NoiseResult = std::expected<T, NoiseError>;

// The two keys of Split: the first for initiator-to-responder traffic, the
// second for responder-to-initiator traffic.
struct TransportKeys {
  Key initiator_to_responder{};
  Key responder_to_initiator{};
};

// ChaCha20-Poly1305 with the Noise nonce encoding (four zero bytes, then the
// nonce little-endian). `out` receives ciphertext and tag; gives their size.
NoiseResult<std::size_t> encrypt(const Key& key, std::uint64_t nonce, ByteView ad,
                                 ByteView plaintext, MutableByteView out);
// Authenticates and decrypts; `out` receives the plaintext; gives its size.
NoiseResult<std::size_t> decrypt(const Key& key, std::uint64_t nonce, ByteView ad,
                                 ByteView ciphertext, MutableByteView out);

// X25519 public key of a 32-byte private key (clamped as X25519 does).
NoiseResult<DhKey> x25519_public(const DhKey& private_key);
// X25519 shared secret; a refused or all-zero result is `dh_failed`.
NoiseResult<DhKey> x25519(const DhKey& private_key, const DhKey& public_key);

class SymmetricState {
 public:
  // InitializeSymmetric with the protocol name.
  static NoiseResult<SymmetricState> create(std::string_view name);

  SymmetricState(SymmetricState&&) = default;
  SymmetricState& operator=(SymmetricState&&) = default;
  SymmetricState(const SymmetricState&) = delete;
  SymmetricState& operator=(const SymmetricState&) = delete;
  ~SymmetricState();

  // These fail only when a primitive does (`primitive_failed`).
  NoiseResult<void> mix_hash(ByteView data);
  NoiseResult<void> mix_key(ByteView input_key_material);
  NoiseResult<void> mix_key_and_hash(ByteView input_key_material);
  // Without a key these copy the bytes through, as Noise defines.
  NoiseResult<std::size_t> encrypt_and_hash(ByteView plaintext, MutableByteView out);
  NoiseResult<std::size_t> decrypt_and_hash(ByteView ciphertext, MutableByteView out);
  NoiseResult<TransportKeys> split() const;

  const Hash& handshake_hash() const { return h_; }

 private:
  SymmetricState() = default;

  Hash ck_{};
  Hash h_{};
  Key k_{};
  bool has_key_{false};
  std::uint64_t n_{0};
};

enum class Role { initiator, responder };

// One NNpsk0 handshake from either side.
class Handshake {
 public:
  // `psk` must be 32 bytes.
  static NoiseResult<Handshake> create(Role role, ByteView psk, ByteView prologue);

  Handshake(Handshake&&) = default;
  Handshake& operator=(Handshake&&) = default;
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  ~Handshake();

  // Writes this side's next message with `payload` into `out`; the ephemeral
  // private key comes from 32 bytes of `random`. Gives the written size.
  NoiseResult<std::size_t> write_message(ByteView payload, MutableByteView out,
                                         RandomSource& random);
  // Reads the peer's next message, its payload into `payload_out`; gives the
  // payload size. A failed read ends the handshake: later calls are out of turn.
  NoiseResult<std::size_t> read_message(ByteView message, MutableByteView payload_out);

  bool is_finished() const { return step_ == 2; }
  NoiseResult<TransportKeys> split() const;

 private:
  Handshake(Role role, SymmetricState state) : role_(role), state_(std::move(state)) {}
  bool my_turn_to_write() const;
  bool my_turn_to_read() const;

  Role role_;
  SymmetricState state_;
  Key psk_{};
  DhKey e_private_{};
  DhKey e_public_{};
  DhKey re_{};
  int step_{0};  // messages done; -1 after a failure
};

}  // namespace nivor::secure::noise
