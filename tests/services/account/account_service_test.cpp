// The local account service over real HTTPS, as the app's client speaks to it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "nivor/access_token/verifier.h"
#include "nivor/base/clock.h"
#include "nivor/local_services/account_service.h"
#include "nivor/local_services/client_gate.h"
#include "nivor/local_services/https_server.h"
#include "nivor/local_services/rendezvous.h"
#include "nivor/local_services/totp.h"
#include "nivor/local_services/ws_server.h"
#include "nivor/test_services/io_thread.h"
#include "nivor/test_services/local_account.h"
#include "nivor/test_services/test_ca.h"
#include "nivor/transport/signal.h"

namespace nivor::local_services {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using json = nlohmann::json;
using tcp = asio::ip::tcp;

// The tests start the account service in this process and talk to it through blocking requests,
// each on its own connection, whose results come back as an Answer. Service adds the calls for
// this, and AccountServiceTest gives each test a fresh service and data directory. Time in the
// service is a clock that tests move by hand, and one-time codes are read back through code_for(),
// so waits and expiry need no sleeping. Later tests put HttpsServer, WsServer and ClientGate on an
// io_context of their own and use raw sockets to check limits, time-outs and memory in real time.
struct Answer {
  unsigned status = 0;
  json body;  // null when the answer had no body or no JSON
  std::string raw;
  std::string location;
  // Gives an empty string when the body is no object or has no code, so a check for a refusal code
  // fails with a plain mismatch on an unexpected success.
  std::string code() const { return body.is_object() ? body.value("code", "") : ""; }
};

// One request on a connection of its own, trusting the tests' CA alone.
Answer send(std::uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
            const std::string& token = {}, const std::string& content_type = "application/json; charset=utf-8") {
  // Nothing is kept between calls. The operations below are the blocking ones, which need no
  // io.run(), and those without an error code throw when they fail.
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  const auto& ca = test_services::shared_ca().ca_cert_pem;
  tls.add_certificate_authority(asio::buffer(ca));
  // Without this the handshake would accept a certificate from any issuer; with it, the CA added
  // above must have signed the chain.
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, tls);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  // The socket connects to an address, so the name to check the certificate against has to be
  // given here by hand.
  stream.set_verify_callback(ssl::host_name_verification("localhost"));
  stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  stream.handshake(ssl::stream_base::client);
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "localhost");
  request.set(http::field::accept, "application/json");
  if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) {
    request.set(http::field::content_type, content_type);
    request.body() = body;
  }
  // Sets the content length from the body, so it must come after the body is assigned.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limit has to be in place before the read begins.
  parser.body_limit(4 * 1024 * 1024);
  http::read(stream, buffer, parser);
  const auto& response = parser.get();
  Answer answer{response.result_int(), nullptr, response.body(), std::string(response[http::field::location])};
  // The false turns parse exceptions off, so an empty or non-JSON body, such as that of a 204,
  // gives a discarded value, which the next line turns into null.
  answer.body = json::parse(answer.raw, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}


// The device block that sign-in wants. Tests vary the id alone, which is what the service tells
// one account's devices apart by.
json device(const std::string& id) {
  return {{"device_id", id}, {"platform", "linux"}, {"app_version", "1.2.3"}, {"time_zone", "Asia/Bangkok"}};
}

// One plain HTTP request (the browser's sign-in page).
Answer send_plain(std::uint16_t port, http::verb method, const std::string& target, const std::string& body = {}) {
  // Redirects are not followed, so tests see the 303 and its Location themselves. The body stays
  // null even for JSON, which makes code() empty here; check status, raw or location instead.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "localhost");
  if (!body.empty()) {
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = body;
  }
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return Answer{response.result_int(), nullptr, response.body(), std::string(response[http::field::location])};
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits. FF D8 FF
// becomes 63, 61, 35, 63, which is "/9j/".
std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // A last group of one byte ends in two padding signs and one of two bytes in a single sign.
    // The 32-byte device key leaves two bytes over, so it ends in one.
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Expects capital letters and the digits 2 to 7 without padding, and does not check for anything
// else. "MY" gives 12 and 24, so acc is 408 with 10 bits; the top eight are 102, and the two bits
// left over are dropped.
Bytes base32_decode(const std::string& text) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c - '2' + 26;
    // acc is not cleared between bytes. Bits already written shift out at the top or are cut off
    // by the cast below, and at most 12 bits are pending at a time.
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

// The in-process services with the calls the tests make.
class Service : public test_services::LocalAccount {
 public:
  // The CA must be the shared one, since send() trusts no other.
  explicit Service(std::filesystem::path dir) : LocalAccount(test_services::shared_ca(), std::move(dir)) {}

  // A null body sends no body at all, whereas json::object() sends "{}". Use send() directly to
  // post text that is not valid JSON.
  Answer call(http::verb method, const std::string& target, const json& body = nullptr, const std::string& token = {}) {
    return send(port(), method, target, body.is_null() ? std::string() : body.dump(), token);
  }

  // Signs in by code; the token pair's answer.
  Answer sign_in(const std::string& channel, const std::string& typed, const std::string& normal,
                 const std::string& device_id) {
    // Past the wait between two codes for one destination.
    clock->advance(kOtpResendWait);
    // The clock has just moved on by the resend wait, so each sign-in also ages tokens and codes
    // that a test already holds.
    const Answer otp = call(http::verb::post, "/v1/auth/otp/request", {{"channel", channel}, {"destination", typed}});
    // A failed request is recorded and its answer returned, so the caller's own status check stops
    // the test with the real response.
    if (otp.status != 200) {
      ADD_FAILURE() << otp.raw;
      return otp;
    }
    // typed is what a user would enter and normal is the form under which the service files the
    // code: "+66 81 234 5678" is looked up as "+66812345678".
    return call(http::verb::post, "/v1/auth/otp/verify",
                {{"otp_id", otp.body.value("otp_id", "")}, {"code", code_for(normal)}, {"device", device(device_id)}});
  }
};

class AccountServiceTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time out of each other's
  // directories.
  AccountServiceTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("nivor-account-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Process ids come round again, so a directory left by an interrupted run could otherwise
    // bring old accounts into this test.
    std::filesystem::remove_all(dir_);
    service_ = std::make_unique<Service>(dir_ / "data");
  }
  ~AccountServiceTest() override {
    // The service has its files in this directory, so it has to be gone before the directory is
    // removed.
    service_.reset();
    std::filesystem::remove_all(dir_);
  }
  Service& s() { return *service_; }

  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
};

using v = http::verb;

TEST(Totp, MatchesTheReferenceCodes) {
  // The SHA-1 cases of the published reference, eight digits.
  const Bytes secret = to_bytes("12345678901234567890");
  const struct {
    std::int64_t time;
    const char* code;
  } cases[] = {{59, "94287082"}, {1111111109, "07081804"}, {1234567890, "89005924"}, {2000000000, "69279037"}};
  for (const auto& c : cases) {
    // Codes are compared as text because leading zeros count, as in "07081804". Time 59 falls in
    // step 1, as steps are 30 seconds long.
    EXPECT_EQ(account::totp_code(secret, account::totp_step(c.time), 8), c.code) << c.time;
  }
  // This time lies 29 seconds into its step. Adding 30 lands in the next step and adding 60 two
  // steps on, which is just past what totp_match takes.
  const std::int64_t now = 1111111109;
  const std::string code = account::totp_code(secret, account::totp_step(now));
  EXPECT_EQ(code.size(), 6u);
  EXPECT_TRUE(account::totp_match(secret, code, now + 30)) << "one step late is taken";
  EXPECT_TRUE(account::totp_match(secret, code, now - 30)) << "one step early is taken";
  EXPECT_FALSE(account::totp_match(secret, code, now + 60)) << "two steps late is not";
}

TEST_F(AccountServiceTest, SignsInByCodeRefreshesAndKeepsDevices) {
  // The lambda sends a wrong code, then a malformed device, then the right code, all for one
  // otp_id, and returns the last answer. So wrong_first holds the successful sign-in that came
  // after two refusals.
  const Answer wrong_first = [&] {
    const Answer otp = s().call(v::post, "/v1/auth/otp/request", {{"channel", "phone"}, {"destination", "081 234 5678"}});
    EXPECT_EQ(otp.status, 200u) << otp.raw;
    EXPECT_TRUE(otp.body["resend_after"].is_string());
    // The number was typed in its national form, and the code is filed under the international
    // one.
    const std::string right = s().code_for("+66812345678");
    EXPECT_EQ(right.size(), 6u);
    // A fixed wrong code would be right once in a million runs, so the other one is taken in that
    // case.
    const std::string wrong = right == "000000" ? "111111" : "000000";
    const Answer refused = s().call(v::post, "/v1/auth/otp/verify",
                                    {{"otp_id", otp.body["otp_id"]}, {"code", wrong}, {"device", device("aaaa")}});
    EXPECT_EQ(refused.code(), "wrong_code");
    const Answer malformed = s().call(v::post, "/v1/auth/otp/verify",
                                      {{"otp_id", otp.body["otp_id"]}, {"code", right}, {"device", {{"platform", "x"}}}});
    EXPECT_EQ(malformed.code(), "bad_request") << "and the code is not used up";
    return s().call(v::post, "/v1/auth/otp/verify",
                    {{"otp_id", otp.body["otp_id"]}, {"code", right}, {"device", device("aaaa")}});
  }();
  ASSERT_EQ(wrong_first.status, 200u) << wrong_first.raw;
  EXPECT_EQ(wrong_first.body["account_created"], true);
  const std::string token = wrong_first.body["access_token"];
  EXPECT_TRUE(wrong_first.body["access_expires_at"].get<std::string>().ends_with("Z"));

  const Answer me = s().call(v::get, "/v1/me", nullptr, token);
  ASSERT_EQ(me.status, 200u) << me.raw;
  EXPECT_EQ(me.body["identities"], json::parse(R"([{"method":"phone","label":"+66812345678"}])"));
  EXPECT_EQ(me.body["show_photo"], true);
  EXPECT_EQ(me.body["has_photo"], false);

  // A second device of the same account, with an id that needs escaping.
  const Answer second = s().sign_in("phone", "+66 81 234 5678", "+66812345678", "a/b c");
  ASSERT_EQ(second.status, 200u) << second.raw;
  // No new account: "081 234 5678" and "+66 81 234 5678" lead to the same identity.
  EXPECT_EQ(second.body["account_created"], false);

  const std::vector<std::uint8_t> key(32, 7);
  // "this" stands for the device that the access token was issued to, so no id is needed in the
  // path.
  EXPECT_EQ(s().call(v::put, "/v1/me/devices/this", {{"name", "Desk"}, {"device_key", base64_of(key)}}, token).status,
            204u);
  // The id holds a slash, so the service must split the path before it undoes the escapes.
  // Decoding first would turn %2F into a separator and the device would not be found.
  EXPECT_EQ(s().call(v::put, "/v1/me/devices/a%2Fb%20c/name", {{"name", "Laptop"}}, token).status, 204u);
  EXPECT_EQ(s().call(v::put, "/v1/me/devices/nobody/name", {{"name", "x"}}, token).code(), "not_found");
  // Four base64 characters without padding make three bytes.
  EXPECT_EQ(s().call(v::put, "/v1/me/devices/this", {{"name", "Desk"}, {"device_key", "AAAA"}}, token).code(),
            "bad_request")
      << "a device key is 32 bytes";

  const Answer list = s().call(v::get, "/v1/me/devices", nullptr, token);
  ASSERT_EQ(list.status, 200u) << list.raw;
  ASSERT_EQ(list.body["devices"].size(), 2u);
  const json& desk = list.body["devices"][0];
  const json& laptop = list.body["devices"][1];
  EXPECT_EQ(desk["device_id"], "aaaa");
  EXPECT_EQ(desk["name"], "Desk");
  EXPECT_EQ(desk["this_device"], true);
  EXPECT_EQ(desk["device_key"], base64_of(key));
  EXPECT_EQ(desk["platform"], "linux");
  EXPECT_TRUE(desk["unattended"].is_null());
  EXPECT_EQ(laptop["device_id"], "a/b c");
  EXPECT_EQ(laptop["name"], "Laptop");
  EXPECT_EQ(laptop["this_device"], false);
  // The key is left out for a device that has not stored one, unlike unattended, which is present
  // as null.
  EXPECT_FALSE(laptop.contains("device_key"));

  // Refresh rotates; the old refresh token used again ends the session.
  const std::string old_refresh = wrong_first.body["refresh_token"];
  const Answer refreshed = s().call(v::post, "/v1/auth/refresh", {{"refresh_token", old_refresh}});
  ASSERT_EQ(refreshed.status, 200u) << refreshed.raw;
  // A client has to store the new refresh token from each answer, because the one it just sent is
  // spent.
  EXPECT_NE(refreshed.body["refresh_token"], old_refresh);
  EXPECT_EQ(refreshed.body["account_created"], false);
  const std::string new_token = refreshed.body["access_token"];
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, new_token).status, 200u);
  const Answer reused = s().call(v::post, "/v1/auth/refresh", {{"refresh_token", old_refresh}});
  EXPECT_EQ(reused.status, 401u);
  EXPECT_EQ(reused.code(), "refresh_reused");
  // This access token worked a moment ago. Reuse of the old refresh token ends the whole session,
  // including the tokens that came from the rotation.
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, new_token).code(), "refresh_reused");
  EXPECT_EQ(s().call(v::post, "/v1/auth/refresh", {{"refresh_token", refreshed.body["refresh_token"]}}).code(),
            "refresh_reused");
}

TEST_F(AccountServiceTest, RefusesTokensThatNoLongerHold) {
  // Both sign-ins reach one account because the address is matched in lower case; the later calls
  // from device a on device b depend on that.
  const Answer a = s().sign_in("email", "Me@Example.com", "me@example.com", "dev-a");
  const Answer b = s().sign_in("email", "me@example.com", "me@example.com", "dev-b");
  ASSERT_EQ(a.status, 200u) << a.raw;
  ASSERT_EQ(b.status, 200u) << b.raw;
  const std::string token_a = a.body["access_token"];
  const std::string token_b = b.body["access_token"];

  // Another key's signature, a changed body, garbage and no token at all.
  std::string tampered = token_a;
  // One changed bit after the first dot leaves the token's shape intact, so the refusal has to
  // come from the signature check.
  tampered[tampered.find('.') + 5] ^= 1;
  const struct {
    const char* what;
    std::string token;
  } invalid[] = {{"none", ""}, {"garbage", "abc"}, {"tampered", tampered}};
  for (const auto& c : invalid) {
    const Answer answer = s().call(v::get, "/v1/me/devices", nullptr, c.token);
    EXPECT_EQ(answer.status, 401u) << c.what;
    EXPECT_EQ(answer.code(), "invalid_token") << c.what;
  }

  // Device b signed out from a; then a signs in again on the same device.
  EXPECT_EQ(s().call(v::delete_, "/v1/me/devices/dev-b", nullptr, token_a).status, 204u);
  // A device that was removed hears signed_out, for its access token and its refresh token alike.
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, token_b).code(), "signed_out");
  EXPECT_EQ(s().call(v::post, "/v1/auth/refresh", {{"refresh_token", b.body["refresh_token"]}}).code(), "signed_out");
  ASSERT_EQ(s().sign_in("email", "me@example.com", "me@example.com", "dev-a").status, 200u);
  // A second sign-in on the same device replaces its session, and the older token gets a code of
  // its own, which lets the app tell this apart from being signed out.
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, token_a).code(), "signed_in_elsewhere");

  // An access token past its lifetime; its refresh token still works.
  const Answer c = s().sign_in("phone", "+856 20 1234 5678", "+8562012345678", "dev-c");
  ASSERT_EQ(c.status, 200u) << c.raw;
  // One second past the lifetime is enough to expire the access token, while the refresh token
  // made at the same sign-in still holds.
  s().clock->advance(kAccessTokenLifetime + std::chrono::seconds(1));
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, c.body["access_token"]).code(), "expired");
  EXPECT_EQ(s().call(v::post, "/v1/auth/refresh", {{"refresh_token", c.body["refresh_token"]}}).status, 200u);
}

TEST_F(AccountServiceTest, ADeviceIdGivesNoHoldOnAnotherAccount) {
  // B's sign-in names the device id of A's installation, which A's other
  // devices can see.
  const std::string id = "0123456789abcdef";
  const Answer a = s().sign_in("email", "a@example.com", "a@example.com", id);
  const Answer b = s().sign_in("email", "b@example.com", "b@example.com", id);
  ASSERT_EQ(a.status, 200u) << a.raw;
  ASSERT_EQ(b.status, 200u) << b.raw;
  const std::string token_a = a.body["access_token"];
  const std::string token_b = b.body["access_token"];
  // A refused call has no devices, which reads as null with size 0, so the size checks fail
  // without an exception.
  const auto devices_of = [&](const std::string& token) {
    return s().call(v::get, "/v1/me/devices", nullptr, token).body["devices"];
  };
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, token_a).status, 200u) << "A's session goes on";
  ASSERT_EQ(devices_of(token_a).size(), 1u) << "A keeps its device";
  EXPECT_EQ(devices_of(token_a)[0]["device_id"], id);

  // B signing out that id ends only its own session and row.
  EXPECT_EQ(s().call(v::delete_, "/v1/me/devices/" + id, nullptr, token_b).status, 204u);
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, token_b).code(), "signed_out");
  // Rows belong to an account and a device id together, so deleting B's row under the shared id
  // leaves A's in place.
  EXPECT_EQ(devices_of(token_a).size(), 1u);
  const Answer refreshed = s().call(v::post, "/v1/auth/refresh", {{"refresh_token", a.body["refresh_token"]}});
  EXPECT_EQ(refreshed.status, 200u) << refreshed.raw;
}

TEST_F(AccountServiceTest, LimitsOneTimeCodes) {
  const struct {
    const char* channel;
    const char* destination;
  } bad[] = {{"phone", "12345"}, {"phone", "0812a45678"}, {"email", "nobody"}, {"email", "a@b"}};
  for (const auto& c : bad) {
    EXPECT_EQ(s().call(v::post, "/v1/auth/otp/request", {{"channel", c.channel}, {"destination", c.destination}}).code(),
              "bad_destination")
        << c.destination;
  }
  const json ask = {{"channel", "email"}, {"destination", "x@example.com"}};
  const Answer otp = s().call(v::post, "/v1/auth/otp/request", ask);
  ASSERT_EQ(otp.status, 200u);
  // The clock has not moved since the first request, so this one falls inside the resend wait for
  // the address.
  EXPECT_EQ(s().call(v::post, "/v1/auth/otp/request", ask).code(), "too_many_codes") << "before the resend wait";

  const std::string right = s().code_for("x@example.com");
  // Picks a code that is sure to differ from the right one.
  const std::string wrong = right == "000000" ? "111111" : "000000";
  const json guess = {{"otp_id", otp.body["otp_id"]}, {"code", wrong}, {"device", device("d")}};
  // Starting at 1 sends one guess fewer than kOtpTries. The guess after the loop uses up the last
  // try and is the first to hear too_many_tries.
  for (int i = 1; i < kOtpTries; ++i) EXPECT_EQ(s().call(v::post, "/v1/auth/otp/verify", guess).code(), "wrong_code");
  EXPECT_EQ(s().call(v::post, "/v1/auth/otp/verify", guess).code(), "too_many_tries");
  EXPECT_EQ(s().call(v::post, "/v1/auth/otp/verify",
                     {{"otp_id", otp.body["otp_id"]}, {"code", right}, {"device", device("d")}})
                .code(),
            "too_many_tries")
      << "the right code no longer helps";
}

TEST_F(AccountServiceTest, LimitsCodesOfAllDestinationsAndKeepsTheLogSmall) {
  // Calls handle() directly, without a connection, so hundreds of requests stay quick. Each n
  // gives a new address, which keeps the wait per destination out of the picture.
  const auto ask = [&](AccountService& service, int n) {
    HttpRequest request(http::verb::post, "/v1/auth/otp/request", 11);
    request.body() = json{{"channel", "email"}, {"destination", "u" + std::to_string(n) + "@example.com"}}.dump();
    return service.handle(request);
  };
  // A flood of one new address after another runs into the overall limit.
  const std::vector<unsigned> statuses = s().on_service_thread([&](AccountService& service) {
    std::vector<unsigned> out;
    // The loop runs to kCodesBurst inclusive, one request more than the burst allows, so exactly
    // the last one is refused.
    for (int n = 0; n <= kCodesBurst; ++n) out.push_back(ask(service, n).result_int());
    return out;
  });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), kCodesBurst);
  EXPECT_EQ(statuses.back(), 429u);
  // One refill period gives back enough for the single request that follows.
  s().clock->advance(kCodeRefill);
  EXPECT_EQ(s().call(v::post, "/v1/auth/otp/request", {{"channel", "email"}, {"destination", "late@example.com"}}).status,
            200u)
      << "the limit refills";

  // Codes at the rate the limit lets through: the store's write-ahead log
  // stays small.
  constexpr int kCodes = 400;
  s().on_service_thread([&](AccountService& service) {
    // Moving the clock by one refill before each request keeps the overall limit from refusing
    // any. Numbers from 1000 up do not repeat the addresses used in the flood.
    for (int n = 0; n < kCodes; ++n) {
      s().clock->advance(kCodeRefill);
      EXPECT_EQ(ask(service, 1000 + n).result_int(), 200u) << n;
    }
    return 0;
  });
  const auto wal = s().dir() / (std::string(kAccountDatabaseFile) + "-wal");
  // Read while the service is still running, so the log is seen as it is in use. The bound leaves
  // about 2600 bytes for each of the 400 codes, so a log that grew with each code by a page or
  // more would pass it.
  EXPECT_LT(std::filesystem::file_size(wal), 1024u * 1024u);
}

TEST_F(AccountServiceTest, AuthenticatorTicketsAndHistory) {
  const Answer a = s().sign_in("email", "o@example.com", "o@example.com", "asker");
  const Answer b = s().sign_in("email", "o@example.com", "o@example.com", "target");
  const std::string token_a = a.body["access_token"];
  const std::string token_b = b.body["access_token"];
  const std::string account = s().call(v::get, "/v1/me", nullptr, token_a).body["account_id"];

  EXPECT_EQ(s().call(v::get, "/v1/me/unattended-totp", nullptr, token_a).body, json({{"enrolled", false}}));
  const Answer ticket_early = s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", "123456"}}, token_a);
  // The target has not yet allowed unattended entry, and that is reported before the code is
  // looked at: no authenticator is enrolled at this point.
  EXPECT_EQ(ticket_early.code(), "unattended_off");

  const Answer start = s().call(v::post, "/v1/me/unattended-totp", json::object(), token_a);
  ASSERT_EQ(start.status, 200u) << start.raw;
  EXPECT_TRUE(start.body["url"].get<std::string>().starts_with("otpauth://totp/"));
  const Bytes secret = base32_decode(start.body["secret"]);
  // 20 bytes are 160 bits, which makes exactly 32 base32 characters with no padding for the
  // decoder to deal with.
  ASSERT_EQ(secret.size(), 20u);
  // Uses the service's clock, not the real time, so the codes follow each advance() in the test.
  const auto code_now = [&] {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s().clock->wall_now().time_since_epoch());
    return account::totp_code(secret, account::totp_step(seconds.count()));
  };
  const std::string wrong = code_now() == "000000" ? "111111" : "000000";
  EXPECT_EQ(s().call(v::post, "/v1/me/unattended-totp/confirm", {{"code", wrong}}, token_a).code(), "totp_wrong");
  EXPECT_EQ(s().call(v::post, "/v1/me/unattended-totp/confirm", {{"code", code_now()}}, token_a).status, 204u);
  // Enrolment belongs to the account: device b sees what device a confirmed, and cannot start a
  // second one.
  EXPECT_EQ(s().call(v::get, "/v1/me/unattended-totp", nullptr, token_b).body, json({{"enrolled", true}}));
  EXPECT_EQ(s().call(v::post, "/v1/me/unattended-totp", json::object(), token_b).code(), "totp_enrolled");

  // Sent with b's token, since "this" is the device that opens itself to entry.
  ASSERT_EQ(s().call(v::put, "/v1/me/devices/this/unattended", {{"kind", "password"}}, token_b).status, 204u);
  // As many repeats as there are tries: had they been counted as guesses, the ticket request after
  // the loop would find the authenticator locked.
  for (int i = 0; i < kTotpTries; ++i) {
    EXPECT_EQ(s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", code_now()}}, token_a).code(),
              "totp_wrong")
        << "the code that confirmed the app is not taken twice, nor counted as a guess";
  }
  // The next step gives a code that has not been used yet.
  s().clock->advance(std::chrono::seconds(account::kTotpStepSeconds));
  const Answer issued = s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", code_now()}}, token_a);
  ASSERT_EQ(issued.status, 200u) << issued.raw;

  // The ticket and the target's own token, checked as the target's core does.
  const auto verifier = access_token::Verifier::from_text(s().verification_key());
  ASSERT_TRUE(verifier.has_value());
  const auto now = access_token::verification_now(s().clock->wall_now());
  const auto ticket = verifier->verify_ticket(issued.body["ticket"].get<std::string>(), now);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(ticket->sub, account);
  EXPECT_EQ(ticket->did, "asker");
  // The ticket names both ends: did is the device that asked and tgt the one it may enter, so a
  // ticket for one target can be told from one for another.
  EXPECT_EQ(ticket->tgt, "target");
  const auto own = verifier->verify(token_b, now);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->sub, account);
  EXPECT_EQ(own->did, "target");
  std::ifstream key_file(s().dir() / "entry-key.pub");
  std::string key_text;
  // Reading with >> stops at white space, so a line end in the file does not upset the comparison.
  key_file >> key_text;
  EXPECT_EQ(key_text, s().verification_key()) << "the file the app reads";

  // The entry, as the history lists it, reported by the device entered only.
  const std::string entry = ticket->jti;
  // Fetches the history anew on each call, because the outcome of an entry changes as the test
  // goes on.
  const auto entries = [&] { return s().call(v::get, "/v1/me/unattended-entries", nullptr, token_a).body["entries"]; };
  ASSERT_FALSE(entries().empty());
  // The ticket's id doubles as the id of its history entry, which is how the device entered knows
  // what to report on.
  EXPECT_EQ(entries()[0]["id"], entry);
  EXPECT_EQ(entries()[0]["outcome"], "asked");
  EXPECT_EQ(entries()[0]["to_device_id"], "target");
  EXPECT_EQ(s().call(v::put, "/v1/me/unattended-entries/" + entry, {{"report", "entered"}}, token_a).code(),
            "not_target");
  EXPECT_EQ(s().call(v::put, "/v1/me/unattended-entries/" + entry, {{"report", "entered"}}, token_b).status, 204u);
  EXPECT_EQ(entries()[0]["outcome"], "entered");
  // Entered but not ended: the entry is still open, which decides below what deletion leaves
  // behind.
  EXPECT_TRUE(entries()[0]["ended_at"].is_null());

  // Wrong codes lock the authenticator; the last one says so.
  for (int i = 1; i < kTotpTries; ++i) {
    EXPECT_EQ(s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", wrong}}, token_a).code(),
              "totp_wrong");
  }
  EXPECT_EQ(s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", wrong}}, token_a).code(),
            "totp_locked");
  s().clock->advance(std::chrono::seconds(account::kTotpStepSeconds));
  // During the lock even a fresh and right code is refused.
  EXPECT_EQ(s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", code_now()}}, token_a).code(),
            "totp_locked");
  // The newest entry comes first, so index 0 is now the refused attempt and no longer the ticket's
  // entry.
  EXPECT_EQ(entries()[0]["outcome"], "totp_locked");

  // Deleting history: the open entry and recent ones stay.
  const std::size_t before = entries().size();
  // Goes past the lock, so that a code is taken again, and past the age below which entries are
  // kept, so that none counts as recent.
  s().clock->advance(kTotpLockout + kEntriesKeptOnDelete);
  const Answer fresh = s().call(v::post, "/v1/auth/refresh", {{"refresh_token", a.body["refresh_token"]}});
  ASSERT_EQ(fresh.status, 200u) << fresh.raw;
  // The clock has moved a long way, so the rest of the test uses an access token issued at the new
  // time.
  const std::string token = fresh.body["access_token"];
  const Answer deleted = s().call(v::post, "/v1/me/unattended-entries/delete", {{"code", code_now()}}, token);
  ASSERT_EQ(deleted.status, 200u) << deleted.raw;
  // Everything goes except the entry that was entered and has not ended.
  EXPECT_EQ(deleted.body["deleted"], before - 1);
  const json left = s().call(v::get, "/v1/me/unattended-entries", nullptr, token).body["entries"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], entry);
}

TEST_F(AccountServiceTest, StaffBadgeOnlyForStaff) {
  const Answer a = s().sign_in("email", "staff@example.com", "staff@example.com", "desk");
  const std::string token = a.body["access_token"];
  EXPECT_EQ(s().call(v::post, "/v1/me/staff-badge", {{"join_id", "j-1"}}, token).code(), "not_staff");
  const std::string account = s().call(v::get, "/v1/me", nullptr, token).body["account_id"];
  // The staff mark is set on the service object itself, so the call has to run on the service's
  // own thread. The access token stays the same, so the service must look the mark up when it is
  // asked for a badge.
  ASSERT_TRUE(s().on_service_thread([&](AccountService& service) { return service.set_staff(account, true); }));
  ASSERT_EQ(s().call(v::patch, "/v1/me", {{"display_name", "Somchai"}}, token).status, 204u);
  const Answer badge = s().call(v::post, "/v1/me/staff-badge", {{"join_id", "j-1"}}, token);
  ASSERT_EQ(badge.status, 200u) << badge.raw;
  const auto verifier = access_token::Verifier::from_text(s().verification_key());
  const auto body = verifier->verify_staff_badge(badge.body["badge"].get<std::string>(),
                                                 access_token::verification_now(s().clock->wall_now()));
  ASSERT_TRUE(body.has_value());
  // The name in the badge is the display name set above, and join ties the badge to the join_id it
  // was asked for.
  EXPECT_EQ(body->name, "Somchai");
  EXPECT_EQ(body->join, "j-1");
}

TEST_F(AccountServiceTest, SignsInThroughTheBrowserPage) {
  // A verifier and its S256 challenge, worked out elsewhere.
  const std::string verifier = "dBjftJeZ4CKP1OQjCqSmUqH0ZvDZZS9KzfTqfBZDQJ6HfRnI";
  // The start request carries this hash alone, and the verifier follows at the finish. Someone who
  // sees the code in the callback address cannot use it without the verifier.
  const std::string challenge = "SgusSZPFKRux_4Bx1gLb9Mm6gSAS9hHtCITDakU6hgc";
  const auto start = [&] {
    const Answer started = s().call(v::post, "/v1/auth/web/start",
                                    {{"provider", "line"}, {"code_challenge", challenge}, {"return_to", "app"}});
    EXPECT_EQ(started.status, 200u) << started.raw;
    return started;
  };
  const auto page_port = [](const Answer& started) {
    // Plain http on this computer, which the browser opens without a warning.
    const std::string url = started.body["authorize_url"];
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    // stoi stops at the first character that is not a digit, so the path after the port does no
    // harm. The last colon in the address has to be the one before the port.
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  };
  const auto post_form = [&](const Answer& started, const std::string& form) {
    return send_plain(page_port(started), v::post, "/v1/auth/web/page",
                      "attempt=" + started.body["attempt_id"].get<std::string>() + "&" + form);
  };
  // The code the services wrote to their log for this attempt.
  const auto logged_code = [&](const Answer& started) {
    // The log code for a browser sign-in is filed under "sign-in " and the attempt id, in the
    // place where a phone number or address stands for the other channels.
    return s().code_for("sign-in " + started.body["attempt_id"].get<std::string>());
  };
  // Walks through the page as a browser would: loads it, checks it, then posts the form with the
  // logged code. It uses up the attempt, so each call needs a fresh start().
  const auto choose = [&](const Answer& started, const std::string& form) {
    const std::string url = started.body["authorize_url"];
    const auto port = page_port(started);
    const Answer page = send_plain(port, v::get, url.substr(url.find("/v1/")));
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.raw.find("<form"), std::string::npos);
    EXPECT_NE(page.raw.find("stands in for a real LINE sign-in"), std::string::npos) << page.raw;
    EXPECT_EQ(send_plain(port, v::get, "/v1/me").status, 404u) << "nothing but the page there";
    return post_form(started, form + "&code=" + logged_code(started));
  };
  // Returns the raw text up to the next &, or to the end, without undoing escapes, and an empty
  // string when the name is absent. In "a?error=no&b=1" the name is at 2 and the & at 10, so 10 -
  // 2 - 5 - 1 = 2 characters are taken.
  const auto query_value = [](const std::string& location, const std::string& name) {
    const auto at = location.find(name + "=");
    if (at == std::string::npos) return std::string();
    const auto end = location.find('&', at);
    return location.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
  };

  const Answer cancelled = choose(start(), "choice=cancel");
  // 303 makes the browser follow with a GET, which hands control back to the app through its own
  // address scheme.
  EXPECT_EQ(cancelled.status, 303u);
  EXPECT_TRUE(cancelled.location.starts_with("nivor://auth/callback?")) << cancelled.location;
  EXPECT_EQ(query_value(cancelled.location, "error"), "cancelled");

  // The typed name alone is no way in: the page wants the logged code, and
  // after five wrong ones the attempt is over.
  {
    const Answer started = start();
    const std::string right = logged_code(started);
    ASSERT_EQ(right.size(), 6u);
    const std::string wrong = right == "000000" ? "111111" : "000000";
    // An empty code counts as a try like a wrong one. These four keep the form open with a 400,
    // and the fifth, after the loop, removes the attempt.
    for (const std::string& typed : {std::string(), wrong, wrong, wrong}) {
      const Answer again = post_form(started, "choice=continue&label=Nok+S.&code=" + typed);
      EXPECT_EQ(again.status, 400u) << typed;
      EXPECT_TRUE(again.location.empty());
      EXPECT_NE(again.raw.find("That code is not right"), std::string::npos);
    }
    EXPECT_EQ(post_form(started, "choice=continue&label=Nok+S.&code=" + wrong).status, 404u) << "the fifth ends it";
    // Even the right code gets 404 now, because the attempt it belonged to no longer exists.
    EXPECT_EQ(post_form(started, "choice=continue&label=Nok+S.&code=" + right).status, 404u);
  }

  // The refused round goes first, and each round starts its own attempt, so the failed finish
  // cannot affect the good one.
  for (const bool right : {false, true}) {
    const Answer started = start();
    const Answer back = choose(started, "choice=continue&label=Nok+S.");
    ASSERT_EQ(back.status, 303u) << back.raw;
    EXPECT_EQ(query_value(back.location, "attempt"), started.body["attempt_id"]);
    // The state handed back lets the app match the callback to the attempt it began.
    EXPECT_EQ(query_value(back.location, "state"), started.body["attempt_id"]);
    const json finish = {{"attempt_id", started.body["attempt_id"]},
                         {"code", query_value(back.location, "code")},
                         {"code_verifier", right ? verifier : verifier + "x"},
                         {"device", device("web")}};
    const Answer done = s().call(v::post, "/v1/auth/web/finish", finish);
    if (!right) {
      EXPECT_EQ(done.code(), "wrong_code") << "a verifier that does not fit the challenge";
      continue;
    }
    ASSERT_EQ(done.status, 200u) << done.raw << " " << back.location;
    const Answer me = s().call(v::get, "/v1/me", nullptr, done.body["access_token"]);
    // The plus sign in the posted form stands for a space, so the label is stored with one.
    EXPECT_EQ(me.body["identities"], json::parse(R"([{"method":"line","label":"Nok S."}])"));
    EXPECT_EQ(s().call(v::post, "/v1/auth/web/finish", finish).code(), "wrong_code") << "a code is used once";
  }
}

TEST_F(AccountServiceTest, RefusesMalformedRequests) {
  const Answer a = s().sign_in("email", "m@example.com", "m@example.com", "desk");
  // A valid token goes with each case, so the refusals come from the request itself and not from
  // the sign-in check.
  const std::string token = a.body["access_token"];
  const struct {
    http::verb method;
    const char* target;
    std::string body;
    unsigned status;
    const char* code;
  } cases[] = {
      {v::post, "/v1/auth/otp/request", "[]", 400, "bad_request"},
      {v::post, "/v1/auth/otp/request", "{\"channel\":", 400, "bad_request"},
      {v::post, "/v1/auth/otp/request", R"({"channel":5,"destination":"a@b.c"})", 400, "bad_request"},
      {v::post, "/v1/auth/otp/request", R"({"channel":"fax","destination":"a@b.c"})", 400, "bad_request"},
      {v::post, "/v1/auth/otp/request", "{\"channel\":\"email\",\"destination\":\"a\xff@b.c\"}", 400, "bad_request"},
      {v::post, "/v1/auth/web/start", R"({"provider":"apple","code_challenge":"x","return_to":"app"})", 400,
       "method_not_configured"},
      {v::post, "/v1/auth/refresh", "{}", 400, "bad_request"},
      {v::patch, "/v1/me", R"({"show_photo":"no"})", 400, "bad_request"},
      {v::put, "/v1/me/devices/this", R"({"name":1,"device_key":"AAAA"})", 400, "bad_request"},
      {v::put, "/v1/me/devices/this/unattended", R"({"kind":"pin"})", 400, "bad_request"},
      {v::put, "/v1/me/photo", R"({"photo":"not base64"})", 400, "bad_request"},
      {v::put, "/v1/me/unattended-entries/e-1", R"({"report":"entered"})", 404, "not_found"},
      {v::post, "/v1/me/unattended-entries/delete", R"({"code":"123456","ids":"e-1"})", 400, "bad_request"},
      {v::get, "/v1/me/nothing", "", 404, "not_found"},
      {v::get, "/v2/me", "", 404, "not_found"},
      {v::get, "/v1/me/devices/%zz/name", "", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    // Uses send() and not call(), as the bodies include broken JSON and a byte that is not UTF-8,
    // which must go out untouched.
    const Answer answer = send(s().port(), c.method, c.target, c.body, token);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer.code(), c.code) << c.target << " " << c.body;
  }
  EXPECT_EQ(s().call(v::patch, "/v1/me", json::object(), token).status, 204u) << "an empty change is no change";
  // Neither the refused patch nor the empty one has set a name.
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, token).body["display_name"], "");
}

TEST_F(AccountServiceTest, RefusesAnOversizedBody) {
  // The filler alone reaches the limit, and the 20 characters of JSON around it take the body
  // over.
  const std::string big = "{\"refresh_token\":\"" + std::string(kMaxRequestBody, 'a') + "\"}";
  const Answer answer = send(s().port(), v::post, "/v1/auth/refresh", big);
  EXPECT_EQ(answer.status, 413u);
  EXPECT_EQ(answer.code(), "too_large");
  EXPECT_EQ(s().call(v::post, "/v1/auth/refresh", json::parse(R"({"refresh_token":"x.y"})")).code(), "invalid_token")
      << "the service still answers";
}

TEST_F(AccountServiceTest, KeepsAccountsAcrossARestart) {
  const Answer signed_in = s().sign_in("email", "keep@example.com", "keep@example.com", "desk");
  const std::string token = signed_in.body["access_token"];
  ASSERT_EQ(s().call(v::patch, "/v1/me", {{"display_name", "Kept"}, {"show_photo", false}}, token).status, 204u);
  ASSERT_EQ(s().call(v::put, "/v1/me/photo", {{"photo", base64_of({0xFF, 0xD8, 0xFF})}}, token).status, 204u);
  // Read before the restart, to compare with the key that the service loads afterwards.
  const std::string key = s().verification_key();

  s().stop();
  s().start();

  // The signing key has to survive a restart; with a new one, tokens issued before it would no
  // longer verify.
  EXPECT_EQ(s().verification_key(), key);
  // The access token from before the restart still works, so the session came back from disk along
  // with the profile.
  const Answer me = s().call(v::get, "/v1/me", nullptr, token);
  ASSERT_EQ(me.status, 200u) << me.raw;
  EXPECT_EQ(me.body["display_name"], "Kept");
  EXPECT_EQ(me.body["show_photo"], false);
  EXPECT_EQ(me.body["has_photo"], true);
  EXPECT_EQ(s().call(v::get, "/v1/me/photo", nullptr, token).body["photo"], base64_of({0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(s().call(v::post, "/v1/auth/refresh", {{"refresh_token", signed_in.body["refresh_token"]}}).status, 200u);
  ASSERT_EQ(s().call(v::delete_, "/v1/me/photo", nullptr, token).status, 204u);
  EXPECT_EQ(s().call(v::get, "/v1/me/photo", nullptr, token).code(), "no_photo");
}

// What a watch of own devices first hears with this access token.
asio::awaitable<std::vector<std::string>> online_with(std::string url, std::string token) {
  // Each way this can fail returns a list with one phrase in it, so a failed comparison shows how
  // far the connection got.
  transport::AppIdentity identity;
  identity.app_version = "1.0";
  identity.platform = "linux";
  identity.access_token = std::move(token);
  transport::SignalOptions options;
  options.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
  auto connect = transport::Signal::connect(std::move(url), std::move(identity), std::move(options));
  auto signal = co_await std::move(connect);
  if (!signal) co_return std::vector<std::string>{"no connection"};
  protocol_rendezvous::WatchOwnDevices watch;
  watch.can_be_asked = true;
  if (!signal->send(watch)) co_return std::vector<std::string>{"not sent"};
  auto recv = signal->recv();
  auto body = co_await std::move(recv);
  // A bad token shows up here: the connection opens and the watch is sent, and the refusal comes
  // where the first message should be.
  if (!body) co_return std::vector<std::string>{"refused"};
  auto* online = std::get_if<protocol_rendezvous::OwnDevicesOnline>(&*body);
  if (!online) co_return std::vector<std::string>{"another answer"};
  co_return online->device_ids;
}

TEST_F(AccountServiceTest, TheRendezvousKnowsOwnDevicesByTheirTokens) {
  const Answer a = s().sign_in("email", "w@example.com", "w@example.com", "desk");
  ASSERT_EQ(a.status, 200u) << a.raw;
  const auto watch = [&](const std::string& token) {
    asio::io_context io;
    std::optional<std::vector<std::string>> ids;
    // An exception from the coroutine is thrown again here and leaves through run_for(), which
    // fails the test instead of losing it.
    asio::co_spawn(io, online_with(s().rendezvous_url(), token), [&](std::exception_ptr e, std::vector<std::string> v) {
      if (e) std::rethrow_exception(e);
      ids = std::move(v);
    });
    // Returns as soon as the work is done; the 30 seconds matter only when no answer comes, and
    // ids is then still empty.
    io.run_for(std::chrono::seconds(30));
    return ids.value_or(std::vector<std::string>{"no answer"});
  };
  EXPECT_EQ(watch(a.body["access_token"]), std::vector<std::string>{"desk"});
  EXPECT_EQ(watch("not-a-token"), std::vector<std::string>{"refused"});
}

// A device's watch of its own devices on a thread of its own: everything it
// hears, in order.
class Watch {
 public:
  Watch(std::string url, std::string token) {
    // The coroutine is queued before the thread that runs io_ starts, so the thread has work from
    // the outset.
    asio::co_spawn(io_, listen(std::move(url), std::move(token), heard_), asio::detached);
    thread_.emplace(io_);
  }
  // The thread goes first, while io_ and the shared record that it uses still exist.
  ~Watch() { thread_.reset(); }

  // Waits until a body satisfies `match`.
  template <class B, class F>
  std::optional<B> wait_for(F match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock covers the search and is released before the sleep, so listen() can add
        // messages between rounds.
        std::lock_guard lock(heard_->mutex);
        // The search begins at the first message each time, so one that arrived before the call is
        // found too. The result is a copy, as the vector may move its elements once the lock is
        // released.
        for (const auto& body : heard_->bodies) {
          if (const auto* b = std::get_if<B>(&body); b && match(*b)) return *b;
        }
        // Checked after the search, so a message that came just before the connection ended is
        // still returned.
        if (heard_->ended) return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  // Shared by the test's thread and the coroutine. The mutex guards both fields, and shared
  // ownership keeps the record alive as long as either side uses it.
  struct Heard {
    std::mutex mutex;
    std::vector<protocol_rendezvous::envelope::Body> bodies;
    bool ended = false;
  };
  // Static and with parameters by value, so the coroutine frame owns what it needs and does not
  // reach into the Watch object.
  static asio::awaitable<void> listen(std::string url, std::string token, std::shared_ptr<Heard> heard) {
    transport::AppIdentity identity;
    identity.app_version = "1.0";
    identity.platform = "linux";
    identity.access_token = std::move(token);
    transport::SignalOptions options;
    options.extra_ca_pem = test_services::shared_ca().ca_cert_pem;
    auto connect = transport::Signal::connect(std::move(url), std::move(identity), std::move(options));
    auto signal = co_await std::move(connect);
    if (signal) {
      protocol_rendezvous::WatchOwnDevices watch;
      watch.can_be_asked = false;
      if (signal->send(watch)) {
        for (;;) {
          auto recv = signal->recv();
          auto body = co_await std::move(recv);
          if (!body) break;
          // Taken after the wait and released at the end of the round, so the lock is not held
          // while the coroutine is suspended.
          std::lock_guard lock(heard->mutex);
          heard->bodies.push_back(std::move(*body));
        }
      }
    }
    std::lock_guard lock(heard->mutex);
    // Reached after a failed connection, a failed send and a closed one, so wait_for() gives up at
    // once and does not sit out its deadline.
    heard->ended = true;
  }

  asio::io_context io_;
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
  std::optional<test_services::IoThread> thread_;
};

TEST_F(AccountServiceTest, EntryNoticesReachTheWatchingDevices) {
  const auto sign_in = [&](const std::string& id) {
    const Answer answer = s().sign_in("email", "n@example.com", "n@example.com", id);
    EXPECT_EQ(answer.status, 200u) << answer.raw;
    return answer.body.value("access_token", "");
  };
  const std::string asker = sign_in("asker");
  const std::string target = sign_in("target");
  const std::string watcher = sign_in("watcher");
  Watch watch(s().rendezvous_url(), watcher);
  // The first list shows that the watch is in place. Without this wait the report below could go
  // out before anybody was listening.
  ASSERT_TRUE(watch.wait_for<protocol_rendezvous::OwnDevicesOnline>([](const auto&) { return true; }));

  const Bytes secret = base32_decode(s().call(v::post, "/v1/me/unattended-totp", json::object(), asker).body["secret"]);
  const auto code_now = [&] {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s().clock->wall_now().time_since_epoch());
    return account::totp_code(secret, account::totp_step(seconds.count()));
  };
  ASSERT_EQ(s().call(v::post, "/v1/me/unattended-totp/confirm", {{"code", code_now()}}, asker).status, 204u);
  ASSERT_EQ(s().call(v::put, "/v1/me/devices/this/unattended", {{"kind", "password"}}, target).status, 204u);
  // The code that confirmed the app cannot be used again, so the ticket needs the one from the
  // next step.
  s().clock->advance(std::chrono::seconds(account::kTotpStepSeconds));
  const Answer issued = s().call(v::post, "/v1/me/devices/target/unattended-ticket", {{"totp", code_now()}}, asker);
  ASSERT_EQ(issued.status, 200u) << issued.raw;
  const std::string entry = s().call(v::get, "/v1/me/unattended-entries", nullptr, asker).body["entries"][0]["id"];

  using Notice = protocol_rendezvous::OwnDeviceNotice;
  using Kind = protocol_rendezvous::OwnDeviceNoticeKind;
  ASSERT_EQ(s().call(v::put, "/v1/me/unattended-entries/" + entry, {{"report", "entered"}}, target).status, 204u);
  // The watcher took no part in the entry; it hears of it because it belongs to the same account.
  const auto entered = watch.wait_for<Notice>([](const Notice& n) { return n.kind == Kind::Entered; });
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(entered->entry_id, entry);
  EXPECT_EQ(entered->from_device_id, "asker");
  EXPECT_EQ(entered->to_device_id, "target");

  // The watcher disowns the entry, not one of the two devices involved. That signs out the asker
  // and closes the target to further entry, as the checks below show.
  ASSERT_EQ(s().call(v::post, "/v1/me/unattended-entries/" + entry + "/not-me", json::object(), watcher).status, 204u);
  EXPECT_TRUE(watch.wait_for<Notice>([&](const Notice& n) { return n.kind == Kind::NotMe && n.entry_id == entry; }));
  EXPECT_EQ(s().call(v::get, "/v1/me", nullptr, asker).code(), "signed_out") << "the device that entered";
  const json devices = s().call(v::get, "/v1/me/devices", nullptr, watcher).body["devices"];
  // Three devices signed in and the asker is gone, which leaves target and watcher.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["device_id"], "target");
  EXPECT_TRUE(devices[0]["unattended"].is_null()) << "the device entered no longer lets devices in";
}

TEST(HttpsServer, EndsAStalledRequestOnItsTimeOut) {
  asio::io_context io;
  // The handler would answer a complete request with 204, so the lack of an answer below shows
  // that the request never reached it.
  HttpsServer server(io.get_executor(),
                     {.ca = &test_services::shared_ca(), .request_timeout = std::chrono::seconds(1)},
                     [](const HttpRequest&) { return HttpResponse(http::status::no_content, 11); });
  test_services::IoThread thread(io);

  asio::io_context client_io;
  ssl::context tls(ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(test_services::shared_ca().ca_cert_pem));
  ssl::stream<tcp::socket> stream(client_io, tls);
  stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
  stream.handshake(ssl::stream_base::client);
  // Promises 100 bytes and sends four, so the server is left waiting in the middle of the body.
  const std::string head = "POST /v1/auth/refresh HTTP/1.1\r\nhost: localhost\r\ncontent-length: 100\r\n\r\n{\"re";
  asio::write(stream, asio::buffer(head));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  // The overload with an error code is needed because failure is the expected result; the other
  // one would throw.
  http::read(stream, buffer, response, ec);
  EXPECT_TRUE(ec) << "the connection ends without an answer";
}

TEST(ClientGate, MakesRoomFromTheIdleAndRefusesWhenAllAreBusy) {
  std::vector<std::string> cuts;
  asio::io_context io;
  // Held by pointer so that the gate can be destroyed before its places at the end of the test.
  auto gate = std::make_unique<ClientGate>(io.get_executor(), ClientGate::Limits{.total = 4, .per_client = 3});
  const auto admit = [&](uid_t client, const std::string& name) {
    // The gate calls this function when it wants a connection closed. Here it merely notes the
    // name, so cuts shows who had to make way and in what order.
    return gate->admit(client, [&cuts, name] { cuts.push_back(name); });
  };
  auto a = admit(1, "a");
  auto b = admit(1, "b");
  auto c = admit(1, "c");
  // One client at its limit: its connection idle the longest makes room.
  auto d = admit(1, "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(cuts, std::vector<std::string>{"a"});
  a.reset();  // the cut one ending later frees nothing twice
  // b, c and d are left. The place of a was given up when it was cut, so releasing it again must
  // not lower the count to 2.
  EXPECT_EQ(gate->open(), 3u);
  // A busy place cannot be cut, so client 1 now has three places and none to give up.
  for (auto* slot : {&b, &c, &d}) (*slot)->busy(true);
  EXPECT_FALSE(admit(1, "e")) << "every place of that client busy";

  // Another client still gets in; at the total, the client with the most
  // idle connections gives one up, and none is cut while all are busy.
  auto x = admit(2, "x");
  ASSERT_TRUE(x);
  auto y = admit(3, "y");
  // b, c, d and x had filled all four places, and x was the one idle, so it was cut even though
  // another client asked.
  ASSERT_TRUE(y);
  EXPECT_EQ(cuts, (std::vector<std::string>{"a", "x"}));
  y->busy(true);
  // With y busy too, all four places are held by busy connections, and a newcomer is refused at no
  // cost to the others.
  EXPECT_FALSE(admit(4, "z"));
  d.reset();
  // The place returned by admit() is dropped at the end of this statement. Nobody had to be cut
  // for it, as the count of cuts below confirms.
  EXPECT_TRUE(admit(4, "z")) << "a place freed by a connection that ended";
  EXPECT_EQ(cuts.size(), 2u);

  // A place may outlive its gate.
  gate.reset();
  // Releasing a place after the gate has gone must not touch the gate; the places still held at
  // the end of the test depend on this as well.
  b.reset();
}

TEST(ClientGate, TellsTheUserOfALoopbackPeer) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the client then reads from the acceptor.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  // The connection was completed by the system's backlog, so connecting first and accepting
  // afterwards on one thread does not block.
  tcp::socket server = acceptor.accept();
  EXPECT_EQ(peer_user(server), ::getuid());
  EXPECT_EQ(peer_user(tcp::socket(io)), std::nullopt) << "not connected";
}

// A raw connection to the server that says nothing.
tcp::socket idle_connection(asio::io_context& io, std::uint16_t port) {
  // Returns once the system has completed the connection, which may be before the server has
  // accepted it.
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  return socket;
}

// Whether the server closed `socket` before `guard` ran out.
bool closed_by_server(tcp::socket& socket, timeval guard = {10, 0}) {
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  char byte;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  // An orderly end and a reset both count as closed. Data from the server, or some other error,
  // does not.
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

TEST(HttpsServer, IdleConnectionsNeitherShutOthersOutNorStay) {
  asio::io_context io;
  // The idle bound of 30 seconds is long on purpose: a connection closed early in this test was
  // cut to make room and did not time out.
  HttpsServer server(io.get_executor(), {.ca = &test_services::shared_ca(), .idle_timeout = std::chrono::seconds(30)},
                     [](const HttpRequest&) { return HttpResponse(http::status::no_content, 11); });
  // A null ca gives a server without TLS. Its idle bound is short, so the last check does not have
  // to wait long.
  HttpsServer quick(io.get_executor(), {.ca = nullptr, .idle_timeout = std::chrono::milliseconds(200)},
                    [](const HttpRequest&) { return HttpResponse(http::status::no_content, 11); });
  test_services::IoThread thread(io);

  // More idle connections than the server keeps: a client with a request is
  // still answered.
  asio::io_context client_io;
  std::vector<tcp::socket> idle;
  // At least 16 connections have to be dropped for the rest to fit, and the first one opened has
  // been idle the longest.
  for (std::size_t i = 0; i < kMaxConnections + 16; ++i) idle.push_back(idle_connection(client_io, server.port()));
  // A full handshake and request still succeed while silent connections hold the places.
  EXPECT_EQ(send(server.port(), v::get, "/anything").status, 204u);
  EXPECT_TRUE(closed_by_server(idle.front())) << "the longest idle made room";

  // One that never begins a request is closed after the idle bound, well
  // before the request's.
  tcp::socket silent = idle_connection(client_io, quick.port());
  EXPECT_TRUE(closed_by_server(silent));
}

TEST(HttpsServer, WaitsInsteadOfSpinningWhenOutOfDescriptors) {
  asio::io_context io;
  // No thread runs this server yet. The test drives io itself, so that it can count the handlers
  // that run while descriptors are short.
  HttpsServer server(io.get_executor(), {.ca = nullptr},
                     [](const HttpRequest&) { return HttpResponse(http::status::no_content, 11); });
  asio::io_context client_io;
  // Accepting, serving and a timer once first: the sanitizer's checks of
  // these types need descriptors of their own the first time.
  const std::string request = "GET / HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n";
  tcp::socket first = idle_connection(client_io, server.port());
  asio::write(first, asio::buffer(request));
  asio::steady_timer warm_up(io, std::chrono::milliseconds(50));
  warm_up.async_wait([](const boost::system::error_code&) {});
  // The server goes on waiting for connections, so this uses up its 300 ms, which is time enough
  // for the first request and the 50 ms timer.
  io.run_for(std::chrono::milliseconds(300));
  // Fetching the message text once now means that it does not have to be loaded for the first time
  // when descriptors have run out.
  EXPECT_FALSE(boost::system::error_code(EMFILE, boost::system::system_category()).message().empty());
  // Opened while descriptors are still to be had, since the client's end needs one too. io is not
  // running, so the server has yet to accept it.
  tcp::socket waiting = idle_connection(client_io, server.port());  // in the backlog

  // Every descriptor taken: accepting fails with EMFILE.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // Lowers the soft limit alone, to at most 256, so filling up is quick and the old value can be
  // set again later.
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  // Checked right after the loop, before another call can change errno, to be sure that open()
  // failed for lack of descriptors and nothing else.
  ASSERT_EQ(errno, EMFILE);
  // Returns the number of handlers that ran. The waiting connection keeps the acceptor ready, so
  // retrying without a pause would run up a huge count in half a second.
  const std::size_t handlers = io.run_for(std::chrono::milliseconds(500));
  // Descriptors are given back and the limit restored before the result is checked, as reporting a
  // failure may need to open files.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_LT(handlers, 50u) << "a few waits, not an accept loop running flat out";

  // With descriptors free again the waiting client is served.
  test_services::IoThread thread(io);
  asio::write(waiting, asio::buffer(request));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(waiting, buffer, response);
  EXPECT_EQ(response.result_int(), 204u);
}

TEST(WsServer, AnIdleConnectionMakesRoom) {
  asio::io_context io;
  // Both limits are 2 and all three sockets come from the same user, so the third one exceeds them
  // and an idle connection has to go.
  WsServer server(io.get_executor(), {.ca = nullptr, .path = {}, .port = 0, .limits = {.total = 2, .per_client = 2}},
                  [](transport::WsStreamPtr, std::string) -> asio::awaitable<void> { co_return; });
  test_services::IoThread thread(io);
  asio::io_context client_io;
  tcp::socket first = idle_connection(client_io, server.port());
  tcp::socket second = idle_connection(client_io, server.port());
  tcp::socket third = idle_connection(client_io, server.port());
  // Well before the upgrade's own bound of 10 s.
  EXPECT_TRUE(closed_by_server(first, {5, 0}));
}

// Heap bytes the whole process has in use.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  // Reads the sanitizer's count because its allocator replaces malloc, whose own statistics would
  // miss the allocations.
  return __sanitizer_get_current_allocated_bytes();
#else
  // Counts bytes handed out by malloc and not free memory it holds on to, so buffers already
  // released do not show.
  return ::mallinfo2().uordblks;
#endif
}

TEST(LoopbackServers, SilentConnectionsHoldLittleUntilTheySpeak) {
  asio::io_context io;
  HttpsServer https(io.get_executor(), {.ca = &test_services::shared_ca()},
                    [](const HttpRequest&) { return HttpResponse(http::status::no_content, 11); });
  WsServer wss(io.get_executor(), {.ca = &test_services::shared_ca()},
               [](transport::WsStreamPtr, std::string) -> asio::awaitable<void> { co_return; });
  test_services::IoThread thread(io);
  ssl::context tls(ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(test_services::shared_ca().ca_cert_pem));
  asio::io_context client_io;
  // A handshake ends only once the server has taken every earlier connection.
  const auto handshake = [&](tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::client);
    return stream;
  };
  // Enough connections to spread the fixed costs thin: the limit of 16 KiB each allows 768 KiB in
  // all.
  constexpr std::size_t kSilent = 48;
  for (const auto& [name, port] : {std::pair{"https", https.port()}, std::pair{"wss", wss.port()}}) {
    SCOPED_TRACE(name);
    // The stream is closed at once; it is there so that the one-time costs of a first handshake
    // fall before the first reading.
    handshake(idle_connection(client_io, port));  // the server's own first-use allocations
    const std::size_t before = heap_in_use();
    std::vector<tcp::socket> silent;
    for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(idle_connection(client_io, port));
    // Kept open during the second reading, so the cost of this one full TLS connection, at both
    // ends, is part of the sum divided among the 48 silent ones.
    auto last = handshake(idle_connection(client_io, port));
    const std::size_t after = heap_in_use();
    // The sizes are unsigned, so a heap that shrank is taken as 0; a plain subtraction would wrap
    // round to a huge number.
    EXPECT_LT((after > before ? after - before : 0) / kSilent, 16u * 1024) << "bytes per silent connection";
    // The request below is plain HTTP over TLS, which suits the first server only, so the round
    // for the WebSocket server ends here.
    if (port != https.port()) continue;
    // One that speaks late is served as any other.
    auto late = handshake(std::move(silent.back()));
    const std::string request = "GET / HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n";
    asio::write(late, asio::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(late, buffer, response);
    // The connection was opened before the measurement and had sent nothing until now, so what the
    // server put off for it is made up when it speaks.
    EXPECT_EQ(response.result_int(), 204u);
  }
}

}  // namespace
}  // namespace nivor::local_services
