/*
 * Computes time-based one-time codes and checks a typed one. totp_match() turns the time into a
 * step number, has totp_code() make the code for each step in a window around it, and returns the
 * step that matched.
 */
#include "nivor/local_services/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace nivor::local_services::account {

std::int64_t totp_step(std::int64_t unix_seconds) { return unix_seconds / kTotpStepSeconds; }

std::string totp_code(ByteView secret, std::int64_t step, int digits) {
  std::array<std::uint8_t, 8> counter{};
  put_be64(counter.data(), static_cast<std::uint64_t>(step));
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter.data(), counter.size(), mac.data(), &size);
  // The low four bits of the last MAC byte pick where to read, 0 to 15; four bytes from there end
  // at index 18 at most, inside SHA-1's 20.
  const unsigned offset = mac[size - 1] & 0x0F;
  const std::uint32_t binary = (get_be32(mac.data() + offset)) & 0x7FFFFFFF;
  std::uint32_t modulo = 1;
  for (int i = 0; i < digits; ++i) modulo *= 10;
  std::string code = std::to_string(binary % modulo);
  // Leading zeros are put back: with 6 digits, a remainder of 1234 becomes "001234".
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::optional<std::int64_t> totp_match(ByteView secret, std::string_view code, std::int64_t unix_seconds) {
  // The comparison below reads a full code's length, so a shorter input must not reach it.
  if (code.size() != static_cast<std::size_t>(kTotpDigits)) return std::nullopt;
  const std::int64_t now = totp_step(unix_seconds);
  std::optional<std::int64_t> found;
  // Every step is computed and compared in full, whichever matches.
  for (std::int64_t step = now - kTotpWindow; step <= now + kTotpWindow; ++step) {
    const std::string expected = totp_code(secret, step);
    // If two steps give the same code, the earliest is kept.
    if (CRYPTO_memcmp(expected.data(), code.data(), expected.size()) == 0 && !found) found = step;
  }
  return found;
}

}  // namespace nivor::local_services::account
