#pragma once

// Texts and small conversions shared by the account screens' models.

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

#include "account_api.h"

namespace nivor::ui {

// "m:ss" of a wait in whole seconds.
QString countdownText(qint64 seconds);
// Seconds until `resendAfter`, rounded up; zero once it has passed.
qint64 resendWaitSeconds(Instant resendAfter, Instant now);
// "just now", "5 minutes ago", … for the time passed since a device was
// last active (cut to whole units; a time in the future is "just now").
QString lastActiveText(std::chrono::microseconds passed);
// The minutes an ended entry lasted: whole seconds divided by 60, rounded
// up, within 1 to 1,048,576.
qint64 entryMinutes(Instant at, Instant endedAt);
// The setup key in groups of four, joined with single spaces.
QString groupedSecret(const QString& secret);
// The title of a way to sign in of the account record.
QString methodName(const QString& method);

// A text of the account screens in the current language.
QString account_tx(const char* source);
// A failure a screen shows: the account failure's text, or "bad_answer"'s
// for anything else that went wrong under a request.
QString account_failure_text(const std::exception_ptr& failure);
// The account service's code of a failure, none when it is not one.
std::optional<QString> account_error_code(const std::exception_ptr& failure);
// An instant as QML's milliseconds since the epoch, and back.
double ms_of(Instant at);
Instant instant_of_ms(double ms);
// A device's name, or "A device of the account" when it has none.
QString device_or_any(const QString& name);

}  // namespace nivor::ui
