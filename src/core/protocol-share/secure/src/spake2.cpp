/*
 * Runs one side of a password-authenticated key exchange. start() derives a scalar from the
 * password, draws a secret scalar and builds a message from secret times the base point plus the
 * password scalar times the side's own blinding element. finish() takes the peer's blinding off
 * its element, multiplies the rest by the secret and hashes the transcript into the key. Both
 * sides get the same key only if password and ids match. The secrets live in the object between
 * the two calls, so finish() must run on the object whose message was sent.
 */
#include "spake2.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include <sodium.h>

namespace nivor::secure {
namespace {

using Element = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;
using Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;

// The elements python-spake2 0.8 derives from the seeds "M" and "N" (HKDF-SHA256
// of the seed, "SPAKE2 arbitrary element", to a curve point, times the cofactor).
constexpr Element blinding_m = {
    0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f, 0x8c, 0x78, 0x54, 0x96, 0x3b,
    0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6, 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Element blinding_n = {
    0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72, 0xea, 0xf9, 0xc3, 0xc6, 0x32,
    0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65, 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

constexpr std::string_view password_info = "SPAKE2 pw";
// 384 bits against a group order of about 2^252 make the bias left by the reduction negligible.
constexpr std::size_t password_expand_size = 48;

// sodium_init() returns 1 when the library was already initialised, so only a negative result is a
// failure. The static keeps the first outcome for the whole process, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Chosen by the side that sends: start() passes its own side and finish() passes the other one. A
// sends x*G + pw*M, so B has to take off pw*M, not pw*N.
const Element& blinding(Spake2Side side) { return side == Spake2Side::a ? blinding_m : blinding_n; }

Spake2Side other(Spake2Side side) { return side == Spake2Side::a ? Spake2Side::b : Spake2Side::a; }

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// Feeding the parts one after another gives the HMAC of their concatenation without building it in
// memory. `out` must have room for 32 bytes.
void hmac_sha256(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  for (ByteView part : parts) crypto_auth_hmacsha256_update(&state, part.data(), part.size());
  crypto_auth_hmacsha256_final(&state, out);
  sodium_memzero(&state, sizeof state);
}

// Reduces a big-endian number of at most 64 bytes modulo the group order.
Scalar reduce_big_endian(ByteView big_endian) {
  // libsodium reads the number little-endian, so the bytes are reversed and the unused high end
  // stays zero: the input 01 02 (258) becomes 02 01 00 ..., which is 258 again. A longer input
  // than 64 bytes would write past `wide`.
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
  std::reverse_copy(big_endian.begin(), big_endian.end(), wide.begin());
  Scalar out{};
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  sodium_memzero(wide.data(), wide.size());
  return out;
}

// HKDF-SHA256 with an empty salt (RFC 5869: a hash-length run of zeros, which
// HMAC pads to the same key as an empty one), expanded to 48 bytes.
Scalar password_to_scalar(ByteView password) {
  constexpr std::array<std::uint8_t, 32> zero_salt{};
  std::array<std::uint8_t, 32> prk{};
  hmac_sha256(zero_salt, {password}, prk.data());

  std::array<std::uint8_t, 64> okm{};  // two HMAC blocks, 48 bytes used
  const std::uint8_t one = 1, two = 2;
  // The expand step chains its blocks: T1 = HMAC(prk, info | 1) and T2 = HMAC(prk, T1 | info | 2).
  // All of T1 and the first 16 bytes of T2 make up the 48 bytes.
  hmac_sha256(prk, {as_bytes(password_info), ByteView(&one, 1)}, okm.data());
  hmac_sha256(prk, {ByteView(okm.data(), 32), as_bytes(password_info), ByteView(&two, 1)},
              okm.data() + 32);
  Scalar out = reduce_big_endian(ByteView(okm.data(), password_expand_size));
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(okm.data(), okm.size());
  return out;
}

bool is_zero(const Scalar& s) { return sodium_is_zero(s.data(), s.size()) == 1; }

// pw * blinding element; the identity (all-zero scalar) comes back as nullopt.
std::expected<std::optional<Element>, Spake2Error> blind(const Scalar& password_scalar,
                                                         const Element& base) {
  // libsodium reports an identity result as an error, so a zero scalar is handled before the
  // multiplication. Callers then skip the addition or subtraction, which the identity would leave
  // unchanged.
  if (is_zero(password_scalar)) return std::optional<Element>{};
  Element out{};
  // Without clamping, because clamping would alter bits of the scalar and the product would no
  // longer match what the peer computes from the same password.
  if (crypto_scalarmult_ed25519_noclamp(out.data(), password_scalar.data(), base.data()) != 0) {
    return std::unexpected(Spake2Error::internal);
  }
  return std::optional<Element>{out};
}

}  // namespace

std::expected<Spake2, Spake2Error> Spake2::start(Spake2Side side, ByteView password,
                                                 std::string_view id_a, std::string_view id_b,
                                                 RandomSource& random) {
  // Has to come before the other libsodium calls below.
  if (!sodium_ready()) return std::unexpected(Spake2Error::internal);

  Spake2 state;
  state.side_ = side;
  state.password_scalar_ = password_to_scalar(password);
  // Hashing each input first gives the transcript fixed 32-byte fields, so the ids "ab", "c" and
  // "a", "bc" cannot run together into the same bytes.
  state.password_hash_ = sha256(password);
  state.id_a_hash_ = sha256(as_bytes(id_a));
  state.id_b_hash_ = sha256(as_bytes(id_b));

  std::array<std::uint8_t, 64> entropy{};
  random.fill(entropy);
  state.secret_ = reduce_big_endian(entropy);
  sodium_memzero(entropy.data(), entropy.size());

  Element element{};
  // Fails when the secret scalar is zero, since the result would be the identity.
  if (crypto_scalarmult_ed25519_base_noclamp(element.data(), state.secret_.data()) != 0) {
    return std::unexpected(Spake2Error::internal);
  }
  auto blinded = blind(state.password_scalar_, blinding(side));
  if (!blinded) return std::unexpected(blinded.error());
  // `*blinded` tests whether there is an element to add, not whether blind() succeeded; that was
  // settled on the line before.
  if (*blinded && crypto_core_ed25519_add(element.data(), element.data(), (*blinded)->data()) != 0) {
    return std::unexpected(Spake2Error::internal);
  }
  state.message_[0] = static_cast<std::uint8_t>(side);
  std::copy(element.begin(), element.end(), state.message_.begin() + 1);
  return state;
}

// Moving a std::array copies it, so the source is wiped explicitly to leave one copy of the
// secrets. It is also marked finished, so finish() on a moved-from object fails instead of working
// with zeroed scalars.
Spake2::Spake2(Spake2&& other) noexcept
    : side_(other.side_),
      finished_(other.finished_),
      secret_(other.secret_),
      password_scalar_(other.password_scalar_),
      password_hash_(other.password_hash_),
      id_a_hash_(other.id_a_hash_),
      id_b_hash_(other.id_b_hash_),
      message_(other.message_) {
  other.wipe();
  other.finished_ = true;
}

Spake2::~Spake2() { wipe(); }

// Leaves message_ alone, so message() still works after finish(). Running it again from the
// destructor does no harm.
void Spake2::wipe() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(password_scalar_.data(), password_scalar_.size());
  sodium_memzero(password_hash_.data(), password_hash_.size());
}

std::expected<Spake2Key, Spake2Error> Spake2::finish(ByteView peer_message) {
  if (finished_) return std::unexpected(Spake2Error::internal);
  // Set before the message is looked at, so a rejected message uses up the object too and a peer
  // gets one attempt per start().
  finished_ = true;

  // The size is tested first, so an empty message never has its first byte read.
  if (peer_message.size() != spake2_message_size ||
      peer_message[0] != static_cast<std::uint8_t>(other(side_))) {
    return std::unexpected(Spake2Error::invalid_message);
  }
  Element peer{};
  std::copy(peer_message.begin() + 1, peer_message.end(), peer.begin());
  // Canonical, on the curve, in the prime-order subgroup and not of small order.
  if (crypto_core_ed25519_is_valid_point(peer.data()) != 1) {
    return std::unexpected(Spake2Error::invalid_message);
  }
  // Our own element sent back would let a peer without the password finish.
  if (std::equal(peer.begin(), peer.end(), message_.begin() + 1)) {
    return std::unexpected(Spake2Error::invalid_message);
  }

  // For side A the peer element is y*G + pw*N, and subtracting pw*N leaves y*G. Multiplying by x
  // gives x*y*G, which B reaches from its own end as y*(x*G). With different passwords the
  // subtraction leaves another point and the keys differ.
  Element unblinded = peer;
  auto blinded = blind(password_scalar_, blinding(other(side_)));
  if (!blinded) return std::unexpected(blinded.error());
  if (*blinded && crypto_core_ed25519_sub(unblinded.data(), peer.data(), (*blinded)->data()) != 0) {
    return std::unexpected(Spake2Error::invalid_message);
  }
  // Refuses an unblinded identity, which would make the shared element public.
  Element shared{};
  if (crypto_scalarmult_ed25519_noclamp(shared.data(), secret_.data(), unblinded.data()) != 0) {
    return std::unexpected(Spake2Error::invalid_message);
  }

  // The transcript has A's element first on both sides: A puts its own first, B puts the peer's
  // first. The + 1 skips the side letter, which is not hashed.
  const std::uint8_t* x_msg = side_ == Spake2Side::a ? message_.data() + 1 : peer.data();
  const std::uint8_t* y_msg = side_ == Spake2Side::a ? peer.data() : message_.data() + 1;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  crypto_hash_sha256_update(&hash, password_hash_.data(), password_hash_.size());
  crypto_hash_sha256_update(&hash, id_a_hash_.data(), id_a_hash_.size());
  crypto_hash_sha256_update(&hash, id_b_hash_.data(), id_b_hash_.size());
  crypto_hash_sha256_update(&hash, x_msg, 32);
  crypto_hash_sha256_update(&hash, y_msg, 32);
  crypto_hash_sha256_update(&hash, shared.data(), shared.size());
  Spake2Key key{};
  crypto_hash_sha256_final(&hash, key.data());
  sodium_memzero(&hash, sizeof hash);
  sodium_memzero(shared.data(), shared.size());
  wipe();
  return key;
}

}  // namespace nivor::secure
