/*
 * Prepares one signed update document and serves it, with the file it describes, from memory. The
 * service's constructor does all the work in order: load or make the key, read or generate the
 * file, start the server, then build the JSON, whose link needs the server's URL. Requests
 * afterwards only copy strings out of State, so a later change of the file on disk is not served
 * until a new service is constructed.
 */
#include "nivor/local_services/update_feed.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <string>

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include "nivor/local_services/https_server.h"
#include "nivor/local_services/key_file.h"

namespace nivor::local_services {

namespace http = boost::beast::http;

namespace {

constexpr const char* kFileName = "nivor-linux.tar.gz";

std::string base64(const std::uint8_t* bytes, std::size_t n) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 32 bytes need 4 * 11 + 1 = 45. The resize below drops the NUL,
  // leaving 44.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

struct UpdateSigner::Key {
  Ed25519KeyFile file;
};

UpdateSigner::UpdateSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defaulted here, where Key is complete, because unique_ptr cannot delete the type the header only
// declares.
UpdateSigner::~UpdateSigner() = default;
UpdateSigner::UpdateSigner(UpdateSigner&&) noexcept = default;
UpdateSigner& UpdateSigner::operator=(UpdateSigner&&) noexcept = default;

UpdateSigner UpdateSigner::load_or_make(const std::filesystem::path& folder) {
  UpdateSigner signer(
      std::make_unique<Key>(Key{Ed25519KeyFile::load_or_make(folder / kUpdateKeyFile, "the update key")}));
  // Written at every start, so it always matches the key in use.
  if (!write_small_file(folder / kUpdatePublicKeyFile, signer.public_text() + "\n", 0644)) {
    throw std::runtime_error(std::string("the update key: writing ") + kUpdatePublicKeyFile + " failed");
  }
  return signer;
}

std::string UpdateSigner::public_text() const {
  const auto& key = key_->file.public_key();
  return base64(key.data(), key.size());
}

std::string UpdateSigner::sign(const std::string& contents) const {
  // Signs the contents themselves, not their SHA-256; the feed carries both values separately.
  const Bytes signature = key_->file.sign(as_bytes(contents));
  return base64(signature.data(), signature.size());
}

std::string sha256_hex(const std::string& contents) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    // High half first, and always two digits, so leading zeros stay: 0x0a gives "0a", and the
    // whole digest 64 characters.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Lives on the heap so that the request handler's pointer to it stays valid. The server is
// declared last and therefore destroyed first, before the strings its handler reads.
struct UpdateFeedService::State {
  std::string feed;      // the JSON document
  std::string contents;  // the file
  std::string public_key;
  std::unique_ptr<HttpsServer> server;
};

UpdateFeedService::UpdateFeedService(boost::asio::any_io_executor executor, Options options)
    : state_(std::make_unique<State>()) {
  // Needed only during construction: the key is not kept in State, only its public text.
  const UpdateSigner signer = UpdateSigner::load_or_make(options.folder);
  state_->public_key = signer.public_text();
  if (options.file) {
    auto contents = read_small_file(*options.file, kMaxUpdateFileBytes);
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
        // The whole target is compared, so a query such as "/updates.json?x=1" gets the 404 below.
        if (request.target() == "/updates.json") {
          response.set(http::field::content_type, "application/json; charset=utf-8");
          response.body() = state->feed;
        } else if (request.target() == std::string("/") + kFileName) {
          response.set(http::field::content_type, "application/octet-stream");
          response.body() = state->contents;
        } else {
          return json_failure(version, http::status::not_found, "not_found");
        }
        // Sets Content-Length from the body, so it must follow the body's assignment.
        response.prepare_payload();
        return response;
      });
  // The link uses the fixed served name, whatever options.file is called. Size, hash and signature
  // all come from the same in-memory bytes that requests receive.
  const nlohmann::ordered_json entry = {{"version", options.version},
                                        {"url", url() + "/" + kFileName},
                                        {"bytes", state_->contents.size()},
                                        {"sha256", sha256_hex(state_->contents)},
                                        {"ed25519", signer.sign(state_->contents)}};
  // The nested braces give {"files":{"linux":{...}}}; a pair starting with a string becomes an
  // object member.
  state_->feed = nlohmann::ordered_json{{"files", {{"linux", entry}}}}.dump();
}

UpdateFeedService::~UpdateFeedService() { stop(); }

std::string UpdateFeedService::url() const { return state_->server->url(); }
std::uint16_t UpdateFeedService::port() const { return state_->server->port(); }
std::string UpdateFeedService::public_key() const { return state_->public_key; }
void UpdateFeedService::stop() {
  // Runs again from the destructor after an explicit stop(), so the server's own stop() must
  // accept a second call.
  if (state_ && state_->server) state_->server->stop();
}

}  // namespace nivor::local_services
