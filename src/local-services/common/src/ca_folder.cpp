/*
 * Keeps a generated CA certificate, a server certificate and the server's key in one folder, so
 * that later starts reuse the CA that clients already trust. load_or_make_ca() reads the three
 * files, checks the dates of both certificates with valid_for() and returns the stored set, or
 * else generates a new one and writes it. The set is replaced as a whole: the CA's own private key
 * is not stored, so a new server certificate needs a new CA.
 */
#include "nivor/local_services/ca_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace nivor::local_services {

namespace {

namespace fs = std::filesystem;

constexpr const char* kServerFile = "server.pem";
constexpr const char* kKeyFile = "server-key.pem";
// Larger files are not ours.
constexpr std::uintmax_t kMaxPemBytes = 64 * 1024;

std::optional<std::string> read_small(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxPemBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open sets only failbit and ends here. An empty file passes and gives an empty string,
  // which load_or_make_ca() turns down.
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

// Written beside the target and renamed over it, so a reader never sees half
// a file.
void write_private(const fs::path& path, const std::string& text, mode_t mode) {
  const fs::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("opening " + temporary.string() + " failed with " + std::to_string(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the value for the message is kept first.
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("writing " + temporary.string() + " failed with " + std::to_string(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data has to be on disk before the rename, or a power cut could leave the final name on an
  // empty file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("closing " + temporary.string() + " failed");
  fs::rename(temporary, path);
}

}  // namespace

fs::path default_data_folder() {
  // A relative value is passed over: with XDG_DATA_HOME=data the folder comes from HOME. If
  // neither is absolute the result is an empty path, which the caller has to handle.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "nivor-local-services";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local/share/nivor-local-services";
  }
  return {};
}

bool valid_for(const std::string& certificate_pem, std::chrono::seconds margin) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())),
                                                &BIO_free);
  if (!bio) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return false;
  std::time_t until = std::time(nullptr) + static_cast<std::time_t>(margin.count());
  std::time_t now = std::time(nullptr);
  // X509_cmp_time() gives 0 for a date it cannot read, so such a certificate fails the test. With
  // a margin of 3600, one that ends in 30 minutes counts as no longer valid.
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &until) > 0 &&
         X509_cmp_time(X509_get0_notBefore(cert.get()), &now) < 0;
}

LocalCa load_or_make_ca(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const auto ca = read_small(folder / kCaFileName);
  const auto server = read_small(folder / kServerFile);
  const auto key = read_small(folder / kKeyFile);
  const auto margin = std::chrono::duration_cast<std::chrono::seconds>(kRenewBefore);
  if (ca && server && key && !key->empty() && valid_for(*ca, margin) && valid_for(*server, margin)) {
    return {*ca, *server, *key};
  }
  LocalCa made = LocalCa::generate();
  // The key first: a crash in between leaves a set that is made anew.
  write_private(folder / kKeyFile, made.server_key_pem, 0600);
  write_private(folder / kServerFile, made.server_cert_pem, 0644);
  write_private(folder / kCaFileName, made.ca_cert_pem, 0644);
  return made;
}

}  // namespace nivor::local_services
