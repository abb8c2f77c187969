/*
 * Builds the sentences the VNC screens show and reads the port field. The free functions hold the
 * rules, and the QML helpers convert loosely typed arguments, replace what is out of range, and
 * pass them on. Texts are translated at each call, so they follow the language in force at that
 * moment.
 */
#include "vnc_texts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace nivor::ui {

QString vnc_failure_text(VncFailure failure) {
  switch (failure) {
    case VncFailure::blocked_public:
      return QCoreApplication::translate("VncTexts", "This address is on the internet. Nivor connects VNC only within a local network or VPN.");
    case VncFailure::blocked_not_a_host:
      return QCoreApplication::translate("VncTexts", "This address is not the address of a single device.");
    case VncFailure::name_not_found:
      return QCoreApplication::translate("VncTexts", "Couldn't find this device. Check the name or address again.");
    case VncFailure::could_not_connect:
      return QCoreApplication::translate("VncTexts", 
          "Couldn't connect to this device. Check that VNC or Screen Sharing is on and that it's on the same "
          "network.");
    case VncFailure::not_vnc:
      return QCoreApplication::translate("VncTexts", "The other device is not a VNC server.");
    case VncFailure::unsupported_version:
      return QCoreApplication::translate("VncTexts", "Nivor doesn't support this VNC server version yet.");
    case VncFailure::unsupported_security:
      return QCoreApplication::translate("VncTexts", "Nivor doesn't support this device's sign-in method yet.");
    case VncFailure::password_required:
      return QCoreApplication::translate("VncTexts", "This device needs a password.");
    case VncFailure::username_required:
      return QCoreApplication::translate("VncTexts", "This device needs a user name and password.");
    case VncFailure::sign_in_refused:
      return QCoreApplication::translate("VncTexts", "The user name or password is incorrect.");
    case VncFailure::protocol:
      return QCoreApplication::translate("VncTexts", "The other device sent data Nivor doesn't recognise.");
    case VncFailure::network:
      return QCoreApplication::translate("VncTexts", "The connection dropped.");
    case VncFailure::cancelled:
      return QCoreApplication::translate("VncTexts", "Cancelled.");
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // the compiler warn when a new failure has no text.
  return QCoreApplication::translate("VncTexts", "The connection dropped.");
}

QString last_used_text(const std::optional<QDateTime>& last_used, const QDateTime& now) {
  if (!last_used || !last_used->isValid()) return QCoreApplication::translate("VncTexts", "Never connected");
  const QDate used = last_used->toLocalTime().date();
  // Calendar days are counted, not spans of 24 hours: a use at 23:50 reads as yesterday at 00:10.
  const qint64 days = used.daysTo(now.toLocalTime().date());
  // A date in the future gives a negative count and also reads as today.
  if (days < 1) return QCoreApplication::translate("VncTexts", "Last used today");
  if (days == 1) return QCoreApplication::translate("VncTexts", "Last used yesterday");
  // Covers 2 to 6 days; from 7 on the date is shown. The count fills %n and picks the plural form.
  if (days < 7) return QCoreApplication::translate("VncTexts", "Last used %n days ago", nullptr, int(days));
  return QCoreApplication::translate("VncTexts", "Last used %1").arg(QStringLiteral("%1/%2/%3").arg(used.day()).arg(used.month()).arg(used.year()));
}

std::optional<int> vnc_port_of(const QString& text) {
  const QString trimmed = text.trimmed();
  // Eight digits always fit an int, so toInt() below can't overflow. Leading zeros count towards
  // the eight: "00005900" is read as 5900.
  if (trimmed.isEmpty() || trimmed.size() > 8) return std::nullopt;
  // Only ASCII digits pass, so a sign, an inner space or a digit of another script gives none.
  for (const QChar c : trimmed) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  const int port = trimmed.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// 659 gives 2 columns and 660 gives 3; a width under 220 rounds down to 0 and is raised to 1.
int VncTexts::columnsFor(double width) const { return std::clamp(int(std::floor(width / 220.0)), 1, 5); }

QString VncTexts::failureText(int failure) const {
  // The index comes from QML as a plain int, so one outside the enumeration becomes the network
  // failure before the cast.
  if (failure < 0 || failure >= nivor::bridge::EnumInfo<VncFailure>::count) failure = int(VncFailure::network);
  return vnc_failure_text(VncFailure(failure));
}

QString VncTexts::summary(const QString& address, int port, bool isMac) const {
  // A temporary device carries the three values, so the line is built by the same code as for a
  // saved one.
  VncDevice device;
  device.address = address;
  device.port = port;
  device.isMac = isMac;
  return device.summary();
}

QString VncTexts::lastUsedText(const QVariant& lastUsed) const {
  std::optional<QDateTime> when;
  // A value that can't be converted gives an invalid date, which last_used_text reads as never
  // connected.
  if (lastUsed.isValid() && !lastUsed.isNull()) when = lastUsed.toDateTime();
  return last_used_text(when, QDateTime::currentDateTime());
}

}  // namespace nivor::ui
