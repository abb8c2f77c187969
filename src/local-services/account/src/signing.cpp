#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "nivor/access_token/base64url.h"
#include "nivor/access_token/verifier.h"

namespace nivor::local_services::account {

namespace {

// A key file larger than this is not ours.
constexpr std::uintmax_t kMaxKeyFileBytes = 16 * 1024;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void key_failed(const std::string& step) {
  ERR_clear_error();
  throw std::runtime_error("the signing key: " + step + " failed");
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) key_failed("writing " + path.filename().string());
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      key_failed("writing " + path.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) key_failed("writing " + path.filename().string());
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) key_failed("writing " + path.filename().string());
}

std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxKeyFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) return std::nullopt;
  return text;
}

std::array<std::uint8_t, 32> raw_public(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) key_failed("reading the public key");
  return raw;
}

}  // namespace

struct SigningKey::Key {
  Pkey pkey;
  std::array<std::uint8_t, 32> public_key{};
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey SigningKey::load_or_make(const std::filesystem::path& folder) {
  auto key = std::make_unique<Key>();
  const auto private_path = folder / kSigningKeyFile;
  std::error_code ec;
  const bool present = std::filesystem::exists(private_path, ec) || ec;
  if (present) {
    // A key that is there but cannot be read is not replaced: every token
    // and ticket signed with it would silently stop holding.
    const auto pem = read_small(private_path);
    if (!pem) key_failed("reading " + private_path.filename().string());
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    key->pkey.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key->pkey || EVP_PKEY_get_id(key->pkey.get()) != EVP_PKEY_ED25519) {
      key_failed("reading " + private_path.filename().string());
    }
  } else {
    key->pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key->pkey) key_failed("making a key pair");
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      key_failed("encoding the private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    write_file(private_path, std::string_view(data, static_cast<std::size_t>(size)), 0600);
  }
  key->public_key = raw_public(key->pkey.get());
  // Written at every start, so the file always matches the key in use.
  write_file(folder / kVerificationKeyFile, access_token::public_key_text(key->public_key) + "\n", 0644);
  return SigningKey(std::move(key));
}

std::string SigningKey::public_text() const { return access_token::public_key_text(key_->public_key); }

std::string SigningKey::sign(std::string_view body_json) const {
  std::string token(access_token::kHeaderPart);
  token += '.';
  token += access_token::base64url_encode(as_bytes(body_json));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> signature{};
  std::size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size()) != 1) {
    key_failed("signing");
  }
  token += '.';
  token += access_token::base64url_encode(ByteView(signature.data(), size));
  return token;
}

std::optional<std::string> SigningKey::open(std::string_view token) const {
  const access_token::Verifier verifier(key_->public_key);
  auto body = verifier.signed_body(token);
  if (!body) return std::nullopt;
  return std::string(as_text(*body));
}

}  // namespace nivor::local_services::account
