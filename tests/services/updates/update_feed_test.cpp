// The local update feed: its document, its file, and the core's check of
// that file with the local update key.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "nivor/bridge/services/update.h"
#include "nivor/local_services/update_feed.h"
#include "nivor/test_services/io_thread.h"

namespace nivor::local_services {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace update = nivor::bridge::services::update;
using tcp = asio::ip::tcp;

struct Answer {
  unsigned status = 0;
  std::string body;
};

// Sends one HTTP/1.1 GET over a fresh blocking connection. Failures to connect or read throw,
// while a status such as 404 comes back for the caller to check.
Answer get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "localhost");
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The served file arrives whole in the body; one above 16 MiB would make the read throw.
  parser.body_limit(16 * 1024 * 1024);
  http::read(socket, buffer, parser);
  return {parser.get().result_int(), parser.get().body()};
}

// A folder named by process id, so test processes running side by side do not share one. Leftovers
// are removed first, so each test starts without a key file.
struct Folder {
  Folder() : path(std::filesystem::temp_directory_path() / ("nivor-update-feed-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Gives the first line without its newline, so a key compares equal whether or not its file ends
// in one.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(UpdateFeed, ServesAFileThatTheCoreAcceptsWithTheLocalKeyOnly) {
  Folder folder;
  asio::io_context io;
  UpdateFeedService feed(io.get_executor(), {.folder = folder.path, .version = "7.1.2"});
  // Declared after `feed`, so it is destroyed first: the thread is joined before the service goes.
  test_services::IoThread thread(io);

  const Answer document = get(feed.port(), "/updates.json");
  ASSERT_EQ(document.status, 200u);
  const auto json = nlohmann::json::parse(document.body);
  const auto& entry = json.at("files").at("linux");
  EXPECT_EQ(entry.at("version"), "7.1.2");
  ASSERT_TRUE(entry.at("bytes").is_number_unsigned());
  const std::string url = entry.at("url");
  ASSERT_EQ(url.rfind(feed.url() + "/", 0), 0u) << url;

  // The prefix check above makes this substr valid. It cuts off the feed's base and keeps the
  // leading slash, which gives the request target.
  const Answer file = get(feed.port(), url.substr(feed.url().size()));
  ASSERT_EQ(file.status, 200u);
  const auto saved = folder.path / "download";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is checked.
  std::ofstream(saved, std::ios::binary) << file.body;

  const std::string key = read_text(folder.path / kUpdatePublicKeyFile);
  EXPECT_EQ(key, feed.public_key());
  const std::string sha = entry.at("sha256");
  const std::string signature = entry.at("ed25519");
  const std::uint64_t size = entry.at("bytes");
  EXPECT_EQ(update::check_file_with_key(key, saved.string(), size, sha, signature), update::Check::genuine);
  // Another key, or a changed file, does not pass.
  EXPECT_EQ(update::check_file_with_key("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", saved.string(), size, sha,
                                        signature),
            update::Check::bad_signature);
  // The replacement is as long as the original, so the size still matches and the digest has to
  // give the change away.
  std::ofstream(saved, std::ios::binary) << std::string(file.body.size(), 'x');
  EXPECT_EQ(update::check_file_with_key(key, saved.string(), size, sha, signature), update::Check::wrong_digest);

  EXPECT_EQ(get(feed.port(), "/other").status, 404u);
}

TEST(UpdateFeed, KeepsItsPrivateKeyToItsOwnerAcrossStarts) {
  Folder folder;
  asio::io_context io;
  std::string first;
  {
    // The inner scope destroys this service, so the second one can learn the key from the folder
    // alone.
    UpdateFeedService feed(io.get_executor(), {.folder = folder.path});
    first = feed.public_key();
  }
  struct stat info {};
  ASSERT_EQ(::stat((folder.path / kUpdateKeyFile).c_str(), &info), 0);
  // The mask leaves the permission bits: 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  UpdateFeedService again(io.get_executor(), {.folder = folder.path});
  EXPECT_EQ(again.public_key(), first);
  // An Ed25519 public key has 32 bytes. In base64, ten groups of three bytes give 40 characters,
  // and the last two bytes give four more with padding: 44.
  EXPECT_EQ(first.size(), 44u);
  // A key file that is there but unreadable is not replaced.
  std::ofstream(folder.path / kUpdateKeyFile) << "garbage";
  EXPECT_THROW(UpdateFeedService(io.get_executor(), {.folder = folder.path}), std::runtime_error);
}

}  // namespace
}  // namespace nivor::local_services
