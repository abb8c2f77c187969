/*
 * Does the cryptographic work of signing in to an RFB server. vnc_response answers a 16-byte
 * challenge by encrypting it under a DES key made from the password; apple::sign_in runs a
 * Diffie-Hellman exchange and sends the user name and password encrypted under the agreed key.
 * Both go through ecb_encrypt, which works in place, and sign_in draws its randomness from the
 * fill argument.
 */
#include "nivor/protocol_vnc/apple.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace nivor::protocol_vnc {

namespace {

// BN_clear_free wipes a number before releasing it, which matters for the private exponent and the
// shared secret.
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// DES lives only in OpenSSL's legacy provider. It is loaded into a library
// context of our own so the rest of the process never sees legacy ciphers.
// Made once and kept for the process.
const EVP_CIPHER* des_ecb() {
  // The initialiser runs once even with concurrent callers, and a null result is kept too, so a
  // failed load is not retried. The context stays allocated because the fetched cipher depends on
  // its provider.
  static const EVP_CIPHER* cipher = [] () -> const EVP_CIPHER* {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) return nullptr;
    if (OSSL_PROVIDER_load(context, "legacy") == nullptr) return nullptr;
    return EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
  }();
  return cipher;
}

// ECB over whole blocks without padding; false on any library failure.
bool ecb_encrypt(const EVP_CIPHER* cipher, const std::uint8_t* key, MutableByteView data) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, nullptr) != 1) return false;
  // With padding off the output is as long as the input, as in-place work needs; a partial last
  // block then fails in EVP_EncryptFinal_ex.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int out_length = 0;
  if (EVP_EncryptUpdate(ctx.get(), data.data(), &out_length, data.data(), static_cast<int>(data.size())) != 1) {
    return false;
  }
  int final_length = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), data.data() + out_length, &final_length) != 1) return false;
  return static_cast<std::size_t>(out_length + final_length) == data.size();
}

// Mirrors the byte by swapping nibbles, then bit pairs, then single bits: 0x61 becomes 0x16, 0x49
// and finally 0x86.
std::uint8_t reverse_bits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

VncError out_of_range() { return VncError::protocol(kAppleParametersOutOfRange); }

}  // namespace

bool random(MutableByteView buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // getrandom may return fewer bytes than asked, so done advances by what arrived; 600 bytes
    // take at least three requests.
    const std::size_t want = std::min<std::size_t>(256, buffer.size() - done);
    const ssize_t got = ::getrandom(buffer.data() + done, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::array<std::uint8_t, 16>> vnc_response(ByteView password,
                                                          const std::array<std::uint8_t, 16>& challenge) {
  const EVP_CIPHER* cipher = des_ecb();
  if (cipher == nullptr) return std::nullopt;
  // Only the first eight password bytes count, and a shorter password leaves the rest of the key
  // zero. VNC feeds DES each key byte with its bits mirrored, so without reverse_bits the server
  // would expect another answer.
  std::uint8_t key[8] = {};
  for (std::size_t i = 0; i < 8 && i < password.size(); ++i) key[i] = reverse_bits(password[i]);
  std::array<std::uint8_t, 16> answer = challenge;
  if (!ecb_encrypt(cipher, key, answer)) return std::nullopt;
  return answer;
}

// Right-aligns a big-endian number: {0, 0, 1, 2} becomes {0, 1, 2} at width 3, while width 1 keeps
// only the lowest byte, 2.
Bytes to_fixed_bytes(ByteView value, std::size_t width) {
  std::size_t first = 0;
  while (first < value.size() && value[first] == 0) ++first;
  const std::size_t significant = value.size() - first;
  Bytes out(width, 0);
  const std::size_t take = std::min(significant, width);
  if (take > 0) std::memcpy(out.data() + (width - take), value.data() + (value.size() - take), take);
  return out;
}

// Cuts the text to leave room for a terminating zero, so a 64-byte field holds at most 63 bytes of
// it. Bytes after the terminator keep what they held.
void put_field(MutableByteView field, std::string_view text) {
  if (field.empty()) return;
  const std::size_t n = std::min(text.size(), field.size() - 1);
  std::memcpy(field.data(), text.data(), n);
  field[n] = 0;
}

namespace apple {

AsyncVnc<void> sign_in(InputStream& in, channel::ByteStream& out, std::string_view user_name,
                       std::string_view password, RandomFill fill) {
  std::uint8_t head[4];
  auto read_head = in.read_exact(head);
  if (auto r = co_await std::move(read_head); !r) co_return std::unexpected(r.error());
  const std::uint16_t generator = get_be16(head);
  const std::uint16_t length = get_be16(head + 2);
  // The length sizes the buffers below, so it is bounded before the first of them is allocated.
  if (generator == 0 || length == 0 || length > kMaxKeyLength) co_return std::unexpected(out_of_range());

  Bytes numbers(2 * std::size_t{length});
  auto read_numbers = in.read_exact(numbers);
  if (auto r = co_await std::move(read_numbers); !r) co_return std::unexpected(r.error());

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  BnPtr g(BN_new()), p(BN_bin2bn(numbers.data(), length, nullptr)),
      y(BN_bin2bn(numbers.data() + length, length, nullptr)), x(BN_new()), public_key(BN_new()), shared(BN_new());
  if (!ctx || !g || !p || !y || !x || !public_key || !shared || BN_set_word(g.get(), generator) != 1) {
    co_return std::unexpected(VncError::protocol("big-number arithmetic failed"));
  }
  // The modulus must be at least 2, as BN_num_bits gives 0 or 1 for the values 0 and 1, and the
  // server's public value must lie between 1 and p - 1.
  if (BN_num_bits(p.get()) < 2 || BN_is_zero(y.get()) || BN_cmp(y.get(), p.get()) >= 0) {
    co_return std::unexpected(out_of_range());
  }

  Bytes secret(length);
  if (!fill(secret)) co_return std::unexpected(VncError::protocol(kNoSystemRandomness));
  if (BN_bin2bn(secret.data(), length, x.get()) == nullptr ||
      BN_mod_exp(public_key.get(), g.get(), x.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_exp(shared.get(), y.get(), x.get(), p.get(), ctx.get()) != 1) {
    co_return std::unexpected(VncError::protocol("big-number arithmetic failed"));
  }
  OPENSSL_cleanse(secret.data(), secret.size());

  // The key is the digest of the shared secret at its full width, leading
  // zero bytes included.
  Bytes shared_bytes(length);
  Bytes public_bytes(length);
  // Both results are below p, which itself came from length bytes, so they fit.
  if (BN_bn2binpad(shared.get(), shared_bytes.data(), length) != length ||
      BN_bn2binpad(public_key.get(), public_bytes.data(), length) != length) {
    co_return std::unexpected(VncError::protocol("big-number arithmetic failed"));
  }
  std::uint8_t key[EVP_MAX_MD_SIZE];
  unsigned key_length = 0;
  const bool digested = EVP_Digest(shared_bytes.data(), shared_bytes.size(), key, &key_length, EVP_md5(), nullptr) == 1;
  OPENSSL_cleanse(shared_bytes.data(), shared_bytes.size());
  if (!digested || key_length != 16) co_return std::unexpected(VncError::protocol("digest failed"));

  Bytes message(128 + std::size_t{length});
  MutableByteView credentials(message.data(), 128);
  // The random bytes must go in before the fields: they stay behind each terminator as filler, and
  // filling later would overwrite the text.
  if (!fill(credentials)) {
    OPENSSL_cleanse(key, sizeof key);
    co_return std::unexpected(VncError::protocol(kNoSystemRandomness));
  }
  put_field(credentials.subspan(0, 64), user_name);
  put_field(credentials.subspan(64, 64), password);
  const bool encrypted = ecb_encrypt(EVP_aes_128_ecb(), key, credentials);
  OPENSSL_cleanse(key, sizeof key);
  if (!encrypted) {
    OPENSSL_cleanse(message.data(), message.size());
    co_return std::unexpected(VncError::protocol("encryption failed"));
  }
  std::memcpy(message.data() + 128, public_bytes.data(), length);

  auto send = send_message(out, message);
  co_return co_await std::move(send);
}

}  // namespace apple

}  // namespace nivor::protocol_vnc
