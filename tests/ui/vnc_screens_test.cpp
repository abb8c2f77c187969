// The VNC screens over a fake service: the add page's address check and
// fields, the connect page's numbered attempts and remembered password, the
// session screen's input mapping, held keys and end, and the pages loaded
// in a window.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

#include "fake_vnc.h"
#include "fakes.h"
#include "frame_texture.h"
#include "hid_keys.h"
#include "task_wait.h"
#include "ui_main.h"
#include "vnc/vnc_connector.h"
#include "vnc/vnc_device_editor.h"
#include "vnc/vnc_service.h"
#include "vnc/vnc_session_tab.h"
#include "vnc/vnc_session_view.h"
#include "vnc/vnc_texts.h"

namespace nivor::ui {
namespace {

using testing::FakeVncApi;
using testing::FakeVncSessionLink;
using testing::wait_until;

// Only a Mac gets a user name here, so the tests can see that plain VNC signs in without one. The
// star and the last use keep their default values.
VncDevice saved_device(const QString& id, bool mac = false) {
  VncDevice d;
  d.id = id;
  d.name = QStringLiteral("Office iMac");
  d.address = QStringLiteral("192.0.2.10");
  d.port = 5900;
  d.isMac = mac;
  d.username = mac ? QStringLiteral("anong") : QString();
  return d;
}

// Each emission of a signal, its arguments as texts.
template <class Object, class Sender, class... Args>
std::shared_ptr<std::vector<QStringList>> spy(Object* sender, void (Sender::*signal)(Args...)) {
  // The log is shared between the caller and the connected lambda, so it outlives either. A signal
  // without arguments adds an empty list, which means the size counts emissions in both cases.
  auto log = std::make_shared<std::vector<QStringList>>();
  QObject::connect(sender, signal, [log](Args... args) {
    log->push_back(QStringList{QVariant::fromValue(std::decay_t<Args>(args)).toString()...});
  });
  return log;
}

// Lets detached tasks run.
void settle() {
  // For checks that something does not happen, where there is no condition to wait for. Several
  // rounds are run because an event handled in one may post another for the next.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The text goes by calendar dates, not by hours passed. With now at 9:30 on 12 March, 23:50 on the
// 11th is 9 hours 40 minutes back and still reads as yesterday. Up to six days are counted in
// words; from the seventh on the date is given, day before month. A time in the future counts as
// today.
TEST(VncTexts, LastUsedByLocalDays) {
  const QDateTime now(QDate(2026, 3, 12), QTime(9, 30));
  struct Case {
    std::optional<QDateTime> used;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "Never connected"},
      {QDateTime(QDate(2026, 3, 12), QTime(0, 1)), "Last used today"},
      {QDateTime(QDate(2026, 3, 14), QTime(8, 0)), "Last used today"},  // in the future
      // Yesterday late evening is a day ago, though under 24 hours.
      {QDateTime(QDate(2026, 3, 11), QTime(23, 50)), "Last used yesterday"},
      {QDateTime(QDate(2026, 3, 9), QTime(12, 0)), "Last used 3 days ago"},
      {QDateTime(QDate(2026, 3, 6), QTime(12, 0)), "Last used 6 days ago"},
      {QDateTime(QDate(2026, 3, 5), QTime(12, 0)), "Last used 5/3/2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_used_text(c.used, now), QString::fromUtf8(c.text)) << c.text;
}

TEST(VncTexts, EveryFailureHasItsOwnSentence) {
  const int count = nivor::bridge::EnumInfo<VncFailure>::count;
  // A new failure value breaks this line on purpose of the count, so its sentence has to be
  // thought of. The loop below takes the values to run from 0 to count - 1.
  ASSERT_EQ(count, 13);
  QSet<QString> seen;
  for (int i = 0; i < count; ++i) seen.insert(vnc_failure_text(VncFailure(i)));
  // Two failures with the same sentence would collapse into one entry of the set and leave it
  // smaller than the count.
  EXPECT_EQ(seen.size(), count);
  EXPECT_EQ(vnc_failure_text(VncFailure::network), QStringLiteral("The connection dropped."));
  EXPECT_EQ(vnc_failure_text(VncFailure::sign_in_refused), QStringLiteral("The user name or password is incorrect."));
}

// ---- Add page

struct EditorFixture {
  FakeVncApi api;
  // There is no list of open tabs, since the add page opens none. The service is built from `api`,
  // which therefore stands before it.
  VncService service{api, nullptr};
  VncDeviceEditor editor;
  EditorFixture() { editor.setProperty("service", QVariant::fromValue(&service)); }
  // Sets the fields through their properties, as QML would. Leaving out the name sets it to the
  // empty text, it does not leave an earlier one in place.
  void type(const char* address, const char* port, const char* name = "") {
    editor.setProperty("address", QString::fromUtf8(address));
    editor.setProperty("port", QString::fromUtf8(port));
    editor.setProperty("name", QString::fromUtf8(name));
  }
};

// The address and the port are judged apart: port 0 leaves the address check at "allowed" and
// still blocks saving. The cases put the port's limits between 0 and 65535, where 0 and 65536 are
// refused and 65535 passes.
TEST(VncAdd, AddressCheckAndPortDecideSave) {
  struct Case {
    const char* address;
    const char* port;
    VncAddressCheck check;
    bool can_save;
  };
  const Case cases[] = {
      {"", "5900", VncAddressCheck::empty, false},
      {"   ", "5900", VncAddressCheck::empty, false},
      {"10.0.0.5", "5900", VncAddressCheck::allowed, true},
      {" 10.0.0.5 ", "5900", VncAddressCheck::allowed, true},  // the core trims
      {"100.64.1.2", "5900", VncAddressCheck::allowed_vpn, true},
      {"office-mac.local", "5900", VncAddressCheck::name_to_resolve, true},
      {"8.8.8.8", "5900", VncAddressCheck::blocked_public, false},
      {"192.0.2.255", "5900", VncAddressCheck::blocked_not_a_host, false},
      {"10.0.0.5", "0", VncAddressCheck::allowed, false},
      {"10.0.0.5", "65536", VncAddressCheck::allowed, false},
      {"10.0.0.5", "", VncAddressCheck::allowed, false},
      {"10.0.0.5", "05900", VncAddressCheck::allowed, true},
      {"10.0.0.5", "65535", VncAddressCheck::allowed, true},
      {"10.0.0.5", "59a0", VncAddressCheck::allowed, false},
  };
  for (const Case& c : cases) {
    EditorFixture f;
    f.type(c.address, c.port);
    EXPECT_EQ(f.editor.addressCheck(), int(c.check)) << c.address;
    EXPECT_EQ(f.editor.canSave(), c.can_save) << c.address << " port " << c.port;
  }
  // A leading zero does not switch to octal, in which 05900 would not even be a number.
  EXPECT_EQ(vnc_port_of(QStringLiteral("05900")), 5900);
  EXPECT_EQ(vnc_port_of(QStringLiteral(" 5901 ")), 5901);
}

TEST(VncAdd, NewDevicesFirstStarredNameDefaultsToAddress) {
  EditorFixture f;
  auto saved = spy(&f.editor, &VncDeviceEditor::saved);
  // The address loses its outer spaces. The name is blank once trimmed, so the trimmed address
  // takes its place. The port's leading zero goes too.
  f.type(" 192.0.2.10 ", "05901", "  ");
  f.editor.setProperty("isMac", false);
  f.editor.save();
  ASSERT_TRUE(wait_until([&] { return int(saved->size()) == 1; }));
  ASSERT_EQ(f.api.saves.size(), 1u);
  const VncDevice first = f.api.saves[0];
  EXPECT_EQ(first.address, QStringLiteral("192.0.2.10"));
  EXPECT_EQ(first.name, QStringLiteral("192.0.2.10"));
  EXPECT_EQ(first.port, 5901);
  EXPECT_FALSE(first.isMac);
  EXPECT_TRUE(first.starred);
  EXPECT_FALSE(first.id.isEmpty());

  EditorFixture second;
  // The second editor starts with the list the first one left behind. Its device is therefore not
  // the first, and is saved without a star.
  second.api.list = f.api.list;
  auto saved_again = spy(&second.editor, &VncDeviceEditor::saved);
  second.type("office-mac.local", "5900", " Studio ");
  second.editor.save();
  ASSERT_TRUE(wait_until([&] { return int(saved_again->size()) == 1; }));
  EXPECT_FALSE(second.api.saves[0].starred);
  EXPECT_TRUE(second.api.saves[0].isMac);  // a new device starts as a Mac
  EXPECT_EQ(second.api.saves[0].name, QStringLiteral("Studio"));
}

TEST(VncAdd, EditingKeepsIdentityAndPlaceDeletingSaysSo) {
  EditorFixture f;
  // The edited device sits between two others, so that a save which appended it or moved it would
  // show up at index 1 below.
  VncDevice kept = saved_device(QStringLiteral("2"), true);
  // The page has no field for the last use, so it must be carried over from the device being
  // edited. The same goes for the star.
  kept.lastUsed = QDateTime(QDate(2026, 1, 2), QTime(3, 4));
  kept.starred = true;
  f.api.list = {saved_device(QStringLiteral("1")), kept, saved_device(QStringLiteral("3"))};
  f.editor.setDevice(QVariant::fromValue(kept));
  EXPECT_TRUE(f.editor.editing());
  EXPECT_EQ(f.editor.property("port").toString(), QStringLiteral("5900"));
  auto saved = spy(&f.editor, &VncDeviceEditor::saved);
  f.editor.setProperty("name", QStringLiteral("Studio"));
  f.editor.save();
  ASSERT_TRUE(wait_until([&] { return int(saved->size()) == 1; }));
  ASSERT_EQ(f.api.list.size(), 3);
  const VncDevice edited = f.api.list[1];
  EXPECT_EQ(edited.id, QStringLiteral("2"));
  EXPECT_EQ(edited.name, QStringLiteral("Studio"));
  EXPECT_EQ(edited.username, QStringLiteral("anong"));
  EXPECT_EQ(edited.lastUsed, kept.lastUsed);
  EXPECT_TRUE(edited.starred);

  auto deleted = spy(&f.editor, &VncDeviceEditor::deleted);
  // The editor still holds the device it was given, so deleting goes by that id even after the
  // save.
  f.editor.remove();
  ASSERT_TRUE(wait_until([&] { return int(deleted->size()) == 1; }));
  EXPECT_EQ(f.api.deletes, std::vector<QString>{QStringLiteral("2")});
  EXPECT_EQ(f.api.list.size(), 2);
}

TEST(VncAdd, AFailingListReadBringsTheBusyFlagDownAndSavesNothing) {
  EditorFixture f;
  // Saving a new device needs the list, since the star depends on whether it is the first. When
  // that read fails the attempt has to end cleanly: nothing saved, no signal, and the page usable
  // again.
  f.api.read_fails = VncFailure::network;
  auto saved = spy(&f.editor, &VncDeviceEditor::saved);
  f.type("192.0.2.7", "5900", "Desk");
  ASSERT_TRUE(f.editor.canSave());
  f.editor.save();
  ASSERT_TRUE(wait_until([&] { return !f.editor.busy(); }));
  EXPECT_TRUE(saved->empty());
  EXPECT_TRUE(f.api.saves.empty());
}

// ---- Connect page

struct ConnectFixture {
  FakeVncApi api;
  Remotes remotes;
  VncService service{api, &remotes};
  // On the heap so that a test can destroy the connector while an attempt is still running.
  std::unique_ptr<VncConnector> connector = std::make_unique<VncConnector>();
  // componentComplete is not called here. It starts the reading of the remembered password, and
  // the tests about that call it themselves.
  explicit ConnectFixture(const VncDevice& device) {
    api.list = {device};
    connector->setProperty("service", QVariant::fromValue(&service));
    connector->setDevice(QVariant::fromValue(device));
  }
};

TEST(VncConnect, ASuccessSavesRemembersAndOpensATab) {
  ConnectFixture f(saved_device(QStringLiteral("7"), true));
  auto connected = spy(f.connector.get(), &VncConnector::connected);
  auto connection = testing::fake_vnc_link();
  // The fake holds its answer back until the gate opens, which gives the test time to look at the
  // busy state and to press Connect twice.
  auto gate = f.api.answer(connection).gate;
  // The user name is trimmed, the password is not: a space at its end may belong to it.
  f.connector->setProperty("userName", QStringLiteral("  anong.p "));
  f.connector->setProperty("password", QStringLiteral("s3cret "));
  f.connector->connectDevice();
  f.connector->connectDevice();  // meets busy: one attempt
  EXPECT_TRUE(f.connector->busy());
  gate->succeed();
  ASSERT_TRUE(wait_until([&] { return int(connected->size()) == 1; }));
  ASSERT_EQ(f.api.connects.size(), 1u);
  EXPECT_EQ(f.api.connects[0].password, QStringLiteral("s3cret "));  // as typed
  EXPECT_EQ(f.api.connects[0].user, QStringLiteral("anong.p"));
  ASSERT_EQ(f.api.saves.size(), 1u);
  // The device is saved with the name that signed in, not the one it was loaded with, and with the
  // time of use, which the list shows.
  EXPECT_EQ(f.api.saves[0].username, QStringLiteral("anong.p"));
  EXPECT_TRUE(f.api.saves[0].lastUsed.has_value());
  ASSERT_EQ(f.api.kept.size(), 1u);
  // The test does not touch the remember switch, so for this device it is on from the start.
  EXPECT_TRUE(f.api.kept[0].remember);
  EXPECT_EQ(f.api.kept[0].id, QStringLiteral("7"));
  EXPECT_FALSE(f.connector->busy());
  ASSERT_EQ(f.remotes.tabs().size(), 1);
  auto* tab = qobject_cast<VncSessionTab*>(f.remotes.onScreen());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->userNameText(), QStringLiteral("anong.p"));
  // The tab takes over the very connection the attempt produced. It must not be stopped on the
  // way, as it is the live session now.
  EXPECT_EQ(tab->vncConnection().get(), connection.get());
  EXPECT_EQ(connection->stops, 0);
}

TEST(VncConnect, AnAnswerOfAnAttemptGivenUpIsDropped) {
  // Cancel, then the old attempt succeeds: stopped, nothing saved, no tab.
  {
    ConnectFixture f(saved_device(QStringLiteral("7")));
    auto connection = testing::fake_vnc_link();
    auto gate = f.api.answer(connection).gate;
    f.connector->connectDevice();
    f.connector->cancel();
    // Cancelling frees the page at once, though the attempt behind it is still waiting for its
    // answer.
    EXPECT_FALSE(f.connector->busy());
    gate->succeed();
    // A session that arrives after the cancel has no tab to live in, so the connector must stop it
    // or it would stay open.
    ASSERT_TRUE(wait_until([&] { return connection->stops == 1; }));
    EXPECT_TRUE(f.api.saves.empty());
    EXPECT_TRUE(f.api.kept.empty());
    EXPECT_TRUE(f.remotes.tabs().isEmpty());
  }
  // Cancel, a new attempt, then the old one fails: no message, the new one
  // still runs; its own failure shows.
  {
    ConnectFixture f(saved_device(QStringLiteral("7")));
    auto failed = spy(f.connector.get(), &VncConnector::message);
    // Answers are handed out in order, so the first attempt gets the old gate and the second the
    // new one. Their failures differ, which shows whose message appears.
    auto old_gate = f.api.answer(nullptr, VncFailure::could_not_connect).gate;
    auto new_gate = f.api.answer(nullptr, VncFailure::sign_in_refused).gate;
    f.connector->connectDevice();
    f.connector->cancel();
    f.connector->connectDevice();
    // The old attempt ends while the new one runs. If its result were not matched to its own
    // attempt, it would show a message and clear the busy flag of the new one.
    old_gate->succeed();
    settle();
    EXPECT_EQ(int(failed->size()), 0);
    EXPECT_TRUE(f.connector->busy());
    new_gate->succeed();
    ASSERT_TRUE(wait_until([&] { return int(failed->size()) == 1; }));
    // The first index picks the emission, the second its argument.
    EXPECT_EQ((*failed)[0][0], QStringLiteral("The user name or password is incorrect."));
    EXPECT_FALSE(f.connector->busy());
    EXPECT_TRUE(f.api.saves.empty());
    EXPECT_TRUE(f.api.kept.empty());
  }
  // The page goes while connecting: the late session is stopped.
  {
    ConnectFixture f(saved_device(QStringLiteral("7")));
    auto connection = testing::fake_vnc_link();
    auto gate = f.api.answer(connection).gate;
    f.connector->connectDevice();
    // The attempt outlives the connector that began it. When it resumes it may not touch the
    // connector any more, yet it still has to stop the session it gets.
    f.connector.reset();
    gate->succeed();
    ASSERT_TRUE(wait_until([&] { return connection->stops == 1; }));
    EXPECT_TRUE(f.remotes.tabs().isEmpty());
  }
}

TEST(VncConnect, FieldsRulesForMacAndPlainDevices) {
  ConnectFixture mac(saved_device(QStringLiteral("1"), true));
  // A Mac needs a user name, and spaces do not count as one. The rule is applied in connectDevice
  // as well as in canConnect, because the Return key does not go through the disabled button.
  mac.connector->setProperty("userName", QStringLiteral("   "));
  EXPECT_FALSE(mac.connector->canConnect());
  mac.connector->connectDevice();  // what Return in the password field does
  EXPECT_TRUE(mac.api.connects.empty());

  ConnectFixture plain(saved_device(QStringLiteral("2")));
  auto gate = plain.api.answer(testing::fake_vnc_link()).gate;
  plain.connector->setProperty("remember", true);
  EXPECT_TRUE(plain.connector->canConnect());
  plain.connector->connectDevice();
  gate->succeed();
  // Keeping the password is a late step of a success, so by now the connect call has been recorded
  // as well.
  ASSERT_TRUE(wait_until([&] { return plain.api.kept.size() == 1; }));
  // The empty text, not none; no user name for plain VNC.
  ASSERT_EQ(plain.api.connects.size(), 1u);
  EXPECT_TRUE(plain.api.connects[0].password.isEmpty());
  EXPECT_FALSE(plain.api.connects[0].user.has_value());
  // Remember on with an empty password: the service forgets (keepPassword
  // gets the empty text).
  EXPECT_TRUE(plain.api.kept[0].password.isEmpty());
}

TEST(VncConnect, ARememberedPasswordFillsOnlyAnEmptyField) {
  // Both orders of the race: the stored password arrives at an untouched field, or after the user
  // has begun to type. What was typed must win.
  for (const bool typed_first : {false, true}) {
    ConnectFixture f(saved_device(QStringLiteral("3")));
    f.api.saved = QStringLiteral("kept-pw");
    f.connector->componentComplete();
    if (typed_first) f.connector->setProperty("password", QStringLiteral("typed"));
    // The gate is opened after the typing, so the stored password is sure to come second.
    f.api.saved_gate.succeed();
    settle();
    EXPECT_EQ(f.connector->property("password").toString(), typed_first ? "typed" : "kept-pw");
    // Remember reads true in both rounds, also in the one where the typed text stayed.
    EXPECT_TRUE(f.connector->property("remember").toBool());
  }
  // Without a key store nothing is asked.
  ConnectFixture none(saved_device(QStringLiteral("4")));
  none.api.can_remember = false;
  none.api.saved = QStringLiteral("kept-pw");
  // The answer is ready and would fill the field, so an empty field can only come from the missing
  // key store.
  none.api.saved_gate.succeed();
  none.connector->componentComplete();
  settle();
  EXPECT_TRUE(none.connector->property("password").toString().isEmpty());
}

// ---- Session screen

TEST(VncSession, WheelAndPointerMapping) {
  // The pixel distance is used when there is one, at 40 px a step: 120 gives 3, and 20 gives 0.5,
  // which rounds to 1. A small move is not lost: -10 gives -0.25, rounds to 0 and is sent as one
  // step down. With no pixel distance the angle counts at 120 a notch, so 240 gives 2. When both
  // are 0 nothing is sent.
  struct WheelCase {
    double pixel, angle;
    std::vector<int> sent;
  };
  const WheelCase wheels[] = {
      {-10, 0, {-1}},   // 10 px down rounds to 0: one step down
      {120, 0, {3}},    // 120 px up
      {20, 0, {1}},     // half a step rounds away from zero
      {0, 0, {}},       // nothing
      {0, -120, {-1}},  // one notch down, no pixel delta
      {0, 240, {2}},
  };
  for (const WheelCase& c : wheels) {
    auto connection = testing::fake_vnc_link();
    FakeVncApi api;
    VncSessionTab tab(api, nullptr, saved_device(QStringLiteral("1")), connection, std::nullopt);
    VncSessionView view;
    view.setTab(&tab);
    view.wheel(c.pixel, c.angle);
    EXPECT_EQ(connection->wheels, c.sent) << c.pixel << "/" << c.angle;
  }

  // The position is sent as a share of the picture, kept within 0 and 1: x -20 of 100 becomes 0, y
  // 80 of 50 becomes 1. The button bits are not Qt's: VNC has left 1, middle 2 and right 4, where
  // Qt has right 2 and middle 4. Left and right together give 5.
  struct PointerCase {
    int buttons;
    bool touch;
    double x, y, w, h;
    std::optional<FakeVncSessionLink::Pointer> sent;
  };
  const PointerCase pointers[] = {
      {Qt::LeftButton, false, 50, 25, 100, 50, FakeVncSessionLink::Pointer{1, 0.5, 0.5}},
      {Qt::RightButton, false, 0, 0, 100, 50, FakeVncSessionLink::Pointer{4, 0, 0}},
      {Qt::MiddleButton, false, 100, 50, 100, 50, FakeVncSessionLink::Pointer{2, 1, 1}},
      {Qt::LeftButton | Qt::RightButton, false, 10, 5, 100, 50, FakeVncSessionLink::Pointer{5, 0.1, 0.1}},
      {Qt::NoButton, false, -20, 80, 100, 50, FakeVncSessionLink::Pointer{0, 0, 1}},  // clamped
      {Qt::LeftButton, true, 25, 25, 100, 50, FakeVncSessionLink::Pointer{1, 0.25, 0.5}},
      {Qt::RightButton, true, 25, 25, 100, 50, FakeVncSessionLink::Pointer{1, 0.25, 0.5}},  // a contact is 1
      {Qt::NoButton, true, 25, 25, 100, 50, FakeVncSessionLink::Pointer{0, 0.25, 0.5}},
      {Qt::LeftButton, false, 10, 10, 0, 50, std::nullopt},  // no box: nothing
      {Qt::LeftButton, false, 10, 10, 100, 0, std::nullopt},
  };
  for (const PointerCase& c : pointers) {
    auto connection = testing::fake_vnc_link();
    FakeVncApi api;
    VncSessionTab tab(api, nullptr, saved_device(QStringLiteral("1")), connection, std::nullopt);
    VncSessionView view;
    view.setTab(&tab);
    view.pointer(c.buttons, c.touch, c.x, c.y, c.w, c.h);
    // A box without width or height would mean dividing by zero, so no event may leave the view.
    if (!c.sent) {
      EXPECT_TRUE(connection->pointers.empty());
      continue;
    }
    ASSERT_EQ(connection->pointers.size(), 1u);
    EXPECT_EQ(connection->pointers[0], *c.sent) << c.buttons << " at " << c.x << "," << c.y;
    // The connection remembers the position that was sent, after clamping, not the raw one.
    EXPECT_EQ(connection->pointerPosition(), QPointF(c.sent->x, c.sent->y));
  }
}

TEST(VncSession, KeysByX11CodeAndCommandReleasesHeldKeys) {
  // Pairs of an X key code and the USB HID usage it stands for, with the keyboard page 7 in the
  // upper half. X codes go by the place of the key and not its letter, so the keyboard layout
  // plays no part. A code outside the table gives 0, meaning no usage.
  const std::pair<int, std::uint32_t> codes[] = {
      {38, 0x70004},   // a
      {54, 0x70006},   // c
      {24, 0x70014},   // q
      {10, 0x7001E},   // 1
      {19, 0x70027},   // 0
      {36, 0x70028},   // Return
      {9, 0x70029},    // Escape
      {133, 0x700E3},  // left Super
      {134, 0x700E7},  // right Super
      {111, 0x70052},  // Up
      {96, 0x70045},   // F12
      {0, 0},
      {300, 0},
  };
  for (const auto& [code, usage] : codes) EXPECT_EQ(hid_usage_of_x_keycode(std::uint32_t(code)), usage) << code;

  auto connection = testing::fake_vnc_link();
  FakeVncApi api;
  VncSessionTab tab(api, nullptr, saved_device(QStringLiteral("1"), true), connection, QStringLiteral("anong"));
  VncSessionView view;
  view.setTab(&tab);
  // Someone presses Command+C and lets go of Command, but the key-up of C is lost. Unless the view
  // releases C itself, it would stay down on the other device.
  view.key(133, Qt::Key_Meta, {}, true);                   // Command down
  view.key(54, Qt::Key_C, QStringLiteral("c"), true);      // C down
  view.key(54, Qt::Key_C, QStringLiteral("c"), true);      // a repeat is a press
  view.key(133, Qt::Key_Meta, {}, false);                  // Command up; C's key-up never came
  view.key(0, Qt::Key_A, QStringLiteral("\x01"), true);    // no code: by the key; a control text is none
  // Five calls give six events: the extra one is the release of C, sent right after Command goes
  // up.
  ASSERT_EQ(connection->keys.size(), 6u);
  EXPECT_EQ(connection->keys[1].character, QStringLiteral("c"));
  EXPECT_TRUE(connection->keys[2].down);
  EXPECT_EQ(connection->keys[3].usage, 0x700E3u);
  EXPECT_FALSE(connection->keys[3].down);
  // The release of C, as a plain key event.
  EXPECT_EQ(connection->keys[4].usage, 0x70006u);
  EXPECT_FALSE(connection->keys[4].down);
  EXPECT_FALSE(connection->keys[4].typed);
  // With key code 0 the usage is taken from the Qt key instead. The text is a control character,
  // which is not something to type, so no character goes along.
  EXPECT_EQ(connection->keys[5].usage, 0x70004u);
  EXPECT_FALSE(connection->keys[5].character.has_value());

  // Leaving the active state releases held keys and the keyboard; coming
  // back with the focus turns it on again.
  view.key(38, Qt::Key_A, QStringLiteral("a"), true);
  view.lifecycle(false, true);
  EXPECT_EQ(connection->releases, 1);
  view.lifecycle(true, true);
  view.focusChanged(false);
  // This counts release calls, not keys: losing the focus asks for a release again although
  // nothing was pressed since the last one.
  EXPECT_EQ(connection->releases, 2);
  // One entry for each change: off when the window leaves the active state, on when it returns
  // with the focus, off when the focus goes.
  EXPECT_EQ(connection->active, (std::vector<bool>{false, true, false}));
}

TEST(VncSession, RateCountsTheWrappingCounter) {
  EXPECT_EQ(vnc_rate(10, 40, 1000), 30);
  // The counter has 32 bits and starts again at 0. The unsigned difference still comes out right:
  // 16 steps up to the wrap and 10 after it are 26, and 26 in 500 ms are 52 a second.
  EXPECT_EQ(vnc_rate(0xFFFFFFF0u, 0x0000000Au, 500), 52);  // 26 across the wrap in half a second
  EXPECT_EQ(vnc_rate(5, 5, 250), 0);
  // No time has passed, so the rate is 0 and nothing is divided.
  EXPECT_EQ(vnc_rate(5, 9, 0), 0);
  EXPECT_EQ(vnc_rate(0, 1, 400), 3);  // 2.5 rounds away from zero
}

struct SessionFixture {
  FakeVncApi api;
  Remotes remotes;
  std::shared_ptr<FakeVncSessionLink> connection = testing::fake_vnc_link();
  // A plain pointer for looking at the tab; the ownership goes to the shared handle made from it
  // in the constructor.
  VncSessionTab* tab;
  // On the heap so that a test can let the screen go while the tabs, the connection and the fake
  // service live on. The two spies below connect to it and must come after it.
  std::unique_ptr<VncSessionView> view = std::make_unique<VncSessionView>();
  std::shared_ptr<std::vector<QStringList>> messages = spy(view.get(), &VncSessionView::message);
  std::shared_ptr<std::vector<QStringList>> home = spy(view.get(), &VncSessionView::goHome);

  explicit SessionFixture(bool on_show) {
    tab = new VncSessionTab(api, &remotes, saved_device(QStringLiteral("1")), connection, std::nullopt);
    remotes.add(remote_tab(tab));
    // Leaves no tab on screen, which is the state of a session running behind another page.
    if (!on_show) remotes.show(nullptr);
    // The tab and the show state are set before completion, in the way QML sets properties before
    // it completes an item.
    view->setTab(tab);
    view->setOnShow(on_show);
    view->componentComplete();
  }
};

// The other side ends the session, with or without a failure. A quiet end is still a surprise to
// the user and reads as a dropped connection. The message comes in both show states, but the way
// home is taken only when the session was on show.
TEST(VncSession, AServerEndBecomesASentenceAndRemovesTheTab) {
  struct Case {
    bool on_show;
    std::optional<VncFailure> failure;
    const char* text;
  };
  const Case cases[] = {
      {true, std::nullopt, "The connection dropped."},
      {true, VncFailure::protocol, "The other device sent data Nivor doesn't recognise."},
      {false, std::nullopt, "The connection dropped."},  // behind: the current page stays
  };
  for (const Case& c : cases) {
    SessionFixture f(c.on_show);
    // Set before the end is signalled, because the view learns the failure at the moment the wait
    // finishes.
    f.connection->end_failure = c.failure;
    f.connection->ended.succeed();
    ASSERT_TRUE(wait_until([&] { return int(f.messages->size()) == 1; })) << c.text;
    EXPECT_EQ((*f.messages)[0][0], QString::fromUtf8(c.text));
    EXPECT_EQ(int(f.home->size()), c.on_show ? 1 : 0);
    EXPECT_TRUE(f.remotes.tabs().isEmpty());
    EXPECT_TRUE(f.tab->ending());
    // The session is over already, so there is nothing left to stop.
    EXPECT_EQ(f.connection->stops, 0);
    EXPECT_EQ(f.api.awake, c.on_show ? std::vector<bool>{true} : std::vector<bool>{});
    // Destroying the view would otherwise stop the session of its tab. The ending mark on the tab
    // is what prevents it here.
    f.view.reset();  // ending already: no second stop
    settle();
    EXPECT_EQ(f.connection->stops, 0);
    // Gone while on show, after its tab: the display may sleep again.
    EXPECT_EQ(f.api.awake, (c.on_show ? std::vector<bool>{true, false} : std::vector<bool>{}));
  }
}

TEST(VncSession, TheEndActionStopsWithoutAMessageAndKeepAwakeFollowsShow) {
  SessionFixture f(true);
  f.view->setKeyboardOpen(true);
  // Hiding the session closes its on-screen keyboard and lets the display sleep.
  f.view->setOnShow(false);
  EXPECT_FALSE(f.view->keyboardOpen());
  f.view->setOnShow(true);
  // The first true is from the fixture, which starts on show; the others follow the two changes
  // above.
  EXPECT_EQ(f.api.awake, (std::vector<bool>{true, false, true}));
  f.view->end();
  // The second call finds the tab ending and does nothing: one stop and one way home in total.
  // There is no message either, since the user asked for this end.
  f.view->end();  // once
  ASSERT_TRUE(wait_until([&] { return f.remotes.tabs().isEmpty(); }));
  settle();
  EXPECT_EQ(f.connection->stops, 1);
  EXPECT_EQ(int(f.home->size()), 1);
  EXPECT_EQ(int(f.messages->size()), 0);
}

TEST(VncSession, PollFollowsTheConnectionOnlyOnShow) {
  SessionFixture f(false);
  f.connection->size = QSize(0, 0);
  f.connection->waiting = true;
  // Polling behind another page must not read the connection, so the view keeps the size it had
  // although the connection now says 0 × 0.
  f.view->poll();
  EXPECT_EQ(f.view->screenWidth(), 1920);  // behind: nothing read
  f.view->setOnShow(true);
  f.view->poll();
  EXPECT_EQ(f.view->screenWidth(), 0);
  EXPECT_TRUE(f.view->waiting());
  // With no size yet the ratio falls back to 16:9, which gives the picture a shape and avoids 0
  // divided by 0. Once the size is known it is the real one: 1280 / 800 = 1.6.
  EXPECT_DOUBLE_EQ(f.view->aspectRatio(), 16.0 / 9.0);
  f.connection->size = QSize(1280, 800);
  f.view->poll();
  EXPECT_DOUBLE_EQ(f.view->aspectRatio(), 1.6);
}

// ---- The pages in a window

struct PagesScene {
  // Loads one page of the program into a StackView in a real window. When the host scene cannot be
  // created, `top` stays null and `error` says why, so a test has to check `top` before it uses
  // anything else. The push is immediate, without a transition, so the page is there when the call
  // returns.
  explicit PagesScene(const QByteArray& page, QVariantMap properties, QSize size = {900, 900}) {
    register_module(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Nivor.Ui\n"
                      "StackView { function open(url, properties) { return push(url, properties, StackView.Immediate) } }",
                      QUrl(QStringLiteral("qrc:/vnc_test/Scene.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) {
      error = component.errorString();
      return;
    }
    window.resize(size);
    // This sets only the visual parent. The object still belongs to the unique pointer.
    root->setParentItem(window.contentItem());
    root->setSize(size);
    window.show();
    // A window that is not exposed yet may not have laid out its items, and the tests compare
    // positions and click by them.
    wait_until([this] { return window.isExposed(); });
    QVariant pushed;
    // A function written in QML without types takes and returns QVariant, so the URL and the
    // properties are wrapped and the new page comes back wrapped.
    QMetaObject::invokeMethod(
        root.get(), "open", Q_RETURN_ARG(QVariant, pushed),
        Q_ARG(QVariant, QVariant(QUrl(QStringLiteral("qrc:/nivor/ui/Nivor/Ui/vnc/%1.qml").arg(QString::fromUtf8(page))))),
        Q_ARG(QVariant, properties));
    top = qvariant_cast<QQuickItem*>(pushed);
  }
  QQuickItem* item(const QString& name) const { return testing::find_item(root.get(), name); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  void click(const QString& name) {
    QQuickItem* found = item(name);
    // The assertion leaves only this function. A test that clicks a missing item is marked as
    // failed but runs on.
    ASSERT_NE(found, nullptr) << name.toStdString();
    // In the middle across and 8 px below the top edge, turned into window coordinates because the
    // events go to the window.
    const QPointF at = found->mapToScene(QPointF(found->width() / 2, 8));
    QTest_click(at);
  }
  void QTest_click(QPointF at) {
    // The buttons argument is the state after the event: left while pressing, none after the
    // release. The handlers have run when sendEvent returns.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
  }

  // Members are destroyed from the last to the first: the items go before the window that shows
  // them, and the engine that made them goes last.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QQuickItem* top = nullptr;
  QString error;
};

TEST(VncPages, TheListShowsTheAddCardFirstThenEveryDeviceAndStars) {
  FakeVncApi api;
  VncService service(api, nullptr);
  api.list = {saved_device(QStringLiteral("11")), saved_device(QStringLiteral("12"))};
  PagesScene scene("VncListScreen", {{QStringLiteral("service"), QVariant::fromValue(&service)}}, {1200, 800});
  ASSERT_NE(scene.top, nullptr) << scene.error.toStdString();
  // Waits for the last device, since the list is read by a task after the page has opened.
  ASSERT_TRUE(wait_until([&] { return scene.shown(QStringLiteral("vnc-device-12")); }));
  QQuickItem* add = scene.item(QStringLiteral("vnc-add"));
  QQuickItem* first = scene.item(QStringLiteral("vnc-device-11"));
  QQuickItem* second = scene.item(QStringLiteral("vnc-device-12"));
  // The cards exist before the layout has placed them, so their order is waited for as well.
  ASSERT_TRUE(wait_until([&] { return first->x() > add->x() && second->x() > first->x(); }));
  // 1,200 wide: five columns, so all three share a row and one height.
  EXPECT_EQ(add->y(), second->y());
  EXPECT_EQ(add->height(), second->height());
  scene.click(QStringLiteral("vnc-star-12"));
  // A click on the star saves the device with the star turned around; it was off in saved_device.
  ASSERT_TRUE(wait_until([&] { return api.saves.size() == 1; }));
  EXPECT_TRUE(api.saves[0].starred);
  EXPECT_EQ(api.saves[0].id, QStringLiteral("12"));
  // The first read filled the page. A second one has to follow the save so that the page shows
  // what is stored now.
  EXPECT_TRUE(wait_until([&] { return api.reads >= 2; }));
  // The numbers fit one column for each full 220 px and at least one: 219 holds none and still
  // gives 1, 440 gives 2, and 1200 holds 5.45 and gives 5.
  EXPECT_EQ(VncTexts().columnsFor(219), 1);
  EXPECT_EQ(VncTexts().columnsFor(1200), 5);
  EXPECT_EQ(VncTexts().columnsFor(440), 2);
}

TEST(VncPages, TheAddPageShowsTheNoteOfTheAddress) {
  FakeVncApi api;
  VncService service(api, nullptr);
  PagesScene scene("VncAddScreen", {{QStringLiteral("service"), QVariant::fromValue(&service)}});
  ASSERT_NE(scene.top, nullptr) << scene.error.toStdString();
  // The page's own editor is looked up by its type, so the test can set the address without typing
  // into the field.
  QObject* editor = scene.top->findChild<VncDeviceEditor*>();
  ASSERT_NE(editor, nullptr);
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {{"10.0.0.5", "vnc-address-ok"}, {"office.local", "vnc-address-name"}, {"8.8.8.8", "vnc-blocked"}};
  for (const Case& c : cases) {
    editor->setProperty("address", QString::fromUtf8(c.address));
    for (const char* name : {"vnc-address-ok", "vnc-address-name", "vnc-blocked"}) {
      // All three notes are checked for each address: the right one has to show and the other two
      // have to be hidden.
      EXPECT_EQ(scene.shown(QString::fromUtf8(name)), std::string(name) == c.shown) << c.address << " " << name;
    }
    // The port is left as the page sets it, so the address alone decides here. A name that still
    // has to be resolved may be saved.
    EXPECT_EQ(scene.item(QStringLiteral("vnc-save"))->isEnabled(), std::string(c.shown) != "vnc-blocked");
  }
}

TEST(VncPages, TheSessionScreenShowsTheFactsOfItsConnection) {
  FakeVncApi api;
  auto connection = testing::fake_vnc_link();
  // Set before the screen is created, because the view takes its first values from the connection
  // at that time.
  connection->size = QSize(0, 0);
  connection->waiting = true;
  auto* tab = new VncSessionTab(api, nullptr, saved_device(QStringLiteral("1")), connection, std::nullopt);
  // Takes over the ownership and is declared before the screen, so the tab outlives it.
  RemoteTabPtr owned = remote_tab(tab);
  testing::FakeChannels channels;
  FrameTexture texture(channels);
  QQmlEngine engine;
  register_module(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Nivor.Ui\nVncSessionScreen { width: 800; height: 600 }",
                    QUrl(QStringLiteral("qrc:/vnc_test/Session.qml")));
  // The tab is passed as an initial property so that it is in place before the bindings and the
  // completion run.
  std::unique_ptr<QObject> screen(component.createWithInitialProperties({{QStringLiteral("tab"), QVariant::fromValue<QObject*>(tab)}}));
  ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
  auto* root = qobject_cast<QQuickItem*>(screen.get());
  auto* view = screen->findChild<VncSessionView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(testing::find_item(root, QStringLiteral("vnc-waiting-for-picture"))->isVisible());
  QQuickItem* picture = testing::find_item(root, QStringLiteral("vnc-picture"));
  EXPECT_NEAR(picture->width() / picture->height(), 16.0 / 9.0, 0.01);
  view->setInfoOpen(true);
  QQuickItem* info = testing::find_item(root, QStringLiteral("vnc-info"));
  ASSERT_TRUE(info->isVisible());
  // Gathers the text of every item below the info panel, hidden ones included. A row that must not
  // show therefore has to be missing, not just invisible. It walks anew at each call because the
  // rows change with the connection.
  auto texts_of = [&] {
    QStringList texts;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      const QVariant text = item->property("text");
      if (text.isValid()) texts << text.toString();
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(info);
    return texts;
  };
  QStringList texts = texts_of();
  EXPECT_TRUE(texts.contains(QStringLiteral("Direct VNC")));
  EXPECT_TRUE(texts.contains(QStringLiteral("192.0.2.10")));
  EXPECT_FALSE(texts.contains(QStringLiteral("Screen size")));  // 0 × 0
  EXPECT_FALSE(texts.contains(QStringLiteral("Signed in")));     // plain VNC
  connection->size = QSize(1280, 800);
  connection->waiting = false;
  // Called by hand so that the test does not depend on when the screen next polls by itself.
  view->poll();
  ASSERT_TRUE(wait_until([&] { return texts_of().contains(QStringLiteral("1280 × 800")); }));
  EXPECT_FALSE(testing::find_item(root, QStringLiteral("vnc-waiting-for-picture"))->isVisible());
  EXPECT_NEAR(picture->width() / picture->height(), 1.6, 0.01);
  // The tab is still open and not ending, so the view has to stop the session as it goes. Compare
  // the case where the server ended it first and no stop may follow.
  screen.reset();
  // The screen went before its tab ended: the session is stopped.
  EXPECT_TRUE(wait_until([&] { return connection->stops == 1; }));
}

}  // namespace
}  // namespace nivor::ui
