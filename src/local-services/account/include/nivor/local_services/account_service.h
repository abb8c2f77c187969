#pragma once

// The local account service: HTTPS with JSON bodies on its own loopback port
// (by default 48621, base address "https://localhost:48621", the CA of the
// other local services). Accounts, devices, sessions, authenticators and the
// history of entries without approval live in SQLite (WAL) in the data
// folder, as "account.db"; the Ed25519 key that signs access tokens, entry
// tickets and staff badges lives beside it ("entry-key.pem", mode 0600) with
// its public half as base64url in "entry-key.pub".
//
// One-time sign-in codes are not sent anywhere: each is written to the
// service's log as "account: code <6 digits> for <channel> <destination>"
// and handed to Options::on_code. The browser sign-in page stands in for a
// real provider: it asks for a code written the same way, with the channel
// "line" or "google" and the destination "sign-in <attempt id>", so that
// only the owner of the log signs in there.
//
// Routes (token: "authorization: Bearer <access token>"):
//   GET    /v1/auth/methods                          {"methods":[...]}
//   POST   /v1/auth/otp/request                      {"otp_id","resend_after"}
//   POST   /v1/auth/otp/verify                       token pair
//   POST   /v1/auth/web/start                        {"attempt_id","authorize_url"}
//   POST   /v1/auth/web/finish                       token pair (PKCE S256)
//   POST   /v1/auth/refresh                          token pair
//   POST   /v1/auth/sign-out                         token
//   GET | PATCH | DELETE /v1/me                      token
//   GET | PUT | DELETE   /v1/me/photo                token ("no_photo" 404)
//   PUT    /v1/me/heard-from                         token
//   GET    /v1/me/devices                            token
//   PUT    /v1/me/devices/this                       token
//   PUT    /v1/me/devices/this/unattended            token
//   PUT    /v1/me/devices/{id}/name                  token
//   DELETE /v1/me/devices/{id}                       token
//   POST   /v1/me/devices/{id}/unattended-ticket     token; {"ticket"}
//   POST   /v1/me/staff-badge                        token; {"badge"}
//   GET | POST /v1/me/unattended-totp                token
//   POST   /v1/me/unattended-totp/confirm            token
//   GET    /v1/me/unattended-entries                 token
//   PUT    /v1/me/unattended-entries/{id}            token
//   POST   /v1/me/unattended-entries/{id}/not-me     token
//   POST   /v1/me/unattended-entries/delete          token; {"deleted"}
// The browser sign-in page (the authorize address) is plain HTTP on a second
// loopback port, as the system browser does not trust the local CA:
//   GET    /v1/auth/web/page?attempt=&state=         the page and its form;
//   POST   /v1/auth/web/page                         the form (attempt, label,
//          code, choice), answered 303 to nivor://auth/callback?attempt=
//          &state=&code= (or &error=cancelled); a wrong code shows the form
//          again (400), the fifth ends the attempt
// Failures: a status and {"code": ...}; the access token's codes are
// "invalid_token", "expired", "signed_out", "signed_in_elsewhere" and
// "refresh_reused" (401). Request bodies over 1 MiB are refused (413,
// "too_large"); a connection that begins no request within 5 s, or whose
// request is not read within 15 s, is closed, and connections are limited in
// all and per local user (HttpsServer). Codes of all destinations together
// are limited too (kCodesBurst, then one per kCodeRefill): more are refused
// with "too_many_codes" (429).
//
// Threads: construct, call and destroy on the executor's thread (or while it
// is not running), and run that executor on one thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "nivor/base/clock.h"
#include "nivor/local_services/https_server.h"
#include "nivor/local_services/local_ca.h"
#include "nivor/protocol_rendezvous/own_device.h"

namespace nivor::local_services {

inline constexpr const char* kAccountDatabaseFile = "account.db";

// Lifetimes and limits of the service.
inline constexpr std::chrono::minutes kAccessTokenLifetime{15};
inline constexpr std::chrono::days kRefreshTokenLifetime{90};
inline constexpr std::chrono::minutes kOtpLifetime{10};
inline constexpr std::chrono::seconds kOtpResendWait{30};
inline constexpr int kOtpTries = 5;                      // wrong codes for one challenge
inline constexpr int kOtpCodesPerWindow = 5;             // codes for one destination ...
inline constexpr std::chrono::minutes kOtpWindow{15};    // ... within this long
inline constexpr int kCodesBurst = 20;                   // codes of all destinations at once ...
inline constexpr std::chrono::seconds kCodeRefill{2};     // ... and one more this often
inline constexpr int kTotpTries = 5;                     // wrong authenticator codes before ...
inline constexpr std::chrono::minutes kTotpLockout{15};  // ... the codes are locked this long
inline constexpr int kTicketsPerHour = 10;               // per target device
inline constexpr std::chrono::minutes kTicketLifetime{2};
inline constexpr std::chrono::minutes kBadgeLifetime{10};
inline constexpr std::chrono::days kEntryHistoryKept{90};
inline constexpr std::chrono::hours kEntriesKeptOnDelete{24};
inline constexpr std::chrono::minutes kWebAttemptLifetime{10};

// Something that happened to an entry without approval, for the account's
// watching devices: kind "entered", "locked", "totp_locked" or "not_me".
struct EntryNotice {
  std::string account_id;
  std::string entry_id;
  std::string kind;
  std::string from_device_id;
  std::string to_device_id;
};

// The notice as the rendezvous hands it to watching devices.
protocol_rendezvous::OwnDeviceNotice notice_body(const EntryNotice& notice);

// The device an access token was issued for.
struct TokenDevice {
  std::string account_id;
  std::string device_id;
};

class AccountService {
 public:
  struct Options {
    std::filesystem::path folder;  // the data folder; made when missing
    const LocalCa* ca = nullptr;   // required
    std::uint16_t port = 0;        // 0: a free port
    std::uint16_t page_port = 0;   // the sign-in page's; 0: a free port
    // Each one-time code as it is made (besides the log line).
    std::function<void(std::string_view channel, std::string_view destination, std::string_view code)> on_code;
    // Each entry notice as it happens (the program hands them to the
    // rendezvous, which tells the account's watching devices).
    std::function<void(const EntryNotice&)> on_notice;
    // Wall time of every decision; the system clock when null.
    std::shared_ptr<const Clock> clock;
  };

  // Opens the store and the key (making both on first start) and listens.
  // Throws std::runtime_error when any of them cannot be had.
  AccountService(boost::asio::any_io_executor executor, Options options);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // "https://localhost:<port>": the client's base address.
  std::string url() const;
  // The verification key (43 characters of base64url).
  std::string verification_key() const;
  // The account and device of a valid access token (for the rendezvous).
  std::optional<TokenDevice> device_of(std::string_view access_token);
  // Marks an account as staff (staff badges); false when there is no such account.
  bool set_staff(std::string_view account_id, bool staff);
  // Answers one request as the server would (the server calls this).
  HttpResponse handle(const HttpRequest& request);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nivor::local_services
