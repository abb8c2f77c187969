#pragma once

// The account service's answers read into records, and the bodies sent to it.
// A reader fails with AccountError("bad_answer") when a required member is
// missing or a member has the wrong type.

#include <nlohmann/json.hpp>

#include <optional>

#include "account_api.h"

namespace nivor::ui::account_json {

using Json = nlohmann::ordered_json;

// The body as JSON; none for an empty body. Not strict UTF-8, not JSON, or a
// NUL byte anywhere: AccountError("network").
std::optional<Json> parse_body(const QByteArray& body);
// The member "code" of a failure answer when it is a text.
std::optional<QString> failure_code(const std::optional<Json>& body);

// Standard Base64 with padding; none when the text is not exactly that.
std::optional<QByteArray> from_base64(const QString& text);

TokenPair read_token_pair(const std::optional<Json>& body);
AccountInfo read_account_info(const std::optional<Json>& body);
MyDevice read_device(const Json& member);
QList<MyDevice> read_devices(const std::optional<Json>& body);
UnattendedEntry read_entry(const Json& member);
QList<UnattendedEntry> read_entries(const std::optional<Json>& body);
TotpEnrolment read_totp_enrolment(const std::optional<Json>& body);
OtpChallenge read_otp_challenge(const std::optional<Json>& body);
BrowserStart read_browser_start(const std::optional<Json>& body);
QList<SignInWay> read_sign_in_ways(const std::optional<Json>& body);
QByteArray read_photo(const std::optional<Json>& body);
// A required text member.
QString read_text(const std::optional<Json>& body, const char* key);
bool read_enrolled(const std::optional<Json>& body);
qint64 read_deleted(const std::optional<Json>& body);

// Reads a whole answer body as request `kind` does (for the fuzz target):
// 0 token pair, 1 account, 2 devices, 3 entries, 4 challenge, 5 browser
// start, 6 ways, 7 enrolment, 8 deleted.
void read_any(int kind, const QByteArray& body);

}  // namespace nivor::ui::account_json
