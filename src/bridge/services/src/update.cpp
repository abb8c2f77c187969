/*
 * Decides whether a downloaded update file is the one expected. The file is read fully into memory
 * under its exact size, hashed with SHA-256, and its bytes are then checked against an Ed25519
 * signature, so digest and signature cover the same bytes even if the file changes on disk
 * afterwards. The key is decoded before the file is touched, and the first step that fails decides
 * the result. The other queries here are built on that one check with the key fixed at compile
 * time.
 */
#include "nivor/bridge/services/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>

#ifndef NIVOR_UPDATE_PUBLIC_KEY
#define NIVOR_UPDATE_PUBLIC_KEY ""
#endif

namespace nivor::bridge::services::update {

namespace {

constexpr std::string_view kBuiltInKey = NIVOR_UPDATE_PUBLIC_KEY;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Gives 0 to 63 for the base64 alphabet and -1 for anything else. '=' also yields -1, so the
// decoder has to handle padding before calling this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct FileCloser {
  // A negative value means the open failed and there is nothing to close. The struct can be
  // copied, and a copy would close the same descriptor twice, so keep it in one place.
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file when it can be read and has exactly `size` bytes.
std::optional<Check> read_exact_file(std::string_view path, std::uint64_t size, Bytes& out) {
  // open needs a terminating NUL, which a string_view does not promise.
  const std::string name(path);
  // Non-blocking, so that a FIFO in its place cannot hold the open up; only
  // regular files are read.
  FileCloser file{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return Check::unreadable;
  struct stat info {};
  // Asks the open descriptor rather than the path, so the file examined is the file read even if
  // the path is replaced meanwhile.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return Check::unreadable;
  if (static_cast<std::uint64_t>(info.st_size) != size) return Check::wrong_size;
  // Allocated only once the real size has matched, so a wrong, huge `size` from the caller
  // reserves no memory.
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(file.fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Check::unreadable;
    if (n == 0) return Check::wrong_size;  // shrank while being read
    // read may deliver less than was asked for, so the loop continues from here until the buffer
    // is full.
    done += static_cast<std::size_t>(n);
  }
  char extra;
  ssize_t more;
  // The buffer is full at this point; one more byte would mean the file is longer than `size`.
  do {
    more = ::read(file.fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more > 0) return Check::wrong_size;  // grew while being read
  return std::nullopt;
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0xA7 becomes "a7".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The raw lengths are fixed by Ed25519: a 32-byte key and a 64-byte signature. Anything else is
// refused before OpenSSL sees it.
bool verify_ed25519(const Bytes& key, const Bytes& signature, const Bytes& message) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing. It also works only in one shot, which
  // is why the whole message must be in memory.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means the signature matches; 0 and negative results are both failures.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

// Strict decoding: whitespace is dropped at the two ends only, and inner whitespace, missing
// padding or empty text gives none. A 32-byte key is 44 characters ending in one '=', a 64-byte
// signature 88 characters ending in two.
std::optional<Bytes> base64_decode(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int padding = 0;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      if (c == '=') {
        // Only the last one or two characters of the last group.
        if (!last || i < 2) return std::nullopt;
        ++padding;
        bits <<= 6;
        continue;
      }
      // A character after '=' in the same group, as in "TW=E", is refused.
      if (padding != 0) return std::nullopt;
      const int value = sextet(c);
      if (value < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    // The group's four sextets now fill 24 bits, padding counted as zeros. "TWE=" gives 19, 22, 4
    // and 0, so bits is 0x4D6100; with one '=' only the bytes 0x4D and 0x61 are kept.
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

Check check_file_with_key(std::string_view key_base64, std::string_view path, std::uint64_t size,
                          std::string_view sha256_hex, std::string_view signature_base64) {
  const auto key = base64_decode(key_base64);
  if (!key || key->size() != 32) return Check::no_key;
  Bytes contents;
  if (const auto failed = read_exact_file(path, size, contents)) return *failed;
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(contents.data(), contents.size(), digest);
  std::string expected(sha256_hex);
  // The computed digest is in lower case, so upper-case hex is folded to match. Nothing is
  // trimmed: a stray space ends as wrong_digest.
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (expected != lower_hex(digest, sizeof digest)) return Check::wrong_digest;
  const auto signature = base64_decode(signature_base64);
  if (!signature) return Check::bad_signature;
  // The signature is over the file's contents, not over its digest.
  if (!verify_ed25519(*key, *signature, contents)) return Check::bad_signature;
  return Check::genuine;
}

Check check_file(std::string_view path, std::uint64_t size, std::string_view sha256_hex,
                 std::string_view signature_base64) {
  return check_file_with_key(kBuiltInKey, path, size, sha256_hex, signature_base64);
}

// The key is tested before the path is opened, so no_key can only be about the key. Any other
// result, even a failure, means the built-in key decoded to 32 bytes.
bool updates_can_be_checked() { return check_file("", 0, "", "") != Check::no_key; }

// Only unreadable is passed on as itself; every other check result, genuine included, becomes
// not_genuine.
InstallOutcome install_outcome(std::string_view path, std::uint64_t size, std::string_view sha256_hex,
                               std::string_view signature_base64) {
  const Check check = check_file(path, size, sha256_hex, signature_base64);
  if (check == Check::unreadable) return InstallOutcome::unreadable;
  // The installer's platform condition never holds here.
  return InstallOutcome::not_genuine;
}

bool installs_from_afar() { return false; }

}  // namespace nivor::bridge::services::update
