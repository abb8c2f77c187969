#include "nivor/local_services/update_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include "nivor/local_services/https_server.h"

namespace nivor::local_services {

namespace http = boost::beast::http;

namespace {

constexpr std::uintmax_t kMaxKeyFileBytes = 16 * 1024;
constexpr const char* kFileName = "nivor-linux.tar.gz";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void failed(const std::string& step) {
  ERR_clear_error();
  throw std::runtime_error("the update key: " + step + " failed");
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) failed("writing " + path.filename().string());
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      failed("writing " + path.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) failed("writing " + path.filename().string());
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) failed("writing " + path.filename().string());
}

std::optional<std::string> read_small(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) return std::nullopt;
  return text;
}

std::string base64(const std::uint8_t* bytes, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

struct UpdateSigner::Key {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
  std::array<std::uint8_t, 32> public_key{};
};

UpdateSigner::UpdateSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {}
UpdateSigner::~UpdateSigner() = default;
UpdateSigner::UpdateSigner(UpdateSigner&&) noexcept = default;
UpdateSigner& UpdateSigner::operator=(UpdateSigner&&) noexcept = default;

UpdateSigner UpdateSigner::load_or_make(const std::filesystem::path& folder) {
  auto key = std::make_unique<Key>();
  const auto private_path = folder / kUpdateKeyFile;
  std::error_code ec;
  if (std::filesystem::exists(private_path, ec) || ec) {
    // A key that is there but unreadable is not replaced: files signed with
    // it would stop passing.
    const auto pem = read_small(private_path, kMaxKeyFileBytes);
    if (!pem) failed("reading " + private_path.filename().string());
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    key->pkey.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key->pkey || EVP_PKEY_get_id(key->pkey.get()) != EVP_PKEY_ED25519) {
      failed("reading " + private_path.filename().string());
    }
  } else {
    std::filesystem::create_directories(folder, ec);
    key->pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key->pkey) failed("making a key pair");
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      failed("encoding the private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    write_file(private_path, std::string_view(data, static_cast<std::size_t>(size)), 0600);
  }
  std::size_t size = key->public_key.size();
  if (EVP_PKEY_get_raw_public_key(key->pkey.get(), key->public_key.data(), &size) != 1 ||
      size != key->public_key.size()) {
    failed("reading the public key");
  }
  UpdateSigner signer(std::move(key));
  // Written at every start, so it always matches the key in use.
  write_file(folder / kUpdatePublicKeyFile, signer.public_text() + "\n", 0644);
  return signer;
}

std::string UpdateSigner::public_text() const { return base64(key_->public_key.data(), key_->public_key.size()); }

std::string UpdateSigner::sign(const std::string& contents) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> signature{};
  std::size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(contents.data()),
                     contents.size()) != 1) {
    failed("signing");
  }
  return base64(signature.data(), size);
}

std::string sha256_hex(const std::string& contents) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

struct UpdateFeedService::State {
  std::string feed;      // the JSON document
  std::string contents;  // the file
  std::string public_key;
  std::unique_ptr<HttpsServer> server;
};

UpdateFeedService::UpdateFeedService(boost::asio::any_io_executor executor, Options options)
    : state_(std::make_unique<State>()) {
  const UpdateSigner signer = UpdateSigner::load_or_make(options.folder);
  state_->public_key = signer.public_text();
  if (options.file) {
    auto contents = read_small(*options.file, kMaxUpdateFileBytes);
    if (!contents) throw std::runtime_error("the update file " + options.file->string() + " cannot be read");
    state_->contents = std::move(*contents);
  } else {
    state_->contents = "Nivor " + options.version + " for linux, from the local update feed\n";
  }
  State* state = state_.get();
  state->server = std::make_unique<HttpsServer>(
      executor, HttpsServer::Options{.ca = options.ca, .port = options.port},
      [state](const HttpRequest& request) -> HttpResponse {
        const unsigned version = request.version();
        if (request.method() != http::verb::get) {
          return json_failure(version, http::status::method_not_allowed, "method_not_allowed");
        }
        HttpResponse response(http::status::ok, version);
        if (request.target() == "/updates.json") {
          response.set(http::field::content_type, "application/json; charset=utf-8");
          response.body() = state->feed;
        } else if (request.target() == std::string("/") + kFileName) {
          response.set(http::field::content_type, "application/octet-stream");
          response.body() = state->contents;
        } else {
          return json_failure(version, http::status::not_found, "not_found");
        }
        response.prepare_payload();
        return response;
      });
  const nlohmann::ordered_json entry = {{"version", options.version},
                                        {"url", url() + "/" + kFileName},
                                        {"bytes", state_->contents.size()},
                                        {"sha256", sha256_hex(state_->contents)},
                                        {"ed25519", signer.sign(state_->contents)}};
  state_->feed = nlohmann::ordered_json{{"files", {{"linux", entry}}}}.dump();
}

UpdateFeedService::~UpdateFeedService() { stop(); }

std::string UpdateFeedService::url() const { return state_->server->url(); }
std::uint16_t UpdateFeedService::port() const { return state_->server->port(); }
std::string UpdateFeedService::public_key() const { return state_->public_key; }
void UpdateFeedService::stop() {
  if (state_ && state_->server) state_->server->stop();
}

}  // namespace nivor::local_services
