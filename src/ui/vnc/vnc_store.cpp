/*
 * Turns the saved device list into JSON text and back, and edits it in the preferences. Reading
 * checks each array element by itself, drops those it can't accept and marks the result
 * incomplete; saving or deleting then reads the list, changes it in memory and hands both list and
 * mark to write(), which sets the old value aside before replacing it. Nothing is cached between
 * calls except the hash of the last value warned about, so each edit starts from what the
 * preferences hold.
 */
#include "vnc_store.h"

#include <QCoreApplication>
#include <QHash>
#include <QtDebug>

#include <nlohmann/json.hpp>

#include <string>

namespace nivor::ui {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

bool vnc_within(const QString& text, qsizetype limit) { return text.size() <= limit; }

// The member `name` as a string no longer than `limit`, else none.
std::optional<QString> vnc_string_member(const Json& object, const char* name, qsizetype limit) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // One UTF-16 unit takes at most three bytes of UTF-8, so with a limit of 64 a text over 192
  // bytes is refused before it is converted. 100 ASCII bytes pass this test and are refused by the
  // exact one after the conversion.
  const auto& raw = it->get_ref<const std::string&>();
  // A UTF-8 text is never shorter in bytes than in UTF-16 units.
  if (raw.size() > static_cast<std::size_t>(limit) * 3) return std::nullopt;
  QString text = QString::fromStdString(raw);
  if (!vnc_within(text, limit)) return std::nullopt;
  return text;
}

// An integer as written: 5900.0 and 5.9e3 are numbers with a fraction or
// exponent and not integers.
std::optional<qint64> vnc_integer_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // The parser keeps non-negative integers as unsigned, so this comes first: a value above the
  // qint64 maximum would turn negative in the cast. Negative ones take the signed branch below.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<VncDevice> device_from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  VncDevice device;
  auto id = vnc_string_member(element, "id", kMaxVncIdChars);
  auto name = vnc_string_member(element, "name", kMaxVncNameChars);
  auto address = vnc_string_member(element, "address", kMaxVncAddressChars);
  const auto port = vnc_integer_member(element, "port");
  const auto is_mac = element.find("isMac");
  // These five members are required, and the test for a missing isMac must stand before the
  // dereference.
  if (!id || !name || !address || !port || is_mac == element.end() || !is_mac->is_boolean()) return std::nullopt;
  // The port goes to the core as 16 bits: one out of range is not read.
  if (*port < 1 || *port > 65535) return std::nullopt;
  device.id = std::move(*id);
  device.name = std::move(*name);
  device.address = std::move(*address);
  device.port = static_cast<int>(*port);
  device.isMac = is_mac->get<bool>();

  // A missing username or one that is not a string leaves it empty, but one that is too long drops
  // the whole device.
  const auto user = element.find("username");
  if (user != element.end() && user->is_string()) {
    auto username = vnc_string_member(element, "username", kMaxVncUserNameChars);
    if (!username) return std::nullopt;
    device.username = std::move(*username);
  }
  // A null, fractional or out-of-range time does not cost the device: it just reads as never used.
  if (const auto ms = vnc_integer_member(element, "lastUsed"); ms && *ms >= -kMaxVncLastUsedMs && *ms <= kMaxVncLastUsedMs) {
    device.lastUsed = QDateTime::fromMSecsSinceEpoch(*ms);
  }
  const auto starred = element.find("starred");
  // The type is tested before get<bool>(), which throws on any other type.
  device.starred = starred != element.end() && starred->is_boolean() && starred->get<bool>();
  return device;
}

// The ordered JSON type keeps members in the order they are assigned here; the plain one would
// sort them by name.
OrderedJson device_to_json(const VncDevice& device) {
  OrderedJson object = OrderedJson::object();
  object["id"] = device.id.toStdString();
  object["name"] = device.name.toStdString();
  object["address"] = device.address.toStdString();
  object["port"] = device.port;
  object["isMac"] = device.isMac;
  object["username"] = device.username.toStdString();
  if (device.lastUsed) {
    object["lastUsed"] = device.lastUsed->toMSecsSinceEpoch();
  } else {
    object["lastUsed"] = nullptr;
  }
  object["starred"] = device.starred;
  return object;
}

}  // namespace

// An empty string given as username does clear it, but lastUsed can't be set back to none this
// way, since none means keep.
VncDevice VncDevice::copyWith(std::optional<QString> newUsername, std::optional<QDateTime> newLastUsed,
                              std::optional<bool> newStarred) const {
  VncDevice copy = *this;
  if (newUsername) copy.username = std::move(*newUsername);
  if (newLastUsed) copy.lastUsed = std::move(*newLastUsed);
  if (newStarred) copy.starred = *newStarred;
  return copy;
}

QString VncDevice::summary() const {
  QString line = address;
  if (port != kVncDefaultPort) line += QLatin1Char(':') + QString::number(port);
  line += isMac ? QCoreApplication::translate("VncDevice", " · Mac (Screen Sharing)") : QStringLiteral(" · VNC");
  return line;
}

// Uses the same bounds as device_from_json: a device saved outside them would be skipped at the
// next read and make the whole list count as incomplete.
bool VncDevice::storable() const {
  return !id.isEmpty() && vnc_within(id, kMaxVncIdChars) && vnc_within(name, kMaxVncNameChars) &&
         vnc_within(address, kMaxVncAddressChars) && vnc_within(username, kMaxVncUserNameChars) && port >= 1 &&
         port <= 65535 &&
         (!lastUsed || (lastUsed->isValid() && qAbs(lastUsed->toMSecsSinceEpoch()) <= kMaxVncLastUsedMs));
}

QString new_vnc_device_id() { return QString::number(QDateTime::currentMSecsSinceEpoch() * 1000); }

std::optional<VncDevice> vnc_device_of(const QVariant& value) {
  // Without the canConvert test, a value of another type would come back as a default device
  // instead of none.
  if (!value.isValid() || value.isNull() || !value.canConvert<VncDevice>()) return std::nullopt;
  return value.value<VncDevice>();
}

VncDeviceRead read_vnc_devices(const QString& text) {
  VncDeviceRead read;
  if (text.size() > kMaxVncDevicesText) {
    read.incomplete = true;
    return read;
  }
  // With exceptions off, malformed text gives a discarded value, which is not an array and so ends
  // in the branch below.
  const Json decoded = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!decoded.is_array()) {
    read.incomplete = true;
    return read;
  }
  for (const Json& element : decoded) {
    // Tested before an element is read, so a list of exactly 500 is complete and only a further
    // element marks it incomplete.
    if (read.devices.size() == kMaxVncDevices) {
      read.incomplete = true;
      break;
    }
    if (auto device = device_from_json(element)) {
      read.devices.push_back(std::move(*device));
    } else {
      read.incomplete = true;
    }
  }
  return read;
}

QString write_vnc_devices(const QList<VncDevice>& devices) {
  OrderedJson array = OrderedJson::array();
  for (const VncDevice& device : devices) array.push_back(device_to_json(device));
  // Compact output with non-ASCII characters left as they are; the replace handler substitutes
  // invalid UTF-8 where the default one would throw.
  return QString::fromStdString(array.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

VncDeviceRead VncDeviceStore::read() const {
  const QVariant stored = preferences_.value(QLatin1String(kVncDevicesKey));
  // An absent value is an empty list and not an incomplete one, so the first save sets nothing
  // aside.
  if (!stored.isValid() || stored.isNull()) return {};
  VncDeviceRead read;
  if (stored.typeId() == QMetaType::QString) {
    read = read_vnc_devices(stored.toString());
  } else if (stored.typeId() == QMetaType::QByteArray) {
    read = read_vnc_devices(QString::fromUtf8(stored.toByteArray()));
  } else {
    read.incomplete = true;
  }
  // The exchange stores the new hash while comparing the old, so repeated reads of one bad value
  // warn once and a different bad value warns again.
  if (read.incomplete && std::exchange(logged_hash_, qHash(stored.toString())) != qHash(stored.toString())) {
    qWarning("nivor: the saved VNC devices are not all readable; %lld read, the stored value is kept aside on the "
             "next change",
             static_cast<long long>(read.devices.size()));
  }
  return read;
}

QList<VncDevice> VncDeviceStore::devices() const { return read().devices; }

// `incomplete` must come from the read that produced `devices`: the new text holds only the
// devices that could be read, and the copy set aside is then the one place where the rest
// survives. Every throw before the last step leaves the stored list as it was.
void VncDeviceStore::write(const QList<VncDevice>& devices, bool incomplete) {
  if (incomplete) {
    const QVariant stored = preferences_.value(QLatin1String(kVncDevicesKey));
    const QVariant aside = preferences_.value(QLatin1String(kVncDevicesBrokenKey));
    if (aside.isValid() && !aside.isNull()) {
      // An equal value means the copy was already made, for instance when storing the list failed
      // right after it, so the write goes on.
      if (aside != stored) {
        qWarning("nivor: the saved VNC devices are not readable and \"%s\" is taken; the list is not changed",
                 kVncDevicesBrokenKey);
        throw VncStoreError(VncStoreError::Kind::brokenValueKept, "an unreadable VNC device list is kept aside");
      }
    } else {
      if (!preferences_.set_value(QLatin1String(kVncDevicesBrokenKey), stored)) {
        throw VncStoreError(VncStoreError::Kind::notStored, "the unreadable VNC device list could not be kept aside");
      }
      qWarning("nivor: the unreadable saved VNC devices were moved to \"%s\"", kVncDevicesBrokenKey);
    }
  }
  if (!preferences_.set_value(QLatin1String(kVncDevicesKey), write_vnc_devices(devices))) {
    throw VncStoreError(VncStoreError::Kind::notStored, "the VNC device list could not be stored");
  }
}

void VncDeviceStore::saveDevice(const VncDevice& device) {
  if (!device.storable()) throw VncStoreError(VncStoreError::Kind::refused, "the VNC device has a field out of bounds");
  VncDeviceRead list = read();
  auto same = std::find_if(list.devices.begin(), list.devices.end(),
                           [&device](const VncDevice& saved) { return saved.id == device.id; });
  if (same != list.devices.end()) {
    *same = device;
  } else {
    // Only an append is held to the limit; a device already in a full list can still be updated.
    if (list.devices.size() >= kMaxVncDevices) {
      throw VncStoreError(VncStoreError::Kind::refused, "the VNC device list is full");
    }
    list.devices.push_back(device);
  }
  write(list.devices, list.incomplete);
}

void VncDeviceStore::deleteDevice(const QString& id) {
  VncDeviceRead list = read();
  // The list is written even when no entry matched, so an incomplete value is set aside in that
  // case too.
  list.devices.removeIf([&id](const VncDevice& saved) { return saved.id == id; });
  write(list.devices, list.incomplete);
}

}  // namespace nivor::ui
