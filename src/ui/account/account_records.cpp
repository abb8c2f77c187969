/*
 * Converts between the account service's JSON and typed records, with the time, URI and Base64
 * conversions this needs. An answer goes through parse_body and then one reader, which takes its
 * members through small helpers that throw at the first mismatch. Text that is no JSON fails as
 * "network", JSON of the wrong shape as "bad_answer". A null member counts as absent throughout
 * the helpers. The stored session reuses the token reader, but its own reader turns these errors
 * into no value.
 */
#include "account_api.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cctype>
#include <cmath>

#include "account_json.h"
#include "account_session.h"

namespace nivor::ui {

using account_json::Json;

namespace {

using namespace std::chrono;

// Pads to two digits: 7 becomes "07".
QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// ---- times -------------------------------------------------------------------

std::optional<Instant> parse_instant(const QString& text) {
  // Wider than what format_instant writes: a space may replace "T", a comma the point, seconds may
  // be missing, and an offset may be "+07", "+0700" or "+07:00". Groups 1 to 3 are the date, 4 to
  // 6 the time, 7 the fraction and 8 the zone.
  static const QRegularExpression form(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const year_month_day date{year{m.captured(1).toInt()}, month{m.captured(2).toUInt()}, day{m.captured(3).toUInt()}};
  const int hour = m.captured(4).toInt();
  const int minute = m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  // The pattern checks digits only, so ranges are checked here: date.ok() refuses 2025-02-29, and
  // a leap second written as 60 is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  QString fraction = m.captured(7);
  // Brings the fraction to exactly six digits, so that it reads as microseconds: "5" becomes
  // 500000, "1234567" is cut to 123456 without rounding, and a missing one becomes 0.
  fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
  const microseconds micros{fraction.toLongLong()};
  const seconds clock = hours{hour} + minutes{minute} + seconds{second};
  const QString zone = m.captured(8);
  if (zone.isEmpty()) {
    // Local time: the offset of that wall-clock time here.
    const QDateTime local(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                          QTime(hour, minute, second), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    // QDateTime was given whole seconds only; adding the fraction afterwards keeps the digits
    // below a millisecond.
    return Instant{seconds{local.toSecsSinceEpoch()}} + micros;
  }
  Instant at = sys_days{date} + clock + micros;
  if (zone != QLatin1String("Z")) {
    const int sign = zone.front() == QLatin1Char('-') ? -1 : 1;
    // Without the colon, "+05:30" and "+0530" read alike; "+07" has no minutes and gets 0.
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int oh = digits.left(2).toInt();
    const int om = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (oh > 23 || om > 59) return std::nullopt;
    // An offset says how far local time is ahead of UTC, so it is subtracted: 09:30+07:00 is
    // 02:30Z, and 09:30-05:30 is 15:00Z.
    at -= sign * (hours{oh} + minutes{om});
  }
  // Only what format_instant writes back the same (four-digit years).
  const year utc_year = year_month_day{floor<days>(at)}.year();
  // The year is checked after the offset is applied, since that can cross a year's end:
  // 9999-12-31T23:00-02:00 falls in year 10000 and is refused.
  if (utc_year < year{1} || utc_year > year{9999}) return std::nullopt;
  return at;
}

QString format_instant(Instant at) {
  // floor, not truncation, keeps the time of day positive before 1970: one microsecond before the
  // epoch is 1969-12-31T23:59:59.999999Z.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{at - day};
  const auto micros = clock.subseconds().count();
  QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                     .arg(static_cast<int>(date.year()), 4, 10, QLatin1Char('0'))
                     .arg(two(static_cast<int>(static_cast<unsigned>(date.month()))))
                     .arg(two(static_cast<int>(static_cast<unsigned>(date.day()))))
                     .arg(two(static_cast<int>(clock.hours().count())))
                     .arg(two(static_cast<int>(clock.minutes().count())))
                     .arg(two(static_cast<int>(clock.seconds().count())))
                     .arg(static_cast<int>(micros / 1000), 3, 10, QLatin1Char('0'));
  // The last three digits follow the milliseconds directly: 123456 microseconds give ".123456",
  // 123000 give ".123". Nothing is lost, so parse_instant reads back the same instant.
  if (micros % 1000 != 0) text += QStringLiteral("%1").arg(static_cast<int>(micros % 1000), 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

// The cast drops whatever the system clock counts below a microsecond, so the value survives being
// written and read.
Instant now_instant() { return time_point_cast<microseconds>(system_clock::now()); }

// ---- texts -------------------------------------------------------------------

QString percent_encode(const QString& text) {
  // toPercentEncoding keeps letters, digits and - . _ ~ by itself; this list adds the remaining
  // marks. A space becomes "%20" and "é" becomes "%C3%A9".
  static const QByteArray kept = "-_.!~*'()";
  return QString::fromLatin1(text.toUtf8().toPercentEncoding(kept));
}

std::optional<QString> percent_decode(const QString& text) {
  const QByteArray raw = text.toUtf8();
  // fromPercentEncoding reports no error, so each "%" is checked beforehand. A "+" is left as it
  // is, not read as a space.
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    // The length test comes first, so the two bytes after the "%" exist when read: "%4" has size
    // 2, and 0 + 2 >= 2 refuses it. The casts are needed because isxdigit is undefined for
    // negative char values.
    if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return std::nullopt;
    }
  }
  const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
  // Stateless makes a sequence cut off at the end an error instead of keeping it for a next call,
  // so "%C3" alone is refused.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens in this conversion to QString; hasError() tells nothing about these bytes
  // before it.
  QString decoded = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

// text() reads code_, which is set by then because it is declared before what_. The text is stored
// so that the pointer from what() lives as long as the exception.
AccountError::AccountError(QString code) : code_(std::move(code)), what_(text().toStdString()) {}

// An exact, case-sensitive match; any other code, "network" and "bad_answer" included, leaves the
// account signed in.
bool is_signed_out_code(const QString& code) {
  return code == QLatin1String("signed_in_elsewhere") || code == QLatin1String("signed_out") ||
         code == QLatin1String("refresh_reused") || code == QLatin1String("expired") ||
         code == QLatin1String("invalid_token");
}

bool AccountError::signedOut() const { return is_signed_out_code(code_); }

// Member names and time format match what read_token_pair expects, so the written pair can be read
// back.
QByteArray TokenPair::toJson() const {
  Json json = Json::object();
  json["access_token"] = accessToken.toStdString();
  json["access_expires_at"] = format_instant(accessExpiresAt).toStdString();
  json["refresh_token"] = refreshToken.toStdString();
  return QByteArray::fromStdString(json.dump());
}

// An absent argument keeps the field, while an empty name does replace the old one. Id, identities
// and staff mark are always carried over.
AccountInfo AccountInfo::copyWith(std::optional<QString> name, std::optional<bool> has_photo,
                                  std::optional<bool> show_photo) const {
  AccountInfo copy = *this;
  if (name) copy.displayName = *name;
  if (has_photo) copy.hasPhoto = *has_photo;
  if (show_photo) copy.showPhoto = *show_photo;
  return copy;
}

// These names are also compared with the service's list in read_sign_in_ways, so changing one
// makes that way disappear from the answer.
QString value_name(SignInWay way) {
  switch (way) {
    case SignInWay::phone: return QStringLiteral("phone");
    case SignInWay::email: return QStringLiteral("email");
    case SignInWay::line: return QStringLiteral("line");
    case SignInWay::google: return QStringLiteral("google");
    case SignInWay::apple: return QStringLiteral("apple");
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new way has no name.
  return {};
}

QString value_name(OtpChannel channel) {
  return channel == OtpChannel::phone ? QStringLiteral("phone") : QStringLiteral("email");
}

QString value_name(BrowserProvider provider) {
  return provider == BrowserProvider::google ? QStringLiteral("google") : QStringLiteral("line");
}

// ---- readers -----------------------------------------------------------------

namespace account_json {

namespace {

// Being noreturn, it lets the callers use a pointer or optional right after the check without a
// further branch.
[[noreturn]] void bad() { throw AccountError(QString::fromLatin1(kBadAnswer)); }

// The reference points into the caller's body, which must outlive it. An empty answer arrives here
// as no value and fails.
const Json& object(const std::optional<Json>& body) {
  if (!body || !body->is_object()) bad();
  return *body;
}

// Gives null for a missing member and for a JSON null alike, so callers decide between a default
// and a failure. The pointer is into the given JSON and lives no longer than it.
const Json* member(const Json& json, const char* key) {
  if (!json.is_object()) bad();
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

// Nothing is converted: a number where a text belongs is a failure.
QString text(const Json& value) {
  if (!value.is_string()) bad();
  return QString::fromStdString(value.get_ref<const std::string&>());
}

QString required_text(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr) bad();
  return text(*value);
}

// The fallback stands in for absence only; a member of the wrong type still fails.
QString optional_text(const Json& json, const char* key, QString fallback = {}) {
  const Json* value = member(json, key);
  return value == nullptr ? fallback : text(*value);
}

// Only true and false are taken; 0, 1 or "true" fail rather than being converted.
bool optional_bool(const Json& json, const char* key, bool fallback) {
  const Json* value = member(json, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) bad();
  return value->get<bool>();
}

Instant time_of(const Json& value) {
  const std::optional<Instant> at = parse_instant(text(value));
  if (!at) bad();
  return *at;
}

Instant required_time(const Json& json, const char* key) {
  const Json* value = member(json, key);
  if (value == nullptr) bad();
  return time_of(*value);
}

// None when absent or not a text.
std::optional<Instant> loose_time(const Json& json, const char* key) {
  const Json* value = member(json, key);
  // Lenient about the type only: a number gives none, but a text that is no time still fails the
  // whole answer.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return time_of(*value);
}

// Checks a member whose value is not kept, so that a wrong type there fails the answer as it does
// for the members that are kept.
void type_only_text(const Json& json, const char* key) {
  if (const Json* value = member(json, key)) (void)text(*value);
}

const Json& required_list(const std::optional<Json>& body, const char* key) {
  const Json* list = member(object(body), key);
  if (list == nullptr || !list->is_array()) bad();
  // All items are checked before any is read, so one that is no object fails the whole list
  // instead of being left out.
  for (const Json& item : *list) {
    if (!item.is_object()) bad();
  }
  return *list;
}

}  // namespace

std::optional<Json> parse_body(const QByteArray& body) {
  // An empty body is not an error here, as some requests have no answer to read; a reader that
  // needs an object turns it into "bad_answer".
  if (body.isEmpty()) return std::nullopt;
  // A NUL byte is never part of a JSON text, and would end nlohmann's input.
  if (body.contains('\0')) throw AccountError(QStringLiteral("network"));
  // The parser checks UTF-8 inside strings; outside them only ASCII is JSON.
  Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  // With exceptions switched off, the parser marks bad input as discarded, and this turns it into
  // the one error type callers expect.
  if (json.is_discarded()) throw AccountError(QStringLiteral("network"));
  return json;
}

// Avoids the throwing helpers on purpose of its use: for an already failed request, a body of
// another shape just means there is no code.
std::optional<QString> failure_code(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("code");
  if (it == body->end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QByteArray> from_base64(const QString& text) {
  const QByteArray raw = text.toLatin1();
  // Qt also decodes Base64 without its padding, so the length is checked here: "QQ==" gives the
  // one byte "A", while "QQ" is refused. An empty text gives empty bytes.
  if (raw.size() % 4 != 0 || text.size() != raw.size()) return std::nullopt;
  for (char c : raw) {
    // The URL-safe alphabet is not accepted, only "+" and "/".
    if (c == '-' || c == '_') return std::nullopt;
  }
  // Without this flag Qt skips foreign characters; with it a space or line break makes the
  // decoding fail.
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Serves both the service's answer and the stored session. Only account_created may be missing,
// and then counts as false.
TokenPair read_token_pair(const std::optional<Json>& body) {
  const Json& json = object(body);
  TokenPair pair;
  pair.accessToken = required_text(json, "access_token");
  pair.accessExpiresAt = required_time(json, "access_expires_at");
  pair.refreshToken = required_text(json, "refresh_token");
  pair.accountCreated = optional_bool(json, "account_created", false);
  return pair;
}

AccountInfo read_account_info(const std::optional<Json>& body) {
  const Json& json = object(body);
  AccountInfo info;
  info.accountId = required_text(json, "account_id");
  info.displayName = optional_text(json, "display_name");
  // No identities at all gives an empty list, but one identity without a "method" fails the whole
  // record.
  if (const Json* identities = member(json, "identities")) {
    if (!identities->is_array()) bad();
    for (const Json& identity : *identities) {
      if (!identity.is_object()) bad();
      info.identities.push_back({required_text(identity, "method"), optional_text(identity, "label")});
    }
  }
  info.isStaff = optional_bool(json, "is_staff", false);
  // Absent means shown, the same default as in AccountInfo and in AccountModel::showPhoto.
  info.showPhoto = optional_bool(json, "show_photo", true);
  info.hasPhoto = optional_bool(json, "has_photo", false);
  return info;
}

MyDevice read_device(const Json& json) {
  MyDevice device;
  device.id = required_text(json, "device_id");
  device.name = optional_text(json, "name");
  device.platform = optional_text(json, "platform");
  type_only_text(json, "app_version");
  device.lastActiveAt = required_time(json, "last_active_at");
  device.thisDevice = optional_bool(json, "this_device", false);
  // A key that is absent or not a text leaves the device without one; a text that is not proper
  // Base64 fails the answer.
  if (const Json* key = member(json, "device_key"); key != nullptr && key->is_string()) {
    device.deviceKey = from_base64(text(*key));
    if (!device.deviceKey) bad();
  }
  if (const Json* kind = member(json, "unattended")) device.unattended = text(*kind);
  return device;
}

QList<MyDevice> read_devices(const std::optional<Json>& body) {
  QList<MyDevice> devices;
  for (const Json& item : required_list(body, "devices")) devices.push_back(read_device(item));
  return devices;
}

UnattendedEntry read_entry(const Json& json) {
  UnattendedEntry entry;
  entry.id = required_text(json, "id");
  entry.at = required_time(json, "at");
  type_only_text(json, "from_device_id");
  entry.fromName = optional_text(json, "from_name");
  type_only_text(json, "to_device_id");
  entry.toName = optional_text(json, "to_name");
  entry.outcome = required_text(json, "outcome");
  // Both times stay empty when the service leaves them out or sends null.
  entry.endedAt = loose_time(json, "ended_at");
  entry.notMeAt = loose_time(json, "not_me_at");
  return entry;
}

QList<UnattendedEntry> read_entries(const std::optional<Json>& body) {
  QList<UnattendedEntry> entries;
  for (const Json& item : required_list(body, "entries")) entries.push_back(read_entry(item));
  return entries;
}

TotpEnrolment read_totp_enrolment(const std::optional<Json>& body) {
  const Json& json = object(body);
  return {required_text(json, "secret"), required_text(json, "url")};
}

OtpChallenge read_otp_challenge(const std::optional<Json>& body) {
  const Json& json = object(body);
  return {required_text(json, "otp_id"), required_time(json, "resend_after")};
}

BrowserStart read_browser_start(const std::optional<Json>& body) {
  const Json& json = object(body);
  BrowserStart start{required_text(json, "attempt_id"), required_text(json, "authorize_url")};
  // StrictMode reports a malformed URL instead of repairing it as Qt's default mode does; an empty
  // text is refused as well.
  if (!QUrl(start.authorizeUrl, QUrl::StrictMode).isValid()) bad();
  return start;
}

QList<SignInWay> read_sign_in_ways(const std::optional<Json>& body) {
  QList<SignInWay> ways;
  const Json* methods = member(object(body), "methods");
  if (methods == nullptr) return ways;
  if (!methods->is_array()) bad();
  QStringList names;
  for (const Json& name : *methods) {
    // Items that are not texts are skipped rather than refused, and names unknown here match
    // nothing below, so the service may add ways without breaking this reader.
    if (name.is_string()) names.push_back(text(name));
  }
  // The result follows this fixed order, not the service's, and holds each way once: ["google",
  // "phone", "google"] gives phone, google.
  for (SignInWay way : {SignInWay::phone, SignInWay::email, SignInWay::line, SignInWay::google, SignInWay::apple}) {
    if (names.contains(value_name(way))) ways.push_back(way);
  }
  return ways;
}

QByteArray read_photo(const std::optional<Json>& body) {
  const std::optional<QByteArray> bytes = from_base64(required_text(object(body), "photo"));
  if (!bytes) bad();
  return *bytes;
}

QString read_text(const std::optional<Json>& body, const char* key) { return required_text(object(body), key); }

// There is no default: an absent or null answer fails rather than being taken for "not enrolled".
bool read_enrolled(const std::optional<Json>& body) {
  const Json* value = member(object(body), "enrolled");
  if (value == nullptr || !value->is_boolean()) bad();
  return value->get<bool>();
}

qint64 read_deleted(const std::optional<Json>& body) {
  const Json* value = member(object(body), "deleted");
  if (value == nullptr) return 0;
  if (value->is_number_integer()) {
    // Values above INT64_MAX are stored unsigned and would turn negative in a qint64, so
    // 9223372036854775808 is refused.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) bad();
    return value->get<qint64>();
  }
  if (!value->is_number_float()) bad();
  const double number = value->get<double>();
  // The bound keeps the cast below defined and stays under 2^53, up to which a double holds every
  // whole number exactly. A fraction is then cut off: 3.7 gives 3.
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) bad();
  return static_cast<qint64>(number);
}

// Errors pass on to the caller. Every kind outside 0 to 7 is read as a deletion count.
void read_any(int kind, const QByteArray& body) {
  const std::optional<Json> json = parse_body(body);
  switch (kind) {
    case 0: (void)read_token_pair(json); break;
    case 1: (void)read_account_info(json); break;
    case 2: (void)read_devices(json); break;
    case 3: (void)read_entries(json); break;
    case 4: (void)read_otp_challenge(json); break;
    case 5: (void)read_browser_start(json); break;
    case 6: (void)read_sign_in_ways(json); break;
    case 7: (void)read_totp_enrolment(json); break;
    default: (void)read_deleted(json); break;
  }
}

}  // namespace account_json

// ---- the stored session ------------------------------------------------------

namespace aj = account_json;

// The token members are those of TokenPair::toJson; "device_key" is added only when there is a
// pair, with both halves in the padded Base64 that from_base64 accepts.
QByteArray session_record(const TokenPair& tokens, const std::optional<DeviceKeyPair>& keyPair) {
  Json json = Json::object();
  json["access_token"] = tokens.accessToken.toStdString();
  json["access_expires_at"] = format_instant(tokens.accessExpiresAt).toStdString();
  json["refresh_token"] = tokens.refreshToken.toStdString();
  if (keyPair) {
    Json key = Json::object();
    key["private"] = keyPair->privateKey.toBase64().toStdString();
    key["public"] = keyPair->publicKey.toBase64().toStdString();
    json["device_key"] = key;
  }
  return QByteArray::fromStdString(json.dump());
}

std::optional<StoredSession> read_session_record(const QString& text) {
  try {
    const std::optional<Json> json = aj::parse_body(text.toUtf8());
    // An empty text gives no JSON, which makes read_token_pair throw, so json holds an object in
    // the lines after this one.
    StoredSession stored{aj::read_token_pair(json), std::nullopt};
    // The mark belongs to a fresh sign-in, so it is cleared even if the stored text contains it.
    stored.tokens.accountCreated = false;
    auto key = json->find("device_key");
    // A missing or incomplete key leaves a session with tokens only.
    if (key != json->end() && key->is_object()) {
      auto priv = key->find("private");
      auto pub = key->find("public");
      if (priv != key->end() && pub != key->end() && priv->is_string() && pub->is_string()) {
        const auto private_key = aj::from_base64(QString::fromStdString(priv->get<std::string>()));
        const auto public_key = aj::from_base64(QString::fromStdString(pub->get<std::string>()));
        // A key that is present but cannot be decoded discards the whole session, tokens included,
        // instead of continuing without the pair.
        if (!private_key || !public_key) return std::nullopt;
        stored.keyPair = DeviceKeyPair{*private_key, *public_key};
      }
    }
    return stored;
  } catch (const AccountError&) {
    return std::nullopt;
  }
}

}  // namespace nivor::ui
