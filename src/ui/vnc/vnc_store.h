#pragma once

// The saved VNC devices: one record per device and the list kept in the
// preference "vnc_devices" as a JSON array. GUI thread only.
//
// Reading is strict and bounded: a text longer than kMaxVncDevicesText, an
// element with a field too long, a port that is not a whole number in
// 1..65535 or a field of the wrong type is not read (the element is
// skipped), and at most kMaxVncDevices devices are read. A stored value
// that is not read in full is never overwritten: the first write after it
// moves it to "vnc_devices.broken", and while that key already holds
// another value writes are refused.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "nivor/ui/host.h"

namespace nivor::ui {

inline constexpr const char* kVncDevicesKey = "vnc_devices";
inline constexpr const char* kVncDevicesBrokenKey = "vnc_devices.broken";
inline constexpr int kVncDefaultPort = 5900;
// Bounds of what is read from and written to the preference.
inline constexpr int kMaxVncDevices = 500;
inline constexpr qsizetype kMaxVncDevicesText = 1024 * 1024;
inline constexpr qsizetype kMaxVncIdChars = 64;
inline constexpr qsizetype kMaxVncNameChars = 256;
inline constexpr qsizetype kMaxVncAddressChars = 255;
inline constexpr qsizetype kMaxVncUserNameChars = 256;
// Beyond this many milliseconds from the epoch a "lastUsed" reads as none.
inline constexpr qint64 kMaxVncLastUsedMs = 8'640'000'000'000'000;

struct VncDevice {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString address MEMBER address)
  Q_PROPERTY(int port MEMBER port)
  Q_PROPERTY(bool isMac MEMBER isMac)
  Q_PROPERTY(QString username MEMBER username)
  Q_PROPERTY(bool starred MEMBER starred)
  // lastUsed for QML: a date, or null when never used.
  Q_PROPERTY(QVariant lastUsedAt READ lastUsedAt)

 public:
  QString id;
  QString name;
  QString address;
  int port = kVncDefaultPort;
  bool isMac = false;
  QString username;
  std::optional<QDateTime> lastUsed;
  bool starred = false;

  // Each given argument replaces its field; none keeps the old value.
  VncDevice copyWith(std::optional<QString> username, std::optional<QDateTime> lastUsed = std::nullopt,
                     std::optional<bool> starred = std::nullopt) const;
  // "192.168.1.20:5901 · VNC": the port only when not 5900, then the kind.
  Q_INVOKABLE QString summary() const;
  QVariant lastUsedAt() const { return lastUsed ? QVariant(*lastUsed) : QVariant(); }
  // Whether every field is within the bounds above (and the id not empty).
  bool storable() const;

  friend bool operator==(const VncDevice&, const VncDevice&) = default;
};

// A new device's id: the current time in microseconds since the epoch.
QString new_vnc_device_id();
// The device a QML value holds, if it holds one.
std::optional<VncDevice> vnc_device_of(const QVariant& value);

// The list as it was read from the stored text.
struct VncDeviceRead {
  QList<VncDevice> devices;
  // The stored value was present but not read in full (not JSON, not an
  // array, an element skipped, over a bound).
  bool incomplete = false;
};
// Reads a stored text by the rules above; never fails.
VncDeviceRead read_vnc_devices(const QString& text);
// The JSON text of the list, members in the stored order.
QString write_vnc_devices(const QList<VncDevice>& devices);

class VncStoreError : public std::runtime_error {
 public:
  enum class Kind {
    // The preferences store did not keep the value.
    notStored,
    // The stored value could not be read and the key that keeps such a
    // value aside is taken.
    brokenValueKept,
    // The device has a field out of bounds, or the list is full.
    refused,
  };
  VncStoreError(Kind kind, const char* what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The list in the preferences; each operation reads it whole and writes it
// whole.
class VncDeviceStore {
 public:
  explicit VncDeviceStore(PreferenceStore& preferences) : preferences_(preferences) {}

  QList<VncDevice> devices() const;
  // Replaces the first entry with the device's id, or appends it. Throws
  // VncStoreError.
  void saveDevice(const VncDevice& device);
  // Removes every entry with this id. Throws VncStoreError.
  void deleteDevice(const QString& id);

 private:
  VncDeviceRead read() const;
  void write(const QList<VncDevice>& devices, bool incomplete);

  PreferenceStore& preferences_;
  // The unreadable value last logged, so that each is logged once.
  mutable size_t logged_hash_ = 0;
};

}  // namespace nivor::ui

Q_DECLARE_METATYPE(nivor::ui::VncDevice)
