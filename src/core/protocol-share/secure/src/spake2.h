#pragma once

// SPAKE2 in its asymmetric form over the Edwards25519 prime-order group.
//
// Parameters follow the Ed25519 group of the python-spake2 0.8 package, so that
// either implementation can talk to the other:
//   - M and N are the group elements derived from the seeds "M" and "N";
//   - the password scalar is HKDF-SHA256(salt empty, info "SPAKE2 pw") expanded
//     to 48 bytes, read big-endian and reduced modulo the group order;
//   - the secret scalar is 64 random bytes read big-endian, reduced likewise;
//   - the key is SHA-256(SHA-256(pw) | SHA-256(idA) | SHA-256(idB) | X | Y | K),
//     X the element side A sent, Y the one side B sent, K the shared element.
// A message is the side letter followed by the 32-byte compressed element.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "nivor/base/bytes.h"
#include "nivor/base/random.h"

namespace nivor::secure {

enum class Spake2Side : std::uint8_t { a = 0x41, b = 0x42 };

inline constexpr std::size_t spake2_message_size = 33;
inline constexpr std::size_t spake2_key_size = 32;

using Spake2Message = std::array<std::uint8_t, spake2_message_size>;
using Spake2Key = std::array<std::uint8_t, spake2_key_size>;

enum class Spake2Error {
  // The peer's message is malformed, from our own side, our own message
  // reflected, or its element is not a usable member of the prime-order group.
  invalid_message,
  // The group arithmetic refused our own values (a zero scalar, in practice
  // never drawn).
  internal,
};

// One side of one exchange. Not copyable; the secrets are wiped on destruction.
class Spake2 {
 public:
  // Draws 64 bytes from `random` for the secret scalar.
  static std::expected<Spake2, Spake2Error> start(Spake2Side side, ByteView password,
                                                  std::string_view id_a, std::string_view id_b,
                                                  RandomSource& random);

  Spake2(Spake2&& other) noexcept;
  Spake2& operator=(Spake2&&) = delete;
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;
  ~Spake2();

  // The message to send to the peer.
  const Spake2Message& message() const { return message_; }

  // Completes the exchange with the peer's message. Callable once; a second
  // call fails with `internal`.
  std::expected<Spake2Key, Spake2Error> finish(ByteView peer_message);

 private:
  Spake2() = default;
  void wipe();

  Spake2Side side_{Spake2Side::a};
  bool finished_{false};
  std::array<std::uint8_t, 32> secret_{};          // x or y, reduced, little-endian
  std::array<std::uint8_t, 32> password_scalar_{};  // reduced, little-endian
  std::array<std::uint8_t, 32> password_hash_{};    // SHA-256(pw), for the transcript
  std::array<std::uint8_t, 32> id_a_hash_{};
  std::array<std::uint8_t, 32> id_b_hash_{};
  Spake2Message message_{};
};

}  // namespace nivor::secure
