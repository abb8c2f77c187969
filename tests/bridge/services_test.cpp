// App facts, ask notes, the account secret over a key store, JPEG encoding
// and the update file check.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "nivor/bridge/services/app.h"
#include "nivor/bridge/services/endpoints.h"
#include "nivor/bridge/services/jpeg.h"
#include "nivor/bridge/services/key_store.h"
#include "nivor/bridge/services/update.h"

namespace nivor::bridge::services {
namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the six X's in place, so `name` is the created folder afterwards. An empty path
// means failure; removing the folder is left to the caller.
fs::path make_temp_dir() {
  std::string name = (fs::temp_directory_path() / "nivor-services-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// The local services' CA is trusted for their endpoint alone, and only a
// small file that holds a certificate is taken.
TEST(BridgeServices, TheLocalServicesCaIsTrustedForTheirEndpointOnly) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // files.
  const fs::path folder = fs::temp_directory_path() / ("nivor-endpoints-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The stream is a temporary, closed at the end of its statement, so the text is on file before
  // the path is returned.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  };
  // Has the marker lines of a certificate but no complete one between them; the cases below expect
  // it to be taken as it is.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const std::string good = write("ca.pem", pem);
  const std::string junk = write("junk.pem", "not a certificate");
  // Starts as the good file does but exceeds the size limit by the length of `pem`, so only its
  // size can rule it out.
  const std::string huge = write("huge.pem", pem + std::string(kMaxCaFileBytes, 'x'));
  const std::string local(local_rendezvous_url());
  struct Case {
    std::string url;
    std::vector<std::string> files;
    std::string expected;
  };
  // Candidates are tried in order, and a missing, unsuitable or oversized file is passed over for
  // the next. The URL has to match exactly: one more slash at the end already yields no
  // certificate.
  const Case cases[] = {
      {local, {good}, pem},
      {local, {folder.string() + "/missing.pem", junk, huge, good}, pem},
      {local, {junk, huge}, ""},
      {local, {"relative/ca.pem"}, ""},
      {"wss://rendezvous.example.org/v1", {good}, ""},
      {local + "/", {good}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signal_options_for(c.url, c.files).extra_ca_pem, c.expected) << c.url;
  }
  fs::remove_all(folder);
}

// Install facts are process-wide. The first half holds only while nothing in this process has set
// them, and they stay set after this test.
TEST(BridgeServices, InstallIdentityCopiesTheFactsOfItsMoment) {
  const auto before = install_identity("token", "1.0.4", "linux");
  EXPECT_EQ(before.install_id, "");
  EXPECT_EQ(before.install_source, "");
  EXPECT_FALSE(before.new_install);
  set_install_facts("id-1", true, "web");
  const auto after = install_identity("token", "1.0.4", "linux");
  EXPECT_EQ(after.access_token, "token");
  EXPECT_EQ(after.app_version, "1.0.4");
  EXPECT_EQ(after.platform, "linux");
  EXPECT_EQ(after.install_id, "id-1");
  EXPECT_EQ(after.install_source, "web");
  EXPECT_TRUE(after.new_install);
}

TEST(BridgeServices, AskNoteAppendsATabbedLineUnderHome) {
  const fs::path home = make_temp_dir();
  ASSERT_FALSE(home.empty());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("NIVOR_DEBUG_LOG", "notes.log", 1);
  // The variables must be in place before this call, as it writes the first of the two expected
  // notes itself. The relative log name ends up under HOME.
  init_app();
  ask_note("asked by Ann");
  ::unsetenv("NIVOR_DEBUG_LOG");
  std::ifstream in(home / "notes.log");
  std::string line;
  // Holds each line from after its first space, so the tab that opens the note is kept and
  // compared.
  std::vector<std::string> texts;
  while (std::getline(in, line)) texts.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"\town-ask: app started", "\town-ask: asked by Ann"}));
  fs::remove_all(home);
}

TEST(BridgeServices, AccountSecretOverTheKeyStore) {
  auto store = std::make_unique<MemoryKeyStore>();
  // Ownership moves to the key store slot on the next line; this pointer is for switching the
  // store off later and must not be used once another store is set.
  MemoryKeyStore* memory = store.get();
  set_key_store_for_test(std::move(store));
  EXPECT_EQ(account_secret::read(), std::nullopt);
  EXPECT_TRUE(account_secret::write(R"({"access":"a"})"));
  EXPECT_EQ(account_secret::read(), R"({"access":"a"})");
  EXPECT_TRUE(account_secret::write("second"));
  EXPECT_EQ(account_secret::read(), "second");
  account_secret::remove();
  EXPECT_EQ(account_secret::read(), std::nullopt);
  account_secret::remove();  // a missing item is no failure
  // A locked store: nothing read, nothing written, and no file instead.
  memory->set_available(false);
  EXPECT_FALSE(account_secret::write("x"));
  EXPECT_EQ(account_secret::read(), std::nullopt);
  set_key_store_for_test(nullptr);
}

// The bus address names a socket that does not exist, so each call fails in its own way: write
// gives false, read gives none, remove gives a non-zero code. XDG_DATA_HOME lies inside the
// temporary home, so a file put there instead would show up in the is_empty check.
TEST(BridgeServices, MissingSecretServiceIsAFailureAndNoFileIsWritten) {
  const fs::path home = make_temp_dir();
  ASSERT_FALSE(home.empty());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
  auto store = make_secret_service_key_store();
  EXPECT_FALSE(store->write("app.nivor.test", "a", "secret"));
  EXPECT_EQ(store->read("app.nivor.test", "a"), std::nullopt);
  EXPECT_NE(store->remove("app.nivor.test", "a"), 0);
  EXPECT_TRUE(fs::is_empty(home));
  fs::remove_all(home);
}

// A picture with detail everywhere, so the quality matters to the size.
Bytes noisy_picture(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, so the byte count is not computed in 32 bits.
  Bytes rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (auto& b : rgba) {
    // A linear congruential generator with a fixed seed: every run gets the same picture, and the
    // unsigned wrap-around is well defined. Bits 16 to 23 are used because the lowest bits of such
    // a generator repeat after short periods.
    state = state * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return rgba;
}

TEST(BridgeServices, EncodeJpegFitsTheLimitAtTheHighestQualityThatFits) {
  const Bytes rgba = noisy_picture(128, 128);
  // The raw picture is 128 × 128 × 4 = 65,536 bytes, so it has to shrink to less than a sixth to
  // fit.
  const auto jpeg = encode_jpeg(rgba, 128, 128, 10'240);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_LE(jpeg->size(), 10'240u);
  ASSERT_GE(jpeg->size(), 2u);
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  int width = 0, height = 0, subsampling = 0, colours = 0;
  // A turbojpeg handle is a plain void pointer, so tjDestroy serves as the deleter and the handle
  // is released even when an assertion leaves the test early.
  std::unique_ptr<void, decltype(&tjDestroy)> decoder(tjInitDecompress(), &tjDestroy);
  ASSERT_EQ(tjDecompressHeader3(decoder.get(), jpeg->data(), jpeg->size(), &width, &height, &subsampling, &colours),
            0);
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 128);
  // The same limit gives the same picture; one byte less takes a lower
  // quality (smaller) or none: nothing above it was skipped.
  EXPECT_EQ(encode_jpeg(rgba, 128, 128, static_cast<std::uint32_t>(jpeg->size())), jpeg);
  const auto tighter = encode_jpeg(rgba, 128, 128, static_cast<std::uint32_t>(jpeg->size() - 1));
  // Both outcomes are valid here: a smaller picture, or none if no lower quality fits.
  if (tighter) {
    EXPECT_LT(tighter->size(), jpeg->size());
  }
  // Noise does not fit in 500 bytes at any quality.
  EXPECT_EQ(encode_jpeg(rgba, 128, 128, 500), std::nullopt);
}

TEST(BridgeServices, EncodeJpegRefusesWrongDimensions) {
  // 64 bytes, which is right for 4 × 4 pixels of four bytes and for none of the refused sizes
  // below.
  const Bytes small(4 * 4 * 4, 128);
  EXPECT_EQ(encode_jpeg(small, 0, 16, 100'000), std::nullopt);
  // The byte count matches these dimensions, so it is the width that is refused: JPEG stores each
  // side in 16 bits, which ends at 65,535.
  EXPECT_EQ(encode_jpeg(Bytes(65536 * 4, 0), 65536, 1, 100'000), std::nullopt);
  // 63 bytes for a picture that needs 64.
  EXPECT_EQ(encode_jpeg(ByteView(small).first(small.size() - 1), 4, 4, 100'000), std::nullopt);
  // 65535 × 65535 × 4 overflows 32 bits; the count must still not match.
  EXPECT_EQ(encode_jpeg(small, 65535, 65535, 100'000), std::nullopt);
  // The same buffer with its true dimensions is accepted, so the refusals above come from the
  // dimensions or the count.
  EXPECT_TRUE(encode_jpeg(small, 4, 4, 100'000).has_value());
}

// White space around the text is dropped, but inside it is an error, and text of white space alone
// gives no value instead of zero bytes. Padding decides the length: four characters carry three
// bytes, or two with one '=' and one with two.
TEST(BridgeServices, Base64IsStrictAndPadded) {
  const struct {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"TWFu", Bytes{'M', 'a', 'n'}},
      {"TWE=", Bytes{'M', 'a'}},
      {"TQ==", Bytes{'M'}},
      {"\n TQ== \r\n", Bytes{'M'}},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"TQ", std::nullopt},           // unpadded
      {"TQ=", std::nullopt},          // not a multiple of 4
      {"T===", std::nullopt},         // three padding characters
      {"TQ==TWFu", std::nullopt},     // padding before the last group
      {"TQ=a", std::nullopt},         // a character after padding
      {"TW-u", std::nullopt},         // base64url's alphabet
      {"TW u", std::nullopt},         // white space inside
  };
  for (const auto& c : cases) EXPECT_EQ(update::base64_decode(c.text), c.bytes) << c.text;
}

std::string base64(const Bytes& bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing NUL that
  // needs room too. For 32 bytes that is 4 × 11 + 1 = 45; the returned count is 44, and the resize
  // below cuts the NUL off.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A signing key made for this run, and a signed file.
class UpdateCheck : public ::testing::Test {
 protected:
  // Prepares one file for which every check succeeds: its key, size, digest and signature all
  // belong together. Each case in the tests then changes what it wants refused.
  void SetUp() override {
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ASSERT_TRUE(key_);
    Bytes public_key(32);
    // In and out: the room available going in, the bytes written coming back. A raw Ed25519 public
    // key is 32 bytes.
    std::size_t length = public_key.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), public_key.data(), &length), 1);
    public_text_ = base64(public_key);
    dir_ = make_temp_dir();
    contents_ = Bytes(5000, 0x5A);
    contents_[17] = 1;
    path_ = (dir_ / "nivor-update.bin").string();
    write(path_, contents_);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(contents_.data(), contents_.size(), digest);
    digest_ = to_hex(ByteView(digest, sizeof digest));
    signature_ = sign(contents_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Signs the whole message, not its SHA-256 digest. Ed25519 does its own hashing, so no digest
  // type is given, and it works in a single EVP_DigestSign call that yields 64 bytes.
  Bytes sign(const Bytes& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size());
    return signature;
  }
  // Checks against the key made in SetUp, so the outcome does not depend on the key built into the
  // program.
  update::Check check(const std::string& path, std::uint64_t size, const std::string& digest,
                      const std::string& signature) const {
    return update::check_file_with_key(public_text_, path, size, digest, signature);
  }

  // A deleter type without state lets key_ start out empty and be filled by reset() in SetUp; a
  // function pointer would have to be supplied at construction.
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::string public_text_;
  fs::path dir_;
  Bytes contents_;
  std::string path_, digest_;
  Bytes signature_;
};

TEST_F(UpdateCheck, Outcomes) {
  using update::Check;
  const std::string good = base64(signature_);
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Bytes flipped = signature_;
  // One changed bit keeps the signature at its full length, so it fails on its value and not on
  // its form.
  flipped[5] ^= 1;
  Bytes longer = contents_;
  longer.push_back(0);
  const std::string longer_path = (dir_ / "longer.bin").string();
  write(longer_path, longer);
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for plain reading waits for a writer, and none ever comes: a check that opened
  // it like a file would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The longer file is paired with a digest that is not hex and still gives wrong_size, so the
  // size is settled before the digest. The 64-byte signature encodes to 88 characters ending in
  // "==", which is why cutting two leaves it unpadded. Its 63-byte variant is well-formed base64
  // of 84 characters and fails on length alone.
  const struct {
    const char* what;
    std::string path;
    std::uint64_t size;
    std::string digest;
    std::string signature;
    Check expected;
  } cases[] = {
      {"good", path_, contents_.size(), digest_, good, Check::genuine},
      {"upper-case digest", path_, contents_.size(), upper, good, Check::genuine},
      {"signature inside line feeds", path_, contents_.size(), digest_, "\n" + good + "\n", Check::genuine},
      {"one byte longer than expected", longer_path, contents_.size(), "not even hex", good, Check::wrong_size},
      {"wrong size", path_, contents_.size() - 1, digest_, good, Check::wrong_size},
      {"wrong digest", path_, contents_.size(), std::string(64, '0'), good, Check::wrong_digest},
      {"digest cut short", path_, contents_.size(), digest_.substr(2), good, Check::wrong_digest},
      {"bad signature", path_, contents_.size(), digest_, base64(flipped), Check::bad_signature},
      {"signature of other bytes", path_, contents_.size(), digest_, base64(sign(longer)), Check::bad_signature},
      {"unpadded signature", path_, contents_.size(), digest_, good.substr(0, good.size() - 2), Check::bad_signature},
      {"signature of 63 bytes", path_, contents_.size(), digest_, base64(Bytes(signature_.begin(), signature_.end() - 1)),
       Check::bad_signature},
      {"missing file", (dir_ / "none").string(), 1, digest_, good, Check::unreadable},
      {"a folder", dir_.string(), 0, digest_, good, Check::unreadable},
      {"a FIFO", fifo, 0, digest_, good, Check::unreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.path, c.size, c.digest, c.signature), c.expected) << c.what;

  EXPECT_EQ(update::check_file_with_key("", path_, contents_.size(), digest_, good), Check::no_key);
  // 31 bytes cannot be an Ed25519 key, so the answer is no_key although file, digest and signature
  // are all in order.
  EXPECT_EQ(update::check_file_with_key(base64(Bytes(31, 1)), path_, contents_.size(), digest_, good), Check::no_key);
}

TEST(BridgeServices, BuiltInKeyDecidesWhetherUpdatesCanBeChecked) {
  // With no key built in, every check is no_key; with one, a missing file is
  // unreadable.
  const auto missing = update::check_file("/nonexistent/nivor", 1, "", "");
  // Written to hold for builds with and without a key: the path never exists, so the result tells
  // which of the two this build is.
  EXPECT_EQ(update::updates_can_be_checked(), missing != update::Check::no_key);
  // The installer's outcome has no separate value for a missing key here; it is reported as
  // not_genuine.
  EXPECT_EQ(update::install_outcome("/nonexistent/nivor", 1, "", ""),
            missing == update::Check::unreadable ? InstallOutcome::unreadable : InstallOutcome::not_genuine);
  EXPECT_FALSE(update::installs_from_afar());
}

}  // namespace
}  // namespace nivor::bridge::services
