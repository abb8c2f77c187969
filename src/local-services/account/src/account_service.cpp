/*
 * Serves the account API over HTTP and keeps its records in one SQLite database: sign-in by
 * one-time code or browser page, refreshable sessions, devices, authenticator checks, signed
 * tickets and badges, and a history of unattended entries. Requests enter one handler, which
 * routes by method and path, authenticates those about the caller's own account, and turns thrown
 * refusals into JSON errors. Both ways of signing in end in the same step, which writes the device
 * and session rows and returns a token pair. Access tokens are signed, yet their session row is
 * still read at each use, so ending a session works at once. The code limiter, the checkpoint
 * counter and the flood log time live in memory and start afresh with the process.
 */
#include "nivor/local_services/account_service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include "nivor/access_token/body.h"
#include "nivor/base/log.h"
#include "nivor/base/random.h"
#include "nivor/base/utf8.h"
#include "nivor/local_services/totp.h"
#include "signing.h"
#include "sqlite.h"
#include "wire.h"

namespace nivor::local_services {

namespace {

using json = nlohmann::json;
namespace http = boost::beast::http;
using namespace account;

// Longest text member kept (names, labels, answers, ids), in bytes.
constexpr std::size_t kMaxText = 256;
// Where the browser sign-in comes back to in the app.
constexpr std::string_view kAppCallback = "nivor://auth/callback";
// One-time codes and browser sign-in attempts this long past their expiry are dropped.
constexpr std::chrono::hours kStaleAfter{24};

// Run at each construction; IF NOT EXISTS leaves existing tables as they are, so a column added
// here does not reach a database made earlier. Times are milliseconds since the Unix epoch, but
// totp_last_step is a step number, with -1 for none used yet. A web attempt has a null code_hash
// until the browser page is answered, and used = 1 closes it for good. delete_me relies on the
// cascades, which SQLite applies only while foreign keys are enabled on the connection.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  show_photo INTEGER NOT NULL DEFAULT 1,
  photo BLOB,
  is_staff INTEGER NOT NULL DEFAULT 0,
  heard_from TEXT,
  created_at INTEGER NOT NULL,
  totp_secret BLOB,
  totp_confirmed INTEGER NOT NULL DEFAULT 0,
  totp_fails INTEGER NOT NULL DEFAULT 0,
  totp_locked_until INTEGER NOT NULL DEFAULT 0,
  totp_last_step INTEGER NOT NULL DEFAULT -1);
CREATE TABLE IF NOT EXISTS identities(
  method TEXT NOT NULL,
  label TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  PRIMARY KEY(method, label));
CREATE TABLE IF NOT EXISTS devices(
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  platform TEXT NOT NULL DEFAULT '',
  app_version TEXT NOT NULL DEFAULT '',
  time_zone TEXT NOT NULL DEFAULT '',
  device_key BLOB,
  unattended TEXT,
  last_active_at INTEGER NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY(account_id, device_id));
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  refresh_hash BLOB NOT NULL,
  previous_hash BLOB,
  refresh_expires_at INTEGER NOT NULL,
  ended TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_device ON sessions(device_id);
CREATE TABLE IF NOT EXISTS otps(
  id TEXT PRIMARY KEY,
  channel TEXT NOT NULL,
  destination TEXT NOT NULL,
  code_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  resend_after INTEGER NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS otps_destination ON otps(channel, destination, created_at);
CREATE TABLE IF NOT EXISTS web_attempts(
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  challenge TEXT NOT NULL,
  label TEXT,
  code_hash BLOB,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS web_page_codes(
  attempt_id TEXT PRIMARY KEY REFERENCES web_attempts(id) ON DELETE CASCADE,
  code_hash BLOB NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS entries(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  from_device_id TEXT NOT NULL,
  to_device_id TEXT NOT NULL,
  outcome TEXT NOT NULL,
  ended_at INTEGER,
  not_me_at INTEGER,
  ticket INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS entries_account ON entries(account_id, at);
)sql";

// A refusal: the status and the code the client acts on.
struct Refusal {
  http::status status;
  // May also be the stored end reason of a session, such as "signed_in_elsewhere", passed on to
  // the client unchanged.
  std::string code;
};

// Leaves by exception, so it works from any depth below handle, which catches it. Refusal does not
// derive from std::exception, so a catch of that type on the way does not stop it. Because this
// never returns, code after a check may use the checked optional or iterator without an else.
[[noreturn]] void refuse(http::status status, std::string code) { throw Refusal{status, std::move(code)}; }
[[noreturn]] void bad_request() { refuse(http::status::bad_request, "bad_request"); }

// Cuts off fractions of a millisecond. Coarser durations convert on the way in, so hours(24) gives
// 86,400,000.
std::int64_t ms_of(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Invalid UTF-8 is written as the replacement character. The strict handler would throw a JSON
// exception instead, which handle does not catch.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpResponse answer_json(const json& body, http::status status = http::status::ok) {
  // 11 is how Beast writes HTTP version 1.1.
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = dump(body);
  // Sets the content length from the body, so it has to come after the body is filled in.
  response.prepare_payload();
  return response;
}

HttpResponse answer_nothing() {
  HttpResponse response(http::status::no_content, 11);
  response.prepare_payload();
  return response;
}

// Covers both kinds of quote, so the result fits inside quoted attribute values as well as in
// text. Working byte by byte does not harm UTF-8, whose multi-byte characters contain no ASCII
// bytes. Escape a text once only: a second pass would turn the ampersands of the first into
// visible text.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The title is escaped here, but the content goes in as it stands, so callers escape whatever they
// put into it.
HttpResponse answer_html(http::status status, std::string_view title, std::string_view content) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  // The inline style block needs 'unsafe-inline'. The form posts to this server and is then
  // redirected to the app's nivor: address; browsers may apply form-action to that redirect too,
  // so both targets are listed.
  response.set("content-security-policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' nivor:");
  response.body() = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                    "</title><style>body{font-family:sans-serif;max-width:28em;margin:4em auto;padding:0 1em}"
                    "input,button{font-size:1em;padding:.4em;margin:.3em 0}</style></head><body>" +
                    std::string(content) + "</body></html>";
  response.prepare_payload();
  return response;
}

// The member as a text of at most `max` bytes; bad_request otherwise.
std::string text_member(const json& body, const char* key, std::size_t max = kMaxText) {
  const auto it = body.find(key);
  // A missing member, a null and a number are refused alike. An empty string passes; callers that
  // need content test for it themselves.
  if (it == body.end() || !it->is_string()) bad_request();
  std::string text = it->get<std::string>();
  // Counts bytes, not characters: 85 Thai letters take 255 bytes and pass the usual limit of 256,
  // 86 take 258 and do not.
  if (text.size() > max) bad_request();
  return text;
}

// Strips spaces, tabs and line ends only. For " ab " the first kept index is 1 and the last is 2,
// so 2 - 1 + 1 = 2 characters remain. A text of nothing but blanks gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Brings the ways of typing a number to one form, since the result is the key for both the
// identity and the per-destination limits. "012-345-6789" is collected as 0123456789, loses its 0
// and becomes "+66123456789". Any character other than digits, a leading plus and the usual
// separators refuses the whole input.
std::optional<std::string> normal_phone(std::string_view typed) {
  std::string digits;
  bool plus = false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '+' && digits.empty() && !plus) {
      plus = true;
    } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '.') {
      return std::nullopt;
    }
  }
  if (plus) {
    // International numbers have at most 15 digits, and no country code starts with 0.
    if (digits.size() < 8 || digits.size() > 15 || digits.front() == '0') return std::nullopt;
    return "+" + digits;
  }
  // A local Thai number: 0 and 8 or 9 more digits.
  if (digits.size() >= 9 && digits.size() <= 10 && digits.front() == '0') return "+66" + digits.substr(1);
  // Without a plus or a leading 0 the country cannot be told, so "66123456789" is refused rather
  // than guessed at.
  return std::nullopt;
}

// Checks the rough shape only, one @ with a dotted domain behind it, and returns the lower-case
// form, so that different spellings of an address reach the same identity and the same code
// limits.
std::optional<std::string> normal_email(std::string_view typed) {
  std::string address = trimmed(typed);
  if (address.size() > 254) return std::nullopt;
  const auto at = address.find('@');
  if (at == std::string::npos || at == 0 || at > 64 || address.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::string domain = address.substr(at + 1);
  const auto dot = domain.find('.');
  // An address ending in @ has an empty domain. It is caught by the missing dot, before back() is
  // called, which must not happen on an empty string.
  if (dot == std::string::npos || dot == 0 || domain.back() == '.') return std::nullopt;
  // Blanks and control characters inside the address are refused, which also keeps it on one line
  // in the log. The unsigned type matters: with a signed char, UTF-8 bytes would be negative and
  // count as control characters.
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  // std::tolower needs a value in the unsigned char range, hence the parameter type; a negative
  // char would be undefined behaviour.
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return address;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time does not depend on where the first difference is. Besides hashes, web_finish also
// compares challenge texts with it.
bool same_hash(ByteView a, ByteView b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

std::string six_digits() {
  // Rejection keeps every code equally likely.
  for (;;) {
    std::uint8_t raw[4];
    system_random().fill(raw);
    const std::uint32_t value = get_be32(raw);
    // 4,294,000,000 is the largest multiple of 1,000,000 that a 32-bit value can reach. The
    // 967,296 values from there up are drawn again, about one in 4,440; keeping them would favour
    // the low codes. The zeros pad on the left: a remainder of 42 becomes "000042".
    if (value < 4'294'000'000u) return std::string(6 - std::to_string(value % 1'000'000).size(), '0') +
                                       std::to_string(value % 1'000'000);
  }
}

// Whatever is not "line" gets the Google title, which holds because web_start lets only these two
// providers into the table. A third provider needs a case here too.
std::string provider_title(std::string_view provider) { return provider == "line" ? "LINE" : "Google"; }

// Codes made every so often since the last checkpoint that empties the log file.
constexpr int kCodesPerCheckpoint = 32;

// So many at once, and one more each `every`.
class TokenBucket {
 public:
  // The bucket starts full. last_ stays empty until the first take, so the time between
  // construction and first use plays no part.
  TokenBucket(int burst, Clock::duration every) : burst_(burst), every_(every), tokens_(burst) {}

  bool take(Clock::time_point now) {
    if (!last_) last_ = now;
    // If the time handed in is earlier than the last one, nothing is earned and last_ stays put.
    if (now > *last_) {
      // Dividing two durations gives the count of whole intervals, rounded down.
      const auto earned = (now - *last_) / every_;
      // Compared with the free room before the cast to int, so a very long idle time cannot
      // overflow the token count. A full bucket drops the surplus and starts its interval from
      // now.
      if (earned >= burst_ - tokens_) {
        tokens_ = burst_;
        last_ = now;
      } else {
        // last_ then moves on by the whole intervals only, so a started one is not lost. With one
        // token each 10 s and 25 s gone by, 2 tokens are added, last_ advances 20 s, and the
        // remaining 5 s count towards the next token.
        tokens_ += static_cast<int>(earned);
        *last_ += earned * every_;
      }
    }
    if (tokens_ == 0) return false;
    --tokens_;
    return true;
  }

 private:
  int burst_;
  Clock::duration every_;
  int tokens_;
  std::optional<Clock::time_point> last_;
};

// After authentication the account and device ids come from the session row, not from the claims
// inside the token.
struct Caller {
  std::string account_id;
  std::string device_id;
  std::string session_id;
};

// The request after routing: method, path segments, query, JSON body.
struct Call {
  // A reference, so a Call must not outlive the request that handle was given.
  const HttpRequest& request;
  http::verb method;
  std::vector<std::string> segments;  // after "/v1/", percent-decoded
  std::map<std::string, std::string> query;
  json body;  // an object, or null when the request had no body
};

}  // namespace

struct AccountService::Impl {
  // Members are initialised in the order of their declaration, not of this list. options comes
  // first because the others are built from it, and db comes before key because its initialiser
  // calls prepare_folder, so the folder exists when the key is loaded or made. executor is moved
  // only into page_server, the last to use it. Both handlers capture this, so the object has to
  // stay at one address, which the owner's unique_ptr provides.
  Impl(boost::asio::any_io_executor executor, Options opts)
      : options(std::move(opts)),
        clock(options.clock ? options.clock : system_clock_ptr()),
        db(prepare_folder(options.folder) / kAccountDatabaseFile),
        key(SigningKey::load_or_make(options.folder)),
        server(executor, {.ca = options.ca, .port = options.port},
               [this](const HttpRequest& request) { return handle(request, false); }),
        page_server(std::move(executor), {.ca = nullptr, .port = options.page_port},
                    [this](const HttpRequest& request) { return handle(request, true); }) {
    db.exec(kSchema);
  }

  // Returns its argument so that it can run inside the initialiser of db. An empty path or a
  // folder that cannot be made throws, and so stops the construction of the service.
  static const std::filesystem::path& prepare_folder(const std::filesystem::path& folder) {
    if (folder.empty()) throw std::runtime_error("the account service needs a data folder");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot make " + folder.string() + ": " + ec.message());
    // Limits the folder to its owner. An error goes into ec and is not looked at, so a file system
    // without such permissions does not stop the start.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    return folder;
  }

  Options options;
  std::shared_ptr<const Clock> clock;
  // One-time codes of every destination and sign-in page together.
  TokenBucket codes_allowed{kCodesBurst, kCodeRefill};
  // Counted up in deliver_code, for one-time codes and page codes alike.
  int codes_since_checkpoint = 0;
  // Starts at the clock's epoch, so that the first refusal can write its line at once.
  Clock::time_point next_flood_line{};
  // The database and the key are declared before the servers whose handlers use them, so they are
  // made earlier and destroyed later.
  Database db;
  SigningKey key;
  HttpsServer server;
  // The browser sign-in page, plain HTTP on loopback: the system browser does
  // not trust the local CA.
  HttpsServer page_server;

  // Stored times and token times use the wall clock, as they have to keep their meaning across
  // restarts and for other readers of the tokens. The token bucket and the flood line use
  // clock->now() instead.
  std::int64_t now_ms() const { return ms_of(clock->wall_now().time_since_epoch()); }

  // --- routing -------------------------------------------------------------

  HttpResponse handle(const HttpRequest& request, bool page) {
    // Expected failures arrive as Refusal and keep their status and code. A store failure becomes
    // a plain "internal", with the details in the log only. Other exceptions are passed on to
    // whoever called.
    try {
      return route(request, page);
    } catch (const Refusal& refusal) {
      return json_failure(11, refusal.status, refusal.code);
    } catch (const SqliteError& e) {
      log::warning(std::string("account: store failed: ") + e.what());
      return json_failure(11, http::status::internal_server_error, "internal");
    }
  }

  // page selects one of two separate sets of routes: the plain HTTP page server reaches the
  // sign-in form and nothing else, and the API does not serve the form. Paths are split at slashes
  // before they are decoded, so an encoded slash inside an id stays part of its segment.
  HttpResponse route(const HttpRequest& request, bool page) {
    const std::string_view target = request.target();
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (!path.starts_with("/v1/")) refuse(http::status::not_found, "not_found");
    Call call{request, request.method(), {}, {}, nullptr};
    std::string_view rest = path.substr(4);
    // Adds at least one segment, even an empty one. "/v1/me/" gives "me" and "", which matches no
    // route, so a trailing slash is not ignored.
    while (true) {
      const auto slash = rest.find('/');
      auto segment = percent_decode(rest.substr(0, slash), false);
      if (!segment) bad_request();
      call.segments.push_back(std::move(*segment));
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
    if (question != std::string_view::npos) {
      auto query = parse_query(target.substr(question + 1));
      if (!query) bad_request();
      call.query = std::move(*query);
    }
    const auto& s = call.segments;
    const auto is = [&](http::verb verb, std::initializer_list<std::string_view> want) {
      // This form of std::equal compares the lengths too, so a path that merely begins with the
      // wanted segments does not match.
      return call.method == verb && std::equal(s.begin(), s.end(), want.begin(), want.end());
    };
    // The browser page is a form, not JSON, and served on its own.
    if (page) {
      if (is(http::verb::get, {"auth", "web", "page"})) return web_page(call);
      if (is(http::verb::post, {"auth", "web", "page"})) return web_page_answer(call);
      refuse(http::status::not_found, "not_found");
    }
    // Runs before any API route is chosen, so a malformed body is refused even where the route
    // takes none.
    read_body(call);
    using v = http::verb;
    if (is(v::get, {"auth", "methods"})) return answer_json({{"methods", {"phone", "email", "line", "google"}}});
    if (is(v::post, {"auth", "otp", "request"})) return otp_request(call);
    if (is(v::post, {"auth", "otp", "verify"})) return otp_verify(call);
    if (is(v::post, {"auth", "web", "start"})) return web_start(call);
    if (is(v::post, {"auth", "web", "finish"})) return web_finish(call);
    if (is(v::post, {"auth", "refresh"})) return refresh(call);
    // Paths outside "me" and sign-out get not_found without a token being asked for. A path below
    // "me" that does not exist still needs a valid token before it is reported as not found. New
    // routes that need no token belong above this test.
    if (s.empty() || (s[0] != "me" && !(s.size() == 2 && s[0] == "auth" && s[1] == "sign-out"))) {
      refuse(http::status::not_found, "not_found");
    }
    const Caller caller = authenticate(request);
    if (is(v::post, {"auth", "sign-out"})) return sign_out(caller);
    if (is(v::get, {"me"})) return me(caller);
    if (is(v::patch, {"me"})) return update_me(caller, call.body);
    if (is(v::delete_, {"me"})) return delete_me(caller);
    if (is(v::get, {"me", "photo"})) return photo(caller);
    if (is(v::put, {"me", "photo"})) return set_photo(caller, call.body);
    if (is(v::delete_, {"me", "photo"})) return delete_photo(caller);
    if (is(v::put, {"me", "heard-from"})) return heard_from(caller, call.body);
    if (is(v::get, {"me", "devices"})) return list_devices(caller);
    if (is(v::put, {"me", "devices", "this"})) return describe_this(caller, call.body);
    if (is(v::put, {"me", "devices", "this", "unattended"})) return set_unattended(caller, call.body);
    if (is(v::post, {"me", "staff-badge"})) return staff_badge(caller, call.body);
    if (is(v::get, {"me", "unattended-totp"})) return totp_enrolled(caller);
    if (is(v::post, {"me", "unattended-totp"})) return totp_start(caller);
    if (is(v::post, {"me", "unattended-totp", "confirm"})) return totp_confirm(caller, call.body);
    if (is(v::get, {"me", "unattended-entries"})) return list_entries(caller);
    if (is(v::post, {"me", "unattended-entries", "delete"})) return delete_entries(caller, call.body);
    // The third segment here is an id of any value, which the fixed lists above cannot express.
    // Handlers look the id up together with the caller's account, so an id from another account is
    // treated like one that does not exist.
    if (s.size() >= 3 && s[0] == "me" && s[1] == "devices") {
      const std::string& id = s[2];
      if (s.size() == 4 && s[3] == "name" && call.method == v::put) return rename_device(caller, id, call.body);
      if (s.size() == 3 && call.method == v::delete_) return sign_out_device(caller, id);
      if (s.size() == 4 && s[3] == "unattended-ticket" && call.method == v::post) {
        return unattended_ticket(caller, id, call.body);
      }
    }
    if (s.size() >= 3 && s[0] == "me" && s[1] == "unattended-entries") {
      const std::string& id = s[2];
      if (s.size() == 3 && call.method == v::put) return report_entry(caller, id, call.body);
      if (s.size() == 4 && s[3] == "not-me" && call.method == v::post) return disown_entry(caller, id);
    }
    refuse(http::status::not_found, "not_found");
  }

  static void read_body(Call& call) {
    const std::string& text = call.request.body();
    // Leaves the body null, which the handlers that need one refuse later.
    if (text.empty()) return;
    // The parser refuses malformed UTF-8 in strings.
    json parsed = json::parse(text, nullptr, false);
    // With exceptions turned off, a syntax error comes back as a discarded value. Arrays and bare
    // values are refused as well, since handlers look members up by name.
    if (parsed.is_discarded() || !parsed.is_object()) bad_request();
    call.body = std::move(parsed);
  }

  // For handlers that get the whole Call. Those below "me" receive the body alone and make the
  // same test themselves.
  static const json& object_body(const Call& call) {
    if (!call.body.is_object()) bad_request();
    return call.body;
  }

  // --- tokens and sessions ---------------------------------------------------

  json token_pair(const Caller& who, const std::string& refresh_token, bool created) {
    const std::int64_t now = now_ms();
    // The token counts in whole seconds, and access_expires_at is cut down to the same second so
    // that both name one moment: 1,700,000,000,999 ms gives an exp of 1,700,000,000 and a text for
    // exactly that second.
    const std::int64_t expires = now + ms_of(kAccessTokenLifetime);
    // caller_of reads back aud, sid and exp. The sub and did claims do not decide who the caller
    // is on this service.
    const json body = {{"iss", access_token::kIssuer}, {"aud", access_token::kAccessAudience},
                       {"sub", who.account_id},        {"did", who.device_id},
                       {"sid", who.session_id},        {"iat", now / 1000},
                       {"exp", expires / 1000}};
    return {{"access_token", key.sign(dump(body))},
            {"access_expires_at", iso_time(expires / 1000 * 1000)},
            {"refresh_token", refresh_token},
            {"account_created", created}};
  }

  // Checks in a fixed order: the token has to open with the key, its claims need the right form,
  // the session row has to exist and be open, and the expiry comes last. On failure, code receives
  // the reason for the client; callers that do not need it pass null.
  std::optional<Caller> caller_of(std::string_view token, std::string* code) {
    auto failed = [&](const char* why) -> std::optional<Caller> {
      if (code) *code = why;
      return std::nullopt;
    };
    const auto body_text = key.open(token);
    if (!body_text) return failed("invalid_token");
    const json body = json::parse(*body_text, nullptr, false);
    if (!body.is_object()) return failed("invalid_token");
    // A missing member and one of another type both read as empty text, which the sid test below
    // refuses.
    const auto text = [&](const char* name) {
      const auto it = body.find(name);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto exp = body.find("exp");
    // The audience keeps tickets and badges, signed with the same key, from passing as access
    // tokens. The unsigned test refuses negative and fractional expiry values, so the conversion
    // further down is well defined.
    if (text("aud") != access_token::kAccessAudience || text("sid").empty() || exp == body.end() ||
        !exp->is_number_unsigned()) {
      return failed("invalid_token");
    }
    auto session = db.prepare("SELECT account_id, device_id, ended FROM sessions WHERE id = ?");
    session.bind({text("sid")});
    if (!session.step()) return failed("invalid_token");
    // Looked at before the expiry, so a client whose token is both old and ended learns why the
    // session ended, not just that the token has expired.
    if (auto ended = session.optional_text(2)) {
      if (code) *code = *ended;
      return std::nullopt;
    }
    // The token is already refused in the second that exp names.
    if (static_cast<std::int64_t>(exp->get<std::uint64_t>()) <= now_ms() / 1000) return failed("expired");
    return Caller{session.text(0), session.text(1), text("sid")};
  }

  // Also records the device as active, so each request that gets through here writes to the
  // database.
  Caller authenticate(const HttpRequest& request) {
    // A request without the header gives an empty text, which fails the prefix test.
    const std::string_view header = request[http::field::authorization];
    constexpr std::string_view kBearer = "Bearer ";
    if (!header.starts_with(kBearer)) refuse(http::status::unauthorized, "invalid_token");
    std::string code;
    auto caller = caller_of(header.substr(kBearer.size()), &code);
    // code is always set here: each path on which caller_of returns nothing fills it in.
    if (!caller) refuse(http::status::unauthorized, code);
    db.prepare("UPDATE devices SET last_active_at = ? WHERE account_id = ? AND device_id = ?")
        .bind({now_ms(), caller->account_id, caller->device_id})
        .run();
    return *caller;
  }

  // Marks the rows instead of deleting them, so that a later use of their tokens can be answered
  // with the reason. The test for NULL keeps the first reason when a session is ended again.
  void end_sessions_of_device(const std::string& account_id, const std::string& device_id, const char* reason) {
    db.prepare("UPDATE sessions SET ended = ? WHERE account_id = ? AND device_id = ? AND ended IS NULL")
        .bind({std::string(reason), account_id, device_id})
        .run();
  }

  struct DeviceDetails {
    std::string device_id, platform, app_version, time_zone;
  };

  // Read before a code or an attempt is used up, so a malformed request
  // costs the user nothing.
  static DeviceDetails device_details(const json& body) {
    const auto device = body.find("device");
    if (device == body.end() || !device->is_object()) bad_request();
    DeviceDetails details{text_member(*device, "device_id"), text_member(*device, "platform"),
                          text_member(*device, "app_version"), text_member(*device, "time_zone")};
    // The device id is part of a primary key and has to say something. The other three only
    // describe the device and may be empty.
    if (details.device_id.empty()) bad_request();
    return details;
  }

  // A new session for the device; the device joins the account.
  HttpResponse sign_in(const std::string& account_id, bool created, const DeviceDetails& details) {
    const std::string& device_id = details.device_id;
    const std::string& platform = details.platform;
    const std::string& app_version = details.app_version;
    const std::string& time_zone = details.time_zone;
    const std::int64_t now = now_ms();
    Caller who{account_id, device_id, random_hex(16)};
    // Handed to the client within the refresh token. The database keeps just its hash, which is
    // what refresh compares with.
    const std::string secret = random_hex(32);
    // Ending the old session and adding the new one take effect together, so a failure in between
    // does not leave the device signed out.
    Transaction transaction(db);
    // Ended sessions are kept for their codes while their tokens could still
    // be presented.
    db.prepare("DELETE FROM sessions WHERE ended IS NOT NULL AND refresh_expires_at < ?").bind({now}).run();
    // One session per installation and account: an older one ends here. A
    // device id is no secret (the account's other devices see it), so rows of
    // another account are never touched on its strength.
    end_sessions_of_device(account_id, device_id, "signed_in_elsewhere");
    // Signing in again on a known device updates what the app reports about itself but keeps the
    // name, the key, the unattended setting and added_at.
    db.prepare(
          "INSERT INTO devices(account_id, device_id, platform, app_version, time_zone, last_active_at, added_at) "
          "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(account_id, device_id) DO UPDATE SET "
          "platform = excluded.platform, app_version = excluded.app_version, time_zone = excluded.time_zone, "
          "last_active_at = excluded.last_active_at")
        .bind({account_id, device_id, platform, app_version, time_zone, now, now})
        .run();
    db.prepare(
          "INSERT INTO sessions(id, account_id, device_id, refresh_hash, refresh_expires_at, created_at) "
          "VALUES(?, ?, ?, ?, ?, ?)")
        .bind({who.session_id, account_id, device_id, sha256(as_bytes(secret)), now + ms_of(kRefreshTokenLifetime),
               now})
        .run();
    transaction.commit();
    log::info("account: signed in " + account_id + " on device " + device_id);
    // The session id in front of the dot lets refresh find the row directly, and the secret behind
    // it is then checked against the hash. The id is hex and contains no dot, so splitting at the
    // first one is unambiguous.
    return answer_json(token_pair(who, who.session_id + "." + secret, created));
  }

  // The account of an identity, made when there is none.
  std::pair<std::string, bool> account_for(const std::string& method, const std::string& label) {
    // The label has to match exactly, so phone numbers and mail addresses must be normalised
    // before they get here. Browser labels are only trimmed: "Ann" and "ann" lead to two accounts,
    // as does the same label under two methods. The second value returned tells whether the
    // account is new.
    auto found = db.prepare("SELECT account_id FROM identities WHERE method = ? AND label = ?");
    found.bind({method, label});
    if (found.step()) return {found.text(0), false};
    const std::string id = "a-" + random_hex(12);
    // Both rows or neither: an account without an identity could not be found again at a later
    // sign-in. The commit below comes before sign_in starts a transaction of its own.
    Transaction transaction(db);
    db.prepare("INSERT INTO accounts(id, created_at) VALUES(?, ?)").bind({id, now_ms()}).run();
    db.prepare("INSERT INTO identities(method, label, account_id) VALUES(?, ?, ?)").bind({method, label, id}).run();
    transaction.commit();
    log::info("account: made account " + id + " for " + method);
    return {id, true};
  }

  // Each refresh token works once. If A is exchanged for B, the row holds B as current and A as
  // previous, and presenting A again ends the session. After B is exchanged for C, A matches
  // neither hash and is merely invalid. An unknown secret leaves the session open, so knowing a
  // session id is not enough to end it.
  HttpResponse refresh(const Call& call) {
    const std::string token = text_member(object_body(call), "refresh_token");
    const auto dot = token.find('.');
    if (dot == std::string::npos) refuse(http::status::unauthorized, "invalid_token");
    const std::string session_id = token.substr(0, dot);
    const Bytes hash = sha256(as_bytes(std::string_view(token).substr(dot + 1)));
    auto session = db.prepare(
        "SELECT account_id, device_id, refresh_hash, previous_hash, refresh_expires_at, ended "
        "FROM sessions WHERE id = ?");
    session.bind({session_id});
    if (!session.step()) refuse(http::status::unauthorized, "invalid_token");
    Caller who{session.text(0), session.text(1), session_id};
    if (auto ended = session.optional_text(5)) refuse(http::status::unauthorized, *ended);
    const std::int64_t now = now_ms();
    if (same_hash(hash, session.blob(2))) {
      // Looked at only once the secret is known to be right. The row is marked as ended too, so
      // access tokens of the session stop working with it.
      if (session.integer(4) <= now) {
        db.prepare("UPDATE sessions SET ended = 'expired' WHERE id = ?").bind({session_id}).run();
        refuse(http::status::unauthorized, "expired");
      }
      const std::string secret = random_hex(32);
      // SQL evaluates the right-hand sides on the old row, so previous_hash receives the old
      // refresh_hash although both change in this one statement. The expiry starts anew each time:
      // a session in regular use does not run out.
      db.prepare(
            "UPDATE sessions SET previous_hash = refresh_hash, refresh_hash = ?, refresh_expires_at = ? "
            "WHERE id = ?")
          .bind({sha256(as_bytes(secret)), now + ms_of(kRefreshTokenLifetime), session_id})
          .run();
      // This route does not go through authenticate, so the activity of the device is recorded
      // here.
      db.prepare("UPDATE devices SET last_active_at = ? WHERE account_id = ? AND device_id = ?")
          .bind({now, who.account_id, who.device_id})
          .run();
      return answer_json(token_pair(who, session_id + "." + secret, false));
    }
    if (!session.is_null(3) && same_hash(hash, session.blob(3))) {
      // A refresh token used twice: somebody else holds a copy. Both lose it.
      db.prepare("UPDATE sessions SET ended = 'refresh_reused' WHERE id = ?").bind({session_id}).run();
      log::warning("account: a refresh token of " + who.account_id + " was used twice; the session ended");
      refuse(http::status::unauthorized, "refresh_reused");
    }
    refuse(http::status::unauthorized, "invalid_token");
  }

  // The session row has no link to the device row and stays behind as ended, so a later use of its
  // tokens is answered with "signed_out". History entries keep the device id as well, but lose the
  // name that list_entries would show.
  HttpResponse sign_out(const Caller& caller) {
    end_sessions_of_device(caller.account_id, caller.device_id, "signed_out");
    db.prepare("DELETE FROM devices WHERE account_id = ? AND device_id = ?")
        .bind({caller.account_id, caller.device_id})
        .run();
    return answer_nothing();
  }

  // --- one-time codes ------------------------------------------------------

  HttpResponse otp_request(const Call& call) {
    const json& body = object_body(call);
    const std::string channel = text_member(body, "channel");
    const std::string typed = text_member(body, "destination");
    if (channel != "phone" && channel != "email") bad_request();
    const auto destination = channel == "phone" ? normal_phone(typed) : normal_email(typed);
    if (!destination) refuse(http::status::bad_request, "bad_destination");
    const std::int64_t now = now_ms();
    // Taken after the checks on the request, so a malformed one does not use up the allowance that
    // all destinations share.
    if (!codes_allowed.take(clock->now())) refuse_code_flood();
    // The count below reads old rows, so kOtpWindow has to stay shorter than kOtpLifetime plus the
    // 24 hours of kStaleAfter. Otherwise codes would be dropped while they should still count.
    db.prepare("DELETE FROM otps WHERE expires_at < ?").bind({now - ms_of(kStaleAfter)}).run();
    bool too_many = false;
    {
      // Finished before the insert: a read left open keeps the log from
      // starting over after a checkpoint.
      auto recent = db.prepare(
          "SELECT COUNT(*), MAX(resend_after) FROM otps WHERE channel = ? AND destination = ? AND created_at > ?");
      recent.bind({channel, *destination, now - ms_of(kOtpWindow)});
      // A COUNT without GROUP BY yields exactly one row, even when nothing matches, so the result
      // of step needs no test. MAX is null in that case.
      recent.step();
      // Two limits per destination: the number of codes within the window, and the wait after the
      // latest one.
      too_many = recent.integer(0) >= kOtpCodesPerWindow || (!recent.is_null(1) && recent.integer(1) > now);
    }
    if (too_many) refuse(http::status::too_many_requests, "too_many_codes");
    const std::string id = "o-" + random_hex(12);
    const std::string code = six_digits();
    const std::int64_t resend_after = now + ms_of(kOtpResendWait);
    db.prepare(
          "INSERT INTO otps(id, channel, destination, code_hash, created_at, expires_at, resend_after) "
          "VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind({id, channel, *destination, sha256(as_bytes(code)), now, now + ms_of(kOtpLifetime), resend_after})
        .run();
    // Comes after the insert, so a code that reaches the user can be verified.
    deliver_code(channel, *destination, code);
    return answer_json({{"otp_id", id}, {"resend_after", iso_time(resend_after)}});
  }

  // There is no text message or mail here: the log is the delivery.
  void deliver_code(std::string_view channel, std::string_view destination, const std::string& code) {
    log::info("account: code " + code + " for " + std::string(channel) + " " + std::string(destination));
    if (options.on_code) options.on_code(channel, destination, code);
    // A checkpoint that also empties the log file now and then, so that a
    // stream of codes cannot grow it without bound.
    if (++codes_since_checkpoint >= kCodesPerCheckpoint) {
      // Reset before the checkpoint: if that throws, it is tried again after another 32 codes and
      // not at each one.
      codes_since_checkpoint = 0;
      db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }

  // Past the limit for codes of all destinations: one log line per minute.
  [[noreturn]] void refuse_code_flood() {
    const auto now = clock->now();
    if (now >= next_flood_line) {
      // A first refusal at 12:00:00 writes a line and moves the next to 12:01:00; refusals in
      // between are answered without one.
      next_flood_line = now + std::chrono::minutes(1);
      log::warning("account: code requests over the limit; refusing them for now");
    }
    refuse(http::status::too_many_requests, "too_many_codes");
  }

  HttpResponse otp_verify(const Call& call) {
    const json& body = object_body(call);
    const std::string id = text_member(body, "otp_id");
    const std::string code = trimmed(text_member(body, "code"));
    const DeviceDetails device = device_details(body);
    std::string channel, destination;
    Bytes code_hash;
    std::int64_t tries = 0;
    {
      // The values are copied out inside this block, so the read is finished before the updates
      // below.
      auto otp = db.prepare("SELECT channel, destination, code_hash, expires_at, tries, used FROM otps WHERE id = ?");
      otp.bind({id});
      // Unknown, used and expired codes get the same answer as a wrong one, so the client cannot
      // tell these cases apart.
      if (!otp.step() || otp.integer(5) != 0 || otp.integer(3) <= now_ms()) {
        refuse(http::status::bad_request, "wrong_code");
      }
      channel = otp.text(0);
      destination = otp.text(1);
      code_hash = otp.blob(2);
      tries = otp.integer(4);
    }
    // Tested before the code is compared: once the tries are used up, even the right code no
    // longer passes.
    if (tries >= kOtpTries) refuse(http::status::too_many_requests, "too_many_tries");
    if (!same_hash(sha256(as_bytes(code)), code_hash)) {
      db.prepare("UPDATE otps SET tries = tries + 1 WHERE id = ?").bind({id}).run();
      // tries still holds the count from before the update. With a limit of 5, say, the fifth
      // wrong code finds 4 there and is already answered with "too_many_tries".
      if (tries + 1 >= kOtpTries) refuse(http::status::too_many_requests, "too_many_tries");
      refuse(http::status::bad_request, "wrong_code");
    }
    // Spent before the account and the session are made, so that one code cannot open two
    // sessions.
    db.prepare("UPDATE otps SET used = 1 WHERE id = ?").bind({id}).run();
    const auto [account_id, created] = account_for(channel, destination);
    return sign_in(account_id, created, device);
  }

  // --- browser sign-in -----------------------------------------------------

  HttpResponse web_start(const Call& call) {
    const json& body = object_body(call);
    const std::string provider = text_member(body, "provider");
    const std::string challenge = text_member(body, "code_challenge");
    if (provider != "google" && provider != "line") refuse(http::status::bad_request, "method_not_configured");
    // A SHA-256 hash has 256 bits, and base64url carries 6 bits per character, so it takes 43
    // characters without padding. web_finish computes the same form from the verifier, so a
    // challenge of another shape could not match later.
    const bool challenge_ok = challenge.size() == 43 && std::all_of(challenge.begin(), challenge.end(), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                              });
    if (!challenge_ok) bad_request();
    const std::int64_t now = now_ms();
    if (!codes_allowed.take(clock->now())) refuse_code_flood();
    db.prepare("DELETE FROM web_attempts WHERE expires_at < ?").bind({now - ms_of(kStaleAfter)}).run();
    const std::string id = "w-" + random_hex(12);
    // The page asks for this code, which only the owner of the services'
    // log can read: the typed name alone would let any local user into any
    // account.
    const std::string code = six_digits();
    // The attempt and its page code are stored together, because check_page_code ends an attempt
    // that has no code.
    Transaction transaction(db);
    db.prepare("INSERT INTO web_attempts(id, provider, challenge, expires_at) VALUES(?, ?, ?, ?)")
        .bind({id, provider, challenge, now + ms_of(kWebAttemptLifetime)})
        .run();
    db.prepare("INSERT INTO web_page_codes(attempt_id, code_hash) VALUES(?, ?)")
        .bind({id, sha256(as_bytes(code))})
        .run();
    transaction.commit();
    // The text "sign-in" with the id closes the log line, and page_form tells the user to look for
    // just that ending. Change both together.
    deliver_code(provider, "sign-in " + id, code);
    return answer_json(
        {{"attempt_id", id},
         // The address it listens on: "localhost" may first lead a browser to ::1.
         {"authorize_url", "http://127.0.0.1:" + std::to_string(page_server.port()) + "/v1/auth/web/page?attempt=" +
                               id + "&state=" + id}});
  }

  // The attempt's provider while it still waits for the browser.
  std::optional<std::string> open_attempt(const std::string& id) {
    // A null code_hash means that the page has not been answered yet. Once it has, the page counts
    // as ended, and sending the form again cannot replace the code already on its way to the app.
    auto attempt = db.prepare("SELECT provider FROM web_attempts WHERE id = ? AND used = 0 AND code_hash IS NULL "
                              "AND expires_at > ?");
    attempt.bind({id, now_ms()});
    if (!attempt.step()) return std::nullopt;
    return attempt.text(0);
  }

  // One answer for attempts that are unknown, expired, already answered or used up.
  static HttpResponse page_ended() {
    return answer_html(http::status::not_found, "Nivor sign-in",
                       "<h1>This sign-in has ended</h1><p>Start again in the Nivor app.</p>");
  }

  // The form; `wrong`: the code typed before was not the one in the log.
  static HttpResponse page_form(const std::string& attempt_id, const std::string& provider, bool wrong) {
    const std::string attempt = html_escape(attempt_id);
    const std::string title = provider_title(provider);
    // The hidden field carries the attempt id over to the POST, which has no query of its own. The
    // maxlength values only guide the browser; web_page_answer checks the label again by its own
    // limit in bytes.
    return answer_html(
        wrong ? http::status::bad_request : http::status::ok, "Nivor sign-in",
        "<h1>Continue with " + title + "</h1><p>This page stands in for a real " + title +
            " sign-in. It is part of the Nivor services on this computer and asks for no " + title +
            " account: the name below tells your accounts apart.</p><p>To show that these services are yours, "
            "type the code they wrote to their log on the line that ends with <b>sign-in " + attempt +
            "</b>.</p>" + (wrong ? "<p><b>That code is not right. Try again.</b></p>" : "") +
            "<form method=\"post\" action=\"/v1/auth/web/page\"><input type=\"hidden\" name=\"attempt\" value=\"" +
            attempt +
            "\"><label>Your " + title + " name or address<br><input name=\"label\" maxlength=\"200\" autofocus>"
            "</label><br><label>Code from the log<br><input name=\"code\" maxlength=\"6\" inputmode=\"numeric\" "
            "autocomplete=\"one-time-code\"></label><br><button name=\"choice\" value=\"continue\">Continue</button> "
            "<button name=\"choice\" value=\"cancel\">Cancel</button></form>");
  }

  HttpResponse web_page(const Call& call) {
    // Only reads, so loading the page again changes nothing and costs no try.
    const auto it = call.query.find("attempt");
    const std::optional<std::string> provider =
        it == call.query.end() ? std::nullopt : open_attempt(it->second);
    // A provider is found only if the query had an attempt, so the iterator is valid on the next
    // line.
    if (!provider) return page_ended();
    return page_form(it->second, *provider, false);
  }

  // After spent, the attempt can no longer succeed, and the caller has to mark it as used.
  enum class PageCode { right, wrong, spent };

  // Checks the page code of an open attempt; wrong codes count towards
  // ending the attempt, as for one-time codes.
  PageCode check_page_code(const std::string& attempt, const std::string& typed) {
    Bytes code_hash;
    std::int64_t tries = 0;
    {
      auto row = db.prepare("SELECT code_hash, tries FROM web_page_codes WHERE attempt_id = ?");
      row.bind({attempt});
      // An attempt without a page code (made before there were any) cannot pass.
      if (!row.step()) return PageCode::spent;
      code_hash = row.blob(0);
      tries = row.integer(1);
    }
    // tries is the count from before this call, so the wrong code that reaches the limit is
    // reported as spent right away, and one beyond it is not even compared.
    if (tries >= kOtpTries) return PageCode::spent;
    if (same_hash(sha256(as_bytes(trimmed(typed))), code_hash)) return PageCode::right;
    db.prepare("UPDATE web_page_codes SET tries = tries + 1 WHERE attempt_id = ?").bind({attempt}).run();
    return tries + 1 >= kOtpTries ? PageCode::spent : PageCode::wrong;
  }

  HttpResponse web_page_answer(const Call& call) {
    auto form = parse_query(call.request.body());
    if (!form) bad_request();
    // A missing field reads as an empty text through the map's operator[]. That finds no attempt
    // here, counts as cancelling for choice, and is one wrong try for code.
    const std::string attempt = (*form)["attempt"];
    const auto provider = open_attempt(attempt);
    if (!provider) return page_ended();
    std::string back = std::string(kAppCallback) + "?attempt=" + percent_encode(attempt) +
                       "&state=" + percent_encode(attempt);
    // Cancelling needs no page code. It closes the attempt and tells the app by way of the error
    // parameter.
    if ((*form)["choice"] != "continue") {
      db.prepare("UPDATE web_attempts SET used = 1 WHERE id = ?").bind({attempt}).run();
      back += "&error=cancelled";
    } else {
      std::string label = trimmed((*form)["label"]);
      // Checked before the page code, so a bad label costs no try. The UTF-8 test is needed
      // because form fields, unlike JSON strings, have not been through the parser.
      if (label.size() > kMaxText || !is_utf8(label)) bad_request();
      const PageCode check = check_page_code(attempt, (*form)["code"]);
      if (check == PageCode::wrong) return page_form(attempt, *provider, true);
      if (check == PageCode::spent) {
        db.prepare("UPDATE web_attempts SET used = 1 WHERE id = ?").bind({attempt}).run();
        return page_ended();
      }
      // Everyone who leaves the name empty shares one account per provider, for example the one
      // labelled "Google user".
      if (label.empty()) label = provider_title(*provider) + " user";
      // A second code, separate from the one typed into the page. It travels to the app in the
      // redirect, and storing its hash both closes the page and makes the attempt ready for
      // web_finish.
      const std::string code = random_hex(16);
      db.prepare("UPDATE web_attempts SET label = ?, code_hash = ? WHERE id = ?")
          .bind({label, sha256(as_bytes(code)), attempt})
          .run();
      back += "&code=" + code;
    }
    // Status 303 makes the browser follow the address with a GET instead of posting the form
    // again.
    HttpResponse response = answer_html(http::status::see_other, "Nivor sign-in",
                                        "<p>Back to the Nivor app.</p>");
    response.set(http::field::location, back);
    return response;
  }

  HttpResponse web_finish(const Call& call) {
    const json& body = object_body(call);
    const std::string id = text_member(body, "attempt_id");
    const std::string code = text_member(body, "code");
    const std::string verifier = text_member(body, "code_verifier");
    const DeviceDetails device = device_details(body);
    // code_hash IS NOT NULL is the counterpart of the test in open_attempt: the browser part must
    // be complete. It also ensures that label and hash can be read below.
    auto attempt = db.prepare(
        "SELECT provider, challenge, label, code_hash FROM web_attempts "
        "WHERE id = ? AND used = 0 AND code_hash IS NOT NULL AND expires_at > ?");
    attempt.bind({id, now_ms()});
    if (!attempt.step()) refuse(http::status::bad_request, "wrong_code");
    // One try per attempt, right or wrong.
    db.prepare("UPDATE web_attempts SET used = 1 WHERE id = ?").bind({id}).run();
    // The app sent the hash of its verifier at the start and shows the verifier itself now.
    // Whoever sees only the redirect has the code but not the verifier, and cannot finish the
    // sign-in.
    const std::string challenge = base64url(sha256(as_bytes(verifier)));
    if (!same_hash(sha256(as_bytes(code)), attempt.blob(3)) || !same_hash(as_bytes(challenge), as_bytes(attempt.text(1)))) {
      refuse(http::status::bad_request, "wrong_code");
    }
    const auto [account_id, created] = account_for(attempt.text(0), attempt.text(2));
    return sign_in(account_id, created, device);
  }

  // --- the account ---------------------------------------------------------

  HttpResponse me(const Caller& caller) {
    auto account = db.prepare(
        "SELECT display_name, is_staff, show_photo, photo IS NOT NULL FROM accounts WHERE id = ?");
    account.bind({caller.account_id});
    if (!account.step()) refuse(http::status::unauthorized, "invalid_token");
    json identities = json::array();
    auto ids = db.prepare("SELECT method, label FROM identities WHERE account_id = ? ORDER BY rowid");
    ids.bind({caller.account_id});
    while (ids.step()) identities.push_back({{"method", ids.text(0)}, {"label", ids.text(1)}});
    return answer_json({{"account_id", caller.account_id},
                        {"display_name", account.text(0)},
                        {"identities", identities},
                        {"is_staff", account.integer(1) != 0},
                        {"show_photo", account.integer(2) != 0},
                        {"has_photo", account.integer(3) != 0}});
  }

  HttpResponse update_me(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    // Both members are optional, and what is absent stays unchanged. They are read and checked
    // before the first write, so a bad show_photo does not leave a new name behind. An empty name
    // is accepted and clears the old one.
    std::optional<std::string> name;
    std::optional<bool> show;
    if (body.contains("display_name")) name = trimmed(text_member(body, "display_name"));
    if (const auto it = body.find("show_photo"); it != body.end()) {
      if (!it->is_boolean()) bad_request();
      show = it->get<bool>();
    }
    if (name) db.prepare("UPDATE accounts SET display_name = ? WHERE id = ?").bind({*name, caller.account_id}).run();
    if (show) {
      db.prepare("UPDATE accounts SET show_photo = ? WHERE id = ?")
          .bind({std::int64_t{*show ? 1 : 0}, caller.account_id})
          .run();
    }
    return answer_nothing();
  }

  HttpResponse delete_me(const Caller& caller) {
    // Identities, devices, sessions and entries go with the row through their cascades. One-time
    // codes and web attempts do not refer to an account and are dropped some time after their
    // expiry.
    db.prepare("DELETE FROM accounts WHERE id = ?").bind({caller.account_id}).run();
    log::info("account: deleted account " + caller.account_id);
    return answer_nothing();
  }

  HttpResponse photo(const Caller& caller) {
    auto row = db.prepare("SELECT photo FROM accounts WHERE id = ? AND photo IS NOT NULL");
    row.bind({caller.account_id});
    if (!row.step()) refuse(http::status::not_found, "no_photo");
    return answer_json({{"photo", base64_encode(row.blob(0))}});
  }

  HttpResponse set_photo(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    // The usual 256 bytes would be far too few for a picture, so the limit for whole requests
    // applies instead.
    auto bytes = base64_decode(text_member(body, "photo", kMaxRequestBody));
    // An empty photo is refused because me reports has_photo for any value that is not null;
    // removing one is left to delete_photo.
    if (!bytes || bytes->empty()) bad_request();
    db.prepare("UPDATE accounts SET photo = ? WHERE id = ?").bind({std::move(*bytes), caller.account_id}).run();
    return answer_nothing();
  }

  HttpResponse delete_photo(const Caller& caller) {
    db.prepare("UPDATE accounts SET photo = NULL WHERE id = ?").bind({caller.account_id}).run();
    return answer_nothing();
  }

  HttpResponse heard_from(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    db.prepare("UPDATE accounts SET heard_from = ? WHERE id = ?")
        .bind({text_member(body, "answer"), caller.account_id})
        .run();
    return answer_nothing();
  }

  // --- devices -------------------------------------------------------------

  HttpResponse list_devices(const Caller& caller) {
    // Sorted by device_id after added_at, so devices added in the same millisecond keep a stable
    // order.
    auto rows = db.prepare(
        "SELECT device_id, name, platform, app_version, last_active_at, device_key, unattended "
        "FROM devices WHERE account_id = ? ORDER BY added_at, device_id");
    rows.bind({caller.account_id});
    json devices = json::array();
    while (rows.step()) {
      json device = {{"device_id", rows.text(0)},
                     {"name", rows.text(1)},
                     {"platform", rows.text(2)},
                     {"app_version", rows.text(3)},
                     {"last_active_at", iso_time(rows.integer(4))},
                     {"this_device", rows.text(0) == caller.device_id}};
      // device_key is left out until the device has sent one through describe_this, while
      // unattended is always present and null when it is off.
      if (!rows.is_null(5)) device["device_key"] = base64_encode(rows.blob(5));
      device["unattended"] = rows.is_null(6) ? json(nullptr) : json(rows.text(6));
      devices.push_back(std::move(device));
    }
    return answer_json({{"devices", devices}});
  }

  HttpResponse describe_this(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string name = trimmed(text_member(body, "name"));
    const auto device_key = base64_decode(text_member(body, "device_key"));
    // The key must be exactly 32 bytes. In base64 these take 44 characters, well within the usual
    // text limit.
    if (!device_key || device_key->size() != 32) bad_request();
    db.prepare("UPDATE devices SET name = ?, device_key = ? WHERE account_id = ? AND device_id = ?")
        .bind({name, *device_key, caller.account_id, caller.device_id})
        .run();
    return answer_nothing();
  }

  // Acts on the caller's own device only. kind has to be present: null switches unattended access
  // off, and "password" is the one kind accepted. unattended_ticket reads a null column as off.
  HttpResponse set_unattended(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    const auto kind = body.find("kind");
    if (kind == body.end() || !(kind->is_null() || (kind->is_string() && *kind == "password"))) bad_request();
    const SqlValue value = kind->is_null() ? SqlValue(nullptr) : SqlValue(std::string("password"));
    db.prepare("UPDATE devices SET unattended = ? WHERE account_id = ? AND device_id = ?")
        .bind({value, caller.account_id, caller.device_id})
        .run();
    return answer_nothing();
  }

  // Updates and deletes of a row that does not exist succeed without a change, so the handlers
  // call this first to be able to answer not_found. A device of another account gets that same
  // answer.
  void require_device(const Caller& caller, const std::string& device_id) {
    auto row = db.prepare("SELECT 1 FROM devices WHERE account_id = ? AND device_id = ?");
    row.bind({caller.account_id, device_id});
    if (!row.step()) refuse(http::status::not_found, "not_found");
  }

  HttpResponse rename_device(const Caller& caller, const std::string& device_id, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string name = trimmed(text_member(body, "name"));
    require_device(caller, device_id);
    db.prepare("UPDATE devices SET name = ? WHERE account_id = ? AND device_id = ?")
        .bind({name, caller.account_id, device_id})
        .run();
    return answer_nothing();
  }

  // Naming the caller's own device is allowed and has the same effect as sign_out.
  HttpResponse sign_out_device(const Caller& caller, const std::string& device_id) {
    require_device(caller, device_id);
    end_sessions_of_device(caller.account_id, device_id, "signed_out");
    db.prepare("DELETE FROM devices WHERE account_id = ? AND device_id = ?")
        .bind({caller.account_id, device_id})
        .run();
    return answer_nothing();
  }

  // --- authenticator -------------------------------------------------------

  // locked_now: this code was the last wrong one before the lock.
  enum class TotpCheck { passed, wrong, locked, locked_now };

  // Checks an authenticator code of a confirmed authenticator; counts wrong
  // codes and locks after kTotpTries of them.
  TotpCheck check_totp(const std::string& account_id, const std::string& code) {
    auto row = db.prepare(
        "SELECT totp_secret, totp_confirmed, totp_fails, totp_locked_until, totp_last_step FROM accounts "
        "WHERE id = ?");
    row.bind({account_id});
    // A secret that was started but not yet confirmed counts as not enrolled.
    if (!row.step() || row.is_null(0) || row.integer(1) == 0) {
      refuse(http::status::conflict, "totp_not_enrolled");
    }
    const std::int64_t now = now_ms();
    // While the lock lasts the code is not looked at, so the right one does not pass either.
    if (row.integer(3) > now) return TotpCheck::locked;
    // Steps count seconds, hence the division. At 1,000,000,000 s the current step is 33,333,333,
    // and with a window of 1 the codes of steps 33,333,332 to 33,333,334 match.
    const auto step = totp_match(row.blob(0), trimmed(code), now / 1000);
    // Has to be later than the last step used, so a code passes once, and an older one still
    // within the window does not pass after it. After step 101 has passed, 100 and 101 are refused
    // and 102 is taken.
    if (step && *step > row.integer(4)) {
      db.prepare("UPDATE accounts SET totp_fails = 0, totp_last_step = ? WHERE id = ?")
          .bind({*step, account_id})
          .run();
      return TotpCheck::passed;
    }
    // A code already used is not taken again, but it is no guess either:
    // it does not count towards the lock.
    if (step) return TotpCheck::wrong;
    // The column holds the wrong codes before this one: with a limit of 5, say, a stored 4 leads
    // to the lock. The count goes back to 0 along with it, so the full number of tries is
    // available once the lock is over.
    if (row.integer(2) + 1 >= kTotpTries) {
      db.prepare("UPDATE accounts SET totp_fails = 0, totp_locked_until = ? WHERE id = ?")
          .bind({now + ms_of(kTotpLockout), account_id})
          .run();
      return TotpCheck::locked_now;
    }
    db.prepare("UPDATE accounts SET totp_fails = totp_fails + 1 WHERE id = ?").bind({account_id}).run();
    return TotpCheck::wrong;
  }

  // Not for a check that passed, which would be answered as a wrong code. The client gets one
  // answer for both locked values; the difference matters only to unattended_ticket, which sends a
  // notice for one of them.
  [[noreturn]] static void refuse_totp(TotpCheck check) {
    if (check == TotpCheck::locked || check == TotpCheck::locked_now) {
      refuse(http::status::too_many_requests, "totp_locked");
    }
    refuse(http::status::forbidden, "totp_wrong");
  }

  HttpResponse totp_enrolled(const Caller& caller) {
    auto row = db.prepare("SELECT totp_confirmed FROM accounts WHERE id = ?");
    row.bind({caller.account_id});
    // False for a secret that still waits to be confirmed, and also if the account row is gone.
    return answer_json({{"enrolled", row.step() && row.integer(0) != 0}});
  }

  HttpResponse totp_start(const Caller& caller) {
    auto row = db.prepare("SELECT totp_confirmed FROM accounts WHERE id = ?");
    row.bind({caller.account_id});
    // A confirmed authenticator cannot be replaced this way. One not yet confirmed can be started
    // again, which makes the earlier secret useless.
    if (row.step() && row.integer(0) != 0) refuse(http::status::conflict, "totp_enrolled");
    // 20 bytes is the output size of SHA-1, and 160 bits give 32 base32 characters with nothing to
    // pad.
    Bytes secret(20);
    system_random().fill(secret);
    // The last step belongs to the old secret, so it goes back to -1. The lock time is left alone:
    // starting over does not lift a lock.
    db.prepare("UPDATE accounts SET totp_secret = ?, totp_fails = 0, totp_last_step = -1 WHERE id = ?")
        .bind({secret, caller.account_id})
        .run();
    const std::string text = base32_encode(secret);
    // Tells the authenticator app how to compute its codes, so digits and period here must agree
    // with kTotpDigits and kTotpStepSeconds.
    const std::string url = "otpauth://totp/Nivor:" + percent_encode(caller.account_id) + "?secret=" + text +
                            "&issuer=Nivor&algorithm=SHA1&digits=6&period=30";
    return answer_json({{"secret", text}, {"url", url}});
  }

  HttpResponse totp_confirm(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string code = text_member(body, "code");
    auto row = db.prepare("SELECT totp_secret, totp_confirmed, totp_locked_until FROM accounts WHERE id = ?");
    row.bind({caller.account_id});
    if (!row.step() || row.is_null(0)) refuse(http::status::conflict, "totp_not_enrolled");
    if (row.integer(1) != 0) refuse(http::status::conflict, "totp_enrolled");
    const std::int64_t now = now_ms();
    if (row.integer(2) > now) refuse(http::status::too_many_requests, "totp_locked");
    const auto step = totp_match(row.blob(0), trimmed(code), now / 1000);
    if (!step) refuse(http::status::forbidden, "totp_wrong");
    // The step of the confirming code is stored as used, so the same code cannot be spent again in
    // check_totp right afterwards.
    db.prepare("UPDATE accounts SET totp_confirmed = 1, totp_fails = 0, totp_last_step = ? WHERE id = ?")
        .bind({*step, caller.account_id})
        .run();
    return answer_nothing();
  }

  // --- tickets and badges --------------------------------------------------

  void notify(const std::string& account_id, const std::string& entry_id, const char* kind, const std::string& from,
              const std::string& to) {
    // The hook is optional. Callers write to the entry before they come here, so a listener that
    // looks it up finds the new state.
    if (options.on_notice) options.on_notice(EntryNotice{account_id, entry_id, kind, from, to});
  }

  void record_entry(const std::string& id, const Caller& caller, const std::string& target, const char* outcome,
                    bool ticket) {
    // ticket is kept apart from outcome because report_entry overwrites the outcome later, while
    // the hourly limit has to go on counting the tickets given out.
    db.prepare(
          "INSERT INTO entries(id, account_id, at, from_device_id, to_device_id, outcome, ticket) "
          "VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind({id, caller.account_id, now_ms(), caller.device_id, target, std::string(outcome),
               std::int64_t{ticket ? 1 : 0}})
        .run();
  }

  HttpResponse unattended_ticket(const Caller& caller, const std::string& target, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string code = text_member(body, "totp");
    auto device = db.prepare("SELECT unattended FROM devices WHERE account_id = ? AND device_id = ?");
    device.bind({caller.account_id, target});
    // An unknown device and one with unattended access switched off get the same answer.
    if (!device.step() || device.is_null(0)) refuse(http::status::conflict, "unattended_off");
    const std::int64_t now = now_ms();
    auto issued = db.prepare(
        "SELECT COUNT(*) FROM entries WHERE account_id = ? AND to_device_id = ? AND ticket = 1 AND at > ?");
    // A sliding hour, counted per account and target device. Attempts that fail the code check are
    // recorded with ticket = 0 and do not count.
    issued.bind({caller.account_id, target, now - ms_of(std::chrono::hours(1))});
    issued.step();
    // Tested before the authenticator code, so a request over the limit does not use one up.
    if (issued.integer(0) >= kTicketsPerHour) refuse(http::status::too_many_requests, "too_many_tickets");
    const TotpCheck check = check_totp(caller.account_id, code);
    // The id of the history entry and the jti of the ticket are the same, which ties the target's
    // later report to this request.
    const std::string id = "e-" + random_hex(12);
    if (check != TotpCheck::passed) {
      // Failed attempts go into the history too, including those made while the lock lasts.
      record_entry(id, caller, target, check == TotpCheck::wrong ? "totp_wrong" : "totp_locked", false);
      // Sent only by the attempt that sets off the lock. Later ones are recorded without a further
      // notice.
      if (check == TotpCheck::locked_now) notify(caller.account_id, id, "totp_locked", caller.device_id, target);
      refuse_totp(check);
    }
    // Stays "asked" until the target device reports through report_entry what happened.
    record_entry(id, caller, target, "asked", true);
    const json ticket = {{"iss", access_token::kIssuer},
                         {"aud", access_token::kTicketAudience},
                         {"sub", caller.account_id},
                         {"did", caller.device_id},
                         {"tgt", target},
                         {"jti", id},
                         {"iat", now / 1000},
                         {"exp", (now + ms_of(kTicketLifetime)) / 1000}};
    return answer_json({{"ticket", key.sign(dump(ticket))}});
  }

  HttpResponse staff_badge(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string join = text_member(body, "join_id");
    if (join.empty()) bad_request();
    auto row = db.prepare("SELECT is_staff, display_name FROM accounts WHERE id = ?");
    row.bind({caller.account_id});
    // Read afresh for each badge, so withdrawing the staff mark stops new ones at once. Those
    // already signed stay valid until their exp.
    if (!row.step() || row.integer(0) == 0) refuse(http::status::forbidden, "not_staff");
    std::string name = row.text(1);
    if (name.empty()) name = "Nivor staff";
    const std::int64_t now = now_ms();
    // The join id is part of the signed text, so whoever checks the badge can tell which join it
    // was made for.
    const json badge = {{"iss", access_token::kIssuer}, {"aud", access_token::kStaffAudience},
                        {"sub", caller.account_id},     {"name", name},
                        {"join", join},                 {"iat", now / 1000},
                        {"exp", (now + ms_of(kBadgeLifetime)) / 1000}};
    return answer_json({{"badge", key.sign(dump(badge))}});
  }

  // --- entry history -------------------------------------------------------

  HttpResponse list_entries(const Caller& caller) {
    const std::int64_t now = now_ms();
    // Old entries are cleared out here for all accounts, not just the caller's.
    db.prepare("DELETE FROM entries WHERE at < ?").bind({now - ms_of(kEntryHistoryKept)}).run();
    // The left joins keep entries whose device has since been signed out and deleted; COALESCE
    // gives these an empty name. Entries of the same millisecond are put newest first by rowid.
    auto rows = db.prepare(
        "SELECT e.id, e.at, e.from_device_id, COALESCE(f.name, ''), e.to_device_id, COALESCE(t.name, ''), "
        "e.outcome, e.ended_at, e.not_me_at FROM entries e "
        "LEFT JOIN devices f ON f.account_id = e.account_id AND f.device_id = e.from_device_id "
        "LEFT JOIN devices t ON t.account_id = e.account_id AND t.device_id = e.to_device_id "
        "WHERE e.account_id = ? ORDER BY e.at DESC, e.rowid DESC");
    rows.bind({caller.account_id});
    json entries = json::array();
    while (rows.step()) {
      const auto time_or_null = [&](int column) {
        return rows.is_null(column) ? json(nullptr) : json(iso_time(rows.integer(column)));
      };
      entries.push_back({{"id", rows.text(0)},
                         {"at", iso_time(rows.integer(1))},
                         {"from_device_id", rows.text(2)},
                         {"from_name", rows.text(3)},
                         {"to_device_id", rows.text(4)},
                         {"to_name", rows.text(5)},
                         {"outcome", rows.text(6)},
                         {"ended_at", time_or_null(7)},
                         {"not_me_at", time_or_null(8)}});
    }
    return answer_json({{"entries", entries}});
  }

  HttpResponse report_entry(const Caller& caller, const std::string& id, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string report = text_member(body, "report");
    if (report != "entered" && report != "ended" && report != "wrong_password" && report != "locked") bad_request();
    auto row = db.prepare("SELECT to_device_id, from_device_id FROM entries WHERE id = ? AND account_id = ?");
    row.bind({id, caller.account_id});
    if (!row.step()) refuse(http::status::not_found, "not_found");
    // Only the device that was entered knows what happened there.
    if (row.text(0) != caller.device_id) refuse(http::status::forbidden, "not_target");
    const std::string from = row.text(1);
    // Only the first end is kept, and the outcome stays as it was. "entered" without an ended_at
    // is how delete_entries recognises an entry that is still open.
    if (report == "ended") {
      db.prepare("UPDATE entries SET ended_at = ? WHERE id = ? AND ended_at IS NULL").bind({now_ms(), id}).run();
    } else {
      db.prepare("UPDATE entries SET outcome = ? WHERE id = ?").bind({report, id}).run();
      // A wrong password is only recorded. Entering and being locked also send a notice, and an
      // end does not.
      if (report != "wrong_password") notify(caller.account_id, id, report.c_str(), from, caller.device_id);
    }
    return answer_nothing();
  }

  HttpResponse disown_entry(const Caller& caller, const std::string& id) {
    auto row = db.prepare("SELECT from_device_id, to_device_id FROM entries WHERE id = ? AND account_id = ?");
    row.bind({id, caller.account_id});
    if (!row.step()) refuse(http::status::not_found, "not_found");
    const std::string from = row.text(0);
    const std::string to = row.text(1);
    // The mark, the sign-out and the switched-off access are committed together, so an entry is
    // not shown as disowned while the device that entered still has its session.
    Transaction transaction(db);
    // Repeating the request keeps the time of the first. The steps below run again and change
    // nothing if the state is still the same.
    db.prepare("UPDATE entries SET not_me_at = ? WHERE id = ? AND not_me_at IS NULL").bind({now_ms(), id}).run();
    // The device that entered is signed out, and the one entered stops
    // letting devices in without approval.
    end_sessions_of_device(caller.account_id, from, "signed_out");
    db.prepare("DELETE FROM devices WHERE account_id = ? AND device_id = ?").bind({caller.account_id, from}).run();
    db.prepare("UPDATE devices SET unattended = NULL WHERE account_id = ? AND device_id = ?")
        .bind({caller.account_id, to})
        .run();
    transaction.commit();
    // Sent after the commit, so no notice goes out for a change that did not take hold.
    notify(caller.account_id, id, "not_me", from, to);
    return answer_nothing();
  }

  HttpResponse delete_entries(const Caller& caller, const json& body) {
    if (!body.is_object()) bad_request();
    const std::string code = text_member(body, "code");
    // No list and an empty list differ: absent or null ids mean all entries that may be deleted,
    // while an empty array deletes none.
    std::optional<std::vector<std::string>> ids;
    if (const auto it = body.find("ids"); it != body.end() && !it->is_null()) {
      if (!it->is_array()) bad_request();
      ids.emplace();
      for (const json& id : *it) {
        if (!id.is_string()) bad_request();
        ids->push_back(id.get<std::string>());
      }
    }
    // The whole body has been checked by now, so a malformed request does not use up an
    // authenticator code.
    const TotpCheck check = check_totp(caller.account_id, code);
    if (check != TotpCheck::passed) refuse_totp(check);
    // Entries newer than this moment are left in place, even when they are named by id.
    const std::int64_t kept_after = now_ms() - ms_of(kEntriesKeptOnDelete);
    // Recent entries and entries still open stay.
    const std::string_view kWhere =
        "account_id = ? AND at <= ? AND NOT (outcome = 'entered' AND ended_at IS NULL)";
    std::int64_t deleted = 0;
    Transaction transaction(db);
    if (!ids) {
      db.prepare("DELETE FROM entries WHERE " + std::string(kWhere)).bind({caller.account_id, kept_after}).run();
      deleted = db.changes();
    } else {
      for (const std::string& id : *ids) {
        // The id placeholder comes first and the two of kWhere follow, so the values are bound in
        // the order id, account, time.
        db.prepare("DELETE FROM entries WHERE id = ? AND " + std::string(kWhere))
            .bind({id, caller.account_id, kept_after})
            .run();
        // changes() covers just the last statement, so the counts are added up. An id that is
        // unknown, protected or named twice adds 0 for the delete that finds nothing.
        deleted += db.changes();
      }
    }
    transaction.commit();
    // Where mail would go out to the owner.
    log::info("account: " + std::to_string(deleted) + " history entries of " + caller.account_id + " deleted");
    return answer_json({{"deleted", deleted}});
  }
};

// The kinds are the texts passed to notify. One that is not listed becomes Unspecified, so a new
// kind needs a line here. The account id is not carried over into the body.
protocol_rendezvous::OwnDeviceNotice notice_body(const EntryNotice& notice) {
  using Kind = protocol_rendezvous::OwnDeviceNoticeKind;
  protocol_rendezvous::OwnDeviceNotice body;
  body.entry_id = notice.entry_id;
  body.kind = notice.kind == "entered"       ? Kind::Entered
              : notice.kind == "locked"      ? Kind::Locked
              : notice.kind == "totp_locked" ? Kind::TotpLocked
              : notice.kind == "not_me"      ? Kind::NotMe
                                             : Kind::Unspecified;
  body.from_device_id = notice.from_device_id;
  body.to_device_id = notice.to_device_id;
  return body;
}

AccountService::AccountService(boost::asio::any_io_executor executor, Options options)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(options))) {}

// Stops both servers while the Impl is still whole, as their handlers use its database and key.
AccountService::~AccountService() {
  impl_->server.stop();
  impl_->page_server.stop();
}

std::string AccountService::url() const { return impl_->server.url(); }

// With this text others can check the tokens, tickets and badges signed here, as one key signs all
// three.
std::string AccountService::verification_key() const { return impl_->key.public_text(); }

// Unlike authenticate, this does not mark the device as active. A store failure is logged and
// looks to the caller like an invalid token, so SqliteError does not leave this method.
std::optional<TokenDevice> AccountService::device_of(std::string_view access_token) {
  try {
    auto caller = impl_->caller_of(access_token, nullptr);
    if (!caller) return std::nullopt;
    return TokenDevice{caller->account_id, caller->device_id};
  } catch (const SqliteError& e) {
    log::warning(std::string("account: store failed: ") + e.what());
    return std::nullopt;
  }
}

// Returns false if there is no such account. SQLite counts matched rows even when the value stays
// the same, so setting the same mark again still returns true. A store failure is thrown to the
// caller here.
bool AccountService::set_staff(std::string_view account_id, bool staff) {
  impl_->db.prepare("UPDATE accounts SET is_staff = ? WHERE id = ?")
      .bind({std::int64_t{staff ? 1 : 0}, std::string(account_id)})
      .run();
  return impl_->db.changes() > 0;
}

// Runs a request through the API routes without a network connection. The browser page is not
// reachable this way.
HttpResponse AccountService::handle(const HttpRequest& request) { return impl_->handle(request, false); }

}  // namespace nivor::local_services
