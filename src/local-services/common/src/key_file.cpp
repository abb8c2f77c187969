/*
 * Keeps an Ed25519 key pair in a PEM file and signs with it. load_or_make() reads the file if
 * there is one, or else makes a pair and saves it before returning, so a key that could not be
 * stored is not used. The public half is worked out from the private key on each load and needs no
 * file of its own. The two small file helpers report failure by their result, which Key::failed()
 * turns into an exception.
 */
#include "nivor/local_services/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace nivor::local_services {

namespace {

// A key file larger than this is not ours.
constexpr std::uintmax_t kMaxKeyFileBytes = 16 * 1024;

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const { Free(p); }
};

}  // namespace

struct Ed25519KeyFile::Key {
  std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>> pkey;
  std::array<std::uint8_t, 32> public_key{};
  std::string what;

  [[noreturn]] void failed(const std::string& step) const {
    // OpenSSL's error queue belongs to the thread; a leftover entry could be taken for the failure
    // of a later, unrelated call.
    ERR_clear_error();
    throw std::runtime_error(what + ": " + step + " failed");
  }
};

bool write_small_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  const std::filesystem::path temporary = path.string() + ".new";
  // O_NOFOLLOW refuses a symbolic link under the temporary name. The mode given here counts only
  // for a new file, and less the umask, so fchmod() sets it exactly.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Exactly the size seen above is read; if the file has shrunk since, the read falls short and
  // gives nullopt.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) return std::nullopt;
  return text;
}

// A moved-from object holds no key, so neither public_key() nor sign() may be called on it.
Ed25519KeyFile::Ed25519KeyFile(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Ed25519KeyFile::~Ed25519KeyFile() = default;
Ed25519KeyFile::Ed25519KeyFile(Ed25519KeyFile&&) noexcept = default;
Ed25519KeyFile& Ed25519KeyFile::operator=(Ed25519KeyFile&&) noexcept = default;

Ed25519KeyFile Ed25519KeyFile::load_or_make(const std::filesystem::path& private_path, std::string_view what) {
  auto key = std::make_unique<Key>();
  key->what = std::string(what);
  const std::string name = private_path.filename().string();
  std::error_code ec;
  // An error from exists() counts as a file that is there: a key that cannot be looked at must
  // lead to an exception, not to a new key in its place. A damaged file or another key type ends
  // the same way.
  if (std::filesystem::exists(private_path, ec) || ec) {
    const auto pem = read_small_file(private_path, kMaxKeyFileBytes);
    if (!pem) key->failed("reading " + name);
    std::unique_ptr<BIO, Freer<BIO_free>> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    key->pkey.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key->pkey || EVP_PKEY_get_id(key->pkey.get()) != EVP_PKEY_ED25519) key->failed("reading " + name);
  } else {
    // The error is not looked at, because without the folder the write below fails anyway.
    std::filesystem::create_directories(private_path.parent_path(), ec);
    key->pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key->pkey) key->failed("making a key pair");
    std::unique_ptr<BIO, Freer<BIO_free>> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      key->failed("encoding the private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (!write_small_file(private_path, std::string_view(data, static_cast<std::size_t>(size)), 0600)) {
      key->failed("writing " + name);
    }
  }
  std::size_t size = key->public_key.size();
  if (EVP_PKEY_get_raw_public_key(key->pkey.get(), key->public_key.data(), &size) != 1 ||
      size != key->public_key.size()) {
    key->failed("reading the public key");
  }
  return Ed25519KeyFile(std::move(key));
}

const std::array<std::uint8_t, 32>& Ed25519KeyFile::public_key() const { return key_->public_key; }

Bytes Ed25519KeyFile::sign(ByteView message) const {
  std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  Bytes signature(64);
  std::size_t size = signature.size();
  // Ed25519 hashes the message itself, so no digest is named and the message goes in with one
  // call. size carries the buffer's room in and the signature's length out, 64 both ways.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1) {
    key_->failed("signing");
  }
  signature.resize(size);
  return signature;
}

}  // namespace nivor::local_services
