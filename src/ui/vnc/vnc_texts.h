#pragma once

// The texts of the VNC screens: failures, when a device was last used, the
// port field, and their helpers for QML.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration>

#include <optional>

#include "vnc_connection.h"

namespace nivor::ui {

// Every VncFailure as the sentence the user reads.
QString vnc_failure_text(VncFailure failure);
// When a saved device was last used, by whole local days before `now`.
QString last_used_text(const std::optional<QDateTime>& last_used, const QDateTime& now);
// The port field read: trimmed digits in 1..65535, else none.
std::optional<int> vnc_port_of(const QString& text);

// The helpers of the VNC screens in QML.
class VncTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit VncTexts(QObject* parent = nullptr) : QObject(parent) {}
  // A date, or null for never.
  Q_INVOKABLE QString lastUsedText(const QVariant& lastUsed) const;
  // Columns of the device grid for a width: one per 220, 1 to 5.
  Q_INVOKABLE int columnsFor(double width) const;
  // `failure`: the VncFailure's index.
  Q_INVOKABLE QString failureText(int failure) const;
  // A device's line under its name (VncDevice::summary), in the current language.
  Q_INVOKABLE QString summary(const QString& address, int port, bool isMac) const;
};

class VncAddressCheckNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VncAddressCheck)
  QML_UNCREATABLE("an enumeration")

 public:
  // In the core's order.
  enum Value { Empty, Allowed, AllowedVpn, NameToResolve, BlockedPublic, BlockedNotAHost };
  Q_ENUM(Value)
};

}  // namespace nivor::ui
