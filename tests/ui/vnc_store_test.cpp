// The saved VNC devices in the preference "vnc_devices": reading stored
// texts, writing the list back, and what happens to a value that cannot be
// read in full.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fakes.h"
#include "vnc/vnc_store.h"

namespace nivor::ui {
namespace {

using testing::FakePreferences;

// The default address and port give a device the store accepts, so a test overrides only the field
// it is about. The name is built from d.id because the parameter has been moved from by then. The
// remaining members keep the defaults of VncDevice.
VncDevice stored_device(QString id, QString address = QStringLiteral("192.168.1.20"), int port = 5900) {
  VncDevice d;
  d.id = std::move(id);
  d.name = QStringLiteral("Desk ") + d.id;
  d.address = std::move(address);
  d.port = port;
  return d;
}

// Keeps order and repeated ids, so comparing the result also shows whether devices were reordered
// or merged.
QStringList ids_of(const QList<VncDevice>& devices) {
  QStringList found;
  for (const VncDevice& d : devices) found << d.id;
  return found;
}

// Test cases derive their variants from this text by replacing a fragment. A replacement that
// finds nothing changes nothing, so the fragments "false", "5900", "\"1\"" and "\"A\"" must each
// stay in here exactly once.
const char* kMinimalVncDevice = R"({"id":"1","name":"A","address":"10.0.0.5","port":5900,"isMac":false})";

struct VncReadCase {
  const char* what;
  QString stored;
  QStringList ids;
  bool incomplete;
};

// A bad element costs only itself: its readable neighbours are still returned, and incomplete
// records that something was left out.
TEST(VncStoreRead, StoredTextsGiveTheReadableDevices) {
  const QString good = QString::fromLatin1(kMinimalVncDevice);
  const QString second = QStringLiteral(R"({"id":"2","name":"B","address":"b.local","port":5901,"isMac":true})");
  // 5900.0 and 5.9e3 equal 5900 as numbers, so a check of the value alone would let them through;
  // the written form counts too. 0 and 65536 lie just outside the port range. Two devices with the
  // same id are both returned and do not make the read incomplete. QString(good) makes a copy
  // because replace() edits in place.
  const std::vector<VncReadCase> cases = {
      {"not JSON", QStringLiteral("[{"), {}, true},
      {"empty text", QString(), {}, true},
      {"an object, not an array", QStringLiteral(R"({"id":"1"})"), {}, true},
      {"one minimal device", "[" + good + "]", {"1"}, false},
      {"isMac as a string is skipped", "[" + QString(good).replace("false", "\"false\"") + "," + second + "]",
       {"2"}, true},
      {"port 5900.0 is skipped", "[" + QString(good).replace("5900", "5900.0") + "," + second + "]", {"2"}, true},
      {"port 5.9e3 is skipped", "[" + QString(good).replace("5900", "5.9e3") + "]", {}, true},
      {"port 0 is skipped", "[" + QString(good).replace("5900", "0") + "]", {}, true},
      {"port 65536 is skipped", "[" + QString(good).replace("5900", "65536") + "]", {}, true},
      {"port as a string is skipped", "[" + QString(good).replace("5900", "\"5900\"") + "]", {}, true},
      {"id as a number is skipped", "[" + QString(good).replace("\"1\"", "1") + "]", {}, true},
      {"an element that is not an object", "[7," + good + "]", {"1"}, true},
      {"an overlong name is skipped", "[" + QString(good).replace("\"A\"", "\"" + QString(300, 'n') + "\"") + "]",
       {},
       true},
      {"same ids are not merged", "[" + good + "," + good + "]", {"1", "1"}, false},
  };
  for (const VncReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const VncDeviceRead read = read_vnc_devices(c.stored);
    EXPECT_EQ(ids_of(read.devices), c.ids);
    EXPECT_EQ(read.incomplete, c.incomplete);
  }
}

// Unlike a required member, an optional one of the wrong type does not drop the device; it falls
// back to its default.
TEST(VncStoreRead, OptionalMembersHaveTheirDefaults) {
  struct Case {
    const char* extra;
    QString username;
    std::optional<qint64> last_used;
    bool starred;
  };
  // 1.5e12 is a whole number of milliseconds but is written with an exponent, so it counts as
  // absent. 9000000000000000000 still fits in a qint64, yet is refused as well, so the accepted
  // range is narrower than the type.
  const std::vector<Case> cases = {
      {"", "", std::nullopt, false},
      {R"(,"starred":1,"lastUsed":"yesterday","username":5)", "", std::nullopt, false},
      {R"(,"starred":true,"lastUsed":1767225600123,"username":"anna")", "anna", 1767225600123, true},
      {R"(,"lastUsed":1.5e12)", "", std::nullopt, false},
      {R"(,"lastUsed":null,"other":[1,2])", "", std::nullopt, false},
      {R"(,"lastUsed":9000000000000000000)", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    QString element = QString::fromLatin1(kMinimalVncDevice);
    // Inserts just before the closing brace, which is why each non-empty extra starts with a
    // comma.
    element.insert(element.size() - 1, QString::fromLatin1(c.extra));
    const VncDeviceRead read = read_vnc_devices("[" + element + "]");
    // Has to stop the test on failure, since the next line indexes the list.
    ASSERT_EQ(read.devices.size(), 1);
    const VncDevice& d = read.devices[0];
    EXPECT_EQ(d.username, c.username);
    EXPECT_EQ(d.starred, c.starred);
    EXPECT_EQ(d.lastUsed.has_value(), c.last_used.has_value());
    // A mismatch in presence has already been reported above; this guard only avoids dereferencing
    // an empty optional.
    if (c.last_used && d.lastUsed) {
      EXPECT_EQ(d.lastUsed->toMSecsSinceEpoch(), *c.last_used);
    }
    EXPECT_EQ(d.port, 5900);
    EXPECT_FALSE(d.isMac);
  }
}

TEST(VncStoreRead, AnOversizedListIsBounded) {
  QJsonArray many;
  for (int i = 0; i < kMaxVncDevices + 20; ++i) {
    many.append(QJsonObject{{"id", QString::number(i)},
                            {"name", "n"},
                            {"address", "10.0.0.1"},
                            {"port", 5900},
                            {"isMac", false}});
  }
  // With 20 devices too many, the list is cut at the limit and the cut is reported.
  const VncDeviceRead read = read_vnc_devices(QString::fromUtf8(QJsonDocument(many).toJson()));
  EXPECT_EQ(read.devices.size(), kMaxVncDevices);
  EXPECT_TRUE(read.incomplete);

  // Two characters over the text limit. Spaces are legal in JSON, so without that limit this would
  // be a complete, empty list; the incomplete flag is what shows the refusal.
  const VncDeviceRead huge = read_vnc_devices("[" + QString(kMaxVncDevicesText, ' ') + "]");
  EXPECT_TRUE(huge.devices.isEmpty());
  EXPECT_TRUE(huge.incomplete);

  // As deep as the bound allows: read without running out of stack.
  const qsizetype depth = kMaxVncDevicesText / 2;
  // The two halves together do not exceed the text limit, so nesting is tested rather than length.
  const VncDeviceRead deep = read_vnc_devices(QString(depth, '[') + QString(depth, ']'));
  EXPECT_TRUE(deep.devices.isEmpty());
  EXPECT_TRUE(deep.incomplete);
}

TEST(VncStoreWrite, TheStoredFormRoundTripsWithMembersInOrder) {
  VncDevice mac = stored_device("17", "mac.local", 5901);
  mac.isMac = true;
  // The quotes must be escaped on writing, or the text would not read back.
  mac.username = QStringLiteral("anna \"a\"");
  mac.lastUsed = QDateTime::fromMSecsSinceEpoch(1767225600123);
  mac.starred = true;
  const QString text = write_vnc_devices({stored_device("1"), mac});
  // The member order is part of the stored form. A QJsonObject sorts its keys and would put
  // "address" first.
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      R"([{"id":"1","name":"Desk 1","address":"192.168.1.20","port":5900,"isMac":false,"username":"","lastUsed":null,"starred":false})")))
      << text.toStdString();
  const VncDeviceRead read = read_vnc_devices(text);
  EXPECT_FALSE(read.incomplete);
  ASSERT_EQ(read.devices.size(), 2);
  EXPECT_EQ(read.devices[1], mac);
}

TEST(VncStore, SaveReplacesInPlaceOrAppendsAndDeleteRemovesEveryCopy) {
  FakePreferences prefs;
  VncDeviceStore store(prefs);
  EXPECT_TRUE(store.devices().isEmpty());

  store.saveDevice(stored_device("a"));
  store.saveDevice(stored_device("b"));
  store.saveDevice(stored_device("c"));
  store.saveDevice(stored_device("b", QStringLiteral("10.1.1.1")));
  EXPECT_EQ(ids_of(store.devices()), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(store.devices()[1].address, QStringLiteral("10.1.1.1"));

  // Puts a repeated id directly into the preference, which saveDevice would not produce because it
  // replaces a device with a known id. The store must pick up this value rather than rely on an
  // earlier read.
  prefs.values.insert(kVncDevicesKey, write_vnc_devices({stored_device("a"), stored_device("b"), stored_device("a")}));
  store.deleteDevice(QStringLiteral("a"));
  EXPECT_EQ(ids_of(store.devices()), QStringList{"b"});
  store.deleteDevice(QStringLiteral("missing"));
  EXPECT_EQ(ids_of(store.devices()), QStringList{"b"});
  // Repeated ids are readable, so nothing had to be set aside.
  EXPECT_FALSE(prefs.values.contains(kVncDevicesBrokenKey));
}

TEST(VncStore, RefusesWhatCannotBeStored) {
  FakePreferences prefs;
  VncDeviceStore store(prefs);
  // In turn: an empty id, a port just below and just above the range, and an address one character
  // too long. Each is refused before anything is written, so the key stays absent.
  for (const VncDevice& bad : {stored_device(""), stored_device("p", "10.0.0.1", 0), stored_device("p", "10.0.0.1", 65536),
                               stored_device("p", QString(kMaxVncAddressChars + 1, 'a'))}) {
    EXPECT_THROW(store.saveDevice(bad), VncStoreError);
  }
  EXPECT_FALSE(prefs.values.contains(kVncDevicesKey));

  // At the limit a new id is refused, while saving "3" again leaves the count unchanged and
  // passes.
  QList<VncDevice> full;
  for (int i = 0; i < kMaxVncDevices; ++i) full << stored_device(QString::number(i));
  prefs.values.insert(kVncDevicesKey, write_vnc_devices(full));
  EXPECT_THROW(store.saveDevice(stored_device("one more")), VncStoreError);
  store.saveDevice(stored_device("3", "10.9.9.9"));  // replacing still works

  prefs.fail_writes = true;
  // EXPECT_THROW checks only the type, so the kind is inspected in a catch block.
  try {
    store.saveDevice(stored_device("3"));
    ADD_FAILURE() << "a failed write was reported as done";
  } catch (const VncStoreError& error) {
    EXPECT_EQ(error.kind(), VncStoreError::Kind::notStored);
  }
}

TEST(VncStore, AValueNotReadInFullIsKeptAsideBeforeTheFirstWrite) {
  // Valid JSON whose only device is skipped for its port. Saving over it would lose that device
  // for good.
  const QString broken = QStringLiteral(R"([{"id":"1","name":"A","address":"h","port":5900.0,"isMac":false}])");
  FakePreferences prefs;
  prefs.values.insert(kVncDevicesKey, broken);
  VncDeviceStore store(prefs);
  EXPECT_TRUE(store.devices().isEmpty());
  EXPECT_EQ(prefs.values.value(kVncDevicesKey).toString(), broken);  // reading changes nothing

  store.saveDevice(stored_device("n"));
  // The old text is kept unchanged under its own key, and the new list starts from the devices
  // that could be read, here none.
  EXPECT_EQ(prefs.values.value(kVncDevicesBrokenKey).toString(), broken);
  EXPECT_EQ(ids_of(store.devices()), QStringList{"n"});

  // A second unreadable value while the first is still kept aside: no write.
  prefs.values.insert(kVncDevicesKey, QStringLiteral("not json"));
  // There is one place for a kept value. Writing now would lose either the first broken text or
  // this one, so the save is refused and both keys stay as they are.
  try {
    store.saveDevice(stored_device("m"));
    ADD_FAILURE() << "the unreadable value was overwritten";
  } catch (const VncStoreError& error) {
    EXPECT_EQ(error.kind(), VncStoreError::Kind::brokenValueKept);
  }
  // Deleting follows the same rule, even though no device "n" can be read from the current value.
  EXPECT_THROW(store.deleteDevice(QStringLiteral("n")), VncStoreError);
  EXPECT_EQ(prefs.values.value(kVncDevicesKey).toString(), QStringLiteral("not json"));
  EXPECT_EQ(prefs.values.value(kVncDevicesBrokenKey).toString(), broken);
}

TEST(VncDeviceRecord, SummaryAndCopyWith) {
  // The summary shows the port only when it differs from 5900, and isMac changes the label after
  // the dot.
  VncDevice plain = stored_device("1", QStringLiteral("192.168.1.20"), 5901);
  EXPECT_EQ(plain.summary(), QStringLiteral("192.168.1.20:5901 · VNC"));
  plain.port = 5900;
  EXPECT_EQ(plain.summary(), QStringLiteral("192.168.1.20 · VNC"));
  plain.isMac = true;
  EXPECT_EQ(plain.summary(), QStringLiteral("192.168.1.20 · Mac (Screen Sharing)"));

  const QDateTime used = QDateTime::fromMSecsSinceEpoch(1767225600000);
  const VncDevice used_once = plain.copyWith(QStringLiteral("anna"), used, true);
  // An argument of nullopt means keep the current value, so lastUsed cannot be cleared this way.
  // An explicit false, as below, does reset starred.
  const VncDevice kept = used_once.copyWith(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(kept, used_once);
  EXPECT_EQ(kept.lastUsed, used);
  EXPECT_EQ(used_once.copyWith(std::nullopt, std::nullopt, false).starred, false);

  const QString first = new_vnc_device_id();
  // The length check also rules out an empty id, for which the digit check would pass.
  EXPECT_GE(first.size(), 16);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](QChar c) { return c.isDigit(); }));
}

}  // namespace
}  // namespace nivor::ui
