/*
 * Turns account failures, instants, durations and sign-in data into the values and texts the
 * account screens show. The functions keep no state of their own. Each one picks its rounding:
 * resend waits and entry lengths go up, the time since last active goes down. Failures come in as
 * exception pointers and are rethrown inside to find their type.
 */
#include "account_texts.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "account_session.h"

namespace nivor::ui {

namespace {

// Microseconds of the units of a wait or of the time since last active.
constexpr qint64 kSecond = 1000 * 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

}  // namespace

// The source is only a variable here, so callers mark their literals with QT_TRANSLATE_NOOP for
// lupdate to find. Texts with %n call translate directly, because this passes no count.
QString account_tx(const char* source) { return QCoreApplication::translate("AccountScreens", source); }

// The pointer must not be null: rethrowing a null one is undefined behaviour.
QString account_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountError& error) {
    return accountErrorText(error.code());
  } catch (...) {
    return accountErrorText(QStringLiteral("bad_answer"));
  }
}

std::optional<QString> account_error_code(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountError& error) {
    return error.code();
  } catch (...) {
    return std::nullopt;
  }
}

// Cuts to whole milliseconds, so going through instant_of_ms afterwards does not bring back the
// microseconds.
double ms_of(Instant at) { return double(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()); }

Instant instant_of_ms(double ms) { return Instant(std::chrono::microseconds(qint64(ms * 1000.0))); }

QString device_or_any(const QString& name) {
  return name.isEmpty() ? account_tx(QT_TRANSLATE_NOOP("AccountScreens", "A device of the account")) : name;
}

// 75 gives "1:15" and 5 gives "0:05". Minutes are not carried into hours, so 3600 gives "60:00"; a
// negative wait gives "0:00".
QString countdownText(qint64 seconds) {
  seconds = std::max<qint64>(seconds, 0);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

qint64 resendWaitSeconds(Instant resendAfter, Instant now) {
  const qint64 micros = (resendAfter - now).count();
  if (micros <= 0) return 0;
  // Adding one microsecond less than a second rounds the division up: 1 microsecond left gives 1,
  // and 1,000,001 give 2.
  return (micros + (kSecond - 1)) / kSecond;
}

QString lastActiveText(std::chrono::microseconds passed) {
  const qint64 micros = passed.count();
  if (micros < kMinute) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "just now"));
  if (micros < kHour) {
    const qint64 minutes = micros / kMinute;
    // One has its own text because without a loaded translation %n only puts in the number, which
    // would read "1 minutes ago".
    return minutes == 1 ? QCoreApplication::translate("AccountScreens", "1 minute ago")
                        : QCoreApplication::translate("AccountScreens", "%n minutes ago", nullptr, int(minutes));
  }
  if (micros >= kDay) {
    const qint64 days = micros / kDay;
    const int shown = days > INT32_MAX ? INT32_MAX : int(days);
    return days == 1 ? QCoreApplication::translate("AccountScreens", "1 day ago")
                     : QCoreApplication::translate("AccountScreens", "%n days ago", nullptr, shown);
  }
  // Only 1 to 23 whole hours get here; 47 hours already gave "1 day ago".
  const qint64 hours = micros / kHour;
  return hours == 1 ? QCoreApplication::translate("AccountScreens", "1 hour ago")
                    : QCoreApplication::translate("AccountScreens", "%n hours ago", nullptr, int(hours));
}

qint64 entryMinutes(Instant at, Instant endedAt) {
  constexpr qint64 kMostMinutes = 1048576;
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(endedAt - at).count();
  if (seconds <= 0) return 1;
  // Part seconds are already cut: 60.9 s count as 60 and give 1 minute, while 61 s give 2.
  const qint64 minutes = (seconds + 59) / 60;
  return std::clamp<qint64>(minutes, 1, kMostMinutes);
}

QString groupedSecret(const QString& secret) {
  QStringList groups;
  // The last group takes what is left: ten characters give groups of 4, 4 and 2.
  for (qsizetype i = 0; i < secret.size(); i += 4) groups.append(secret.mid(i, 4));
  return groups.join(QLatin1Char(' '));
}

QString methodName(const QString& method) {
  if (method == QLatin1String("phone")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Mobile number"));
  if (method == QLatin1String("email")) return account_tx(QT_TRANSLATE_NOOP("AccountScreens", "Email"));
  if (method == QLatin1String("google")) return QStringLiteral("Google");
  if (method == QLatin1String("line")) return QStringLiteral("LINE");
  if (method == QLatin1String("apple")) return QStringLiteral("Apple");
  // A method not listed above is shown by its raw name rather than as an empty title.
  return method;
}

}  // namespace nivor::ui
