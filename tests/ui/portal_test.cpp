// The desktop look read from a settings portal on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include "task_wait.h"
#include "appearance.h"

namespace nivor::ui {
namespace {

// The test starts a dbus-daemon of its own, serves a fake settings object on one connection and
// lets PortalDesktopLook read it over a second one. First values go out as replies to Read, later
// ones as SettingChanged signals. Both ends live in this process, so the traffic needs the event
// loop to run, and each expected change is waited for. This limit bounds the daemon's start and
// also the wait for its end.
constexpr int kBusStartTimeoutMs = 10'000;

// org.freedesktop.portal.Settings as the portal serves it: Read answers the
// value wrapped in one variant more than declared.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  QHash<QString, QVariant> values;  // "namespace key" -> value

  // Stores first, then signals, so a Read that follows the signal finds the same value. The signal
  // wraps the value once, unlike Read's reply.
  void change(const QString& name_space, const QString& key, const QVariant& value) {
    values.insert(name_space + u' ' + key, value);
    emit SettingChanged(name_space, key, QDBusVariant(value));
  }

 public slots:
  QDBusVariant Read(const QString& name_space, const QString& key) {
    const auto it = values.constFind(name_space + u' ' + key);
    if (it == values.cend()) {
      // An error sent here takes the place of the reply: Qt D-Bus then ignores what the slot
      // returns.
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
      return {};
    }
    // The return type is already one variant, and it holds a second one around the value: 1u
    // arrives as a variant in a variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
  }

 signals:
  void SettingChanged(const QString& name_space, const QString& key, const QDBusVariant& value);
};

class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    // --nofork keeps the daemon a direct child, so that kill() in the destructor reaches it;
    // --print-address writes its address to standard output.
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QElapsedTimer timer;
    timer.start();
    while (!process_.canReadLine() && timer.elapsed() < kBusStartTimeoutMs) process_.waitForReadyRead(100);
    // No output within the limit leaves the address empty, and the test then skips. Trimming takes
    // off the newline.
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  // The names must match those the test passes to connect(). The test's connection objects are
  // declared after the bus, so they are gone by now and hold nothing open.
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("look-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("look-client"));
    process_.kill();
    process_.waitForFinished(kBusStartTimeoutMs);
  }
  bool up() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess process_;
  QString address_;
};

TEST(PortalDesktopLook, ReadsAndFollowsColorSchemeAndAnimations) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection service = bus.connect(QStringLiteral("look-service"));
  QDBusConnection client = bus.connect(QStringLiteral("look-client"));
  ASSERT_TRUE(service.isConnected() && client.isConnected());

  {
    // No portal: light and animated, and an answer comes (no wait forever).
    PortalDesktopLook look(client, nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_FALSE(look.prefers_dark());
    EXPECT_FALSE(look.reduced_motion());
  }

  FakePortal portal;
  // Set before the object is registered, so that the first read finds both values. 1 reads as
  // dark, and animations off reads as reduced motion on.
  portal.values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), 1u);
  portal.values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), false);
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

  PortalDesktopLook look(client, nullptr);
  int changes = 0;
  QObject::connect(&look, &DesktopLook::changed, [&] { ++changes; });
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return look.prefers_dark() && look.reduced_motion(); }));

  portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return !look.prefers_dark(); }));
  // A signal about one setting leaves the other as it was.
  EXPECT_TRUE(look.reduced_motion());
  portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
  ASSERT_TRUE(nivor::ui::testing::wait_until([&] { return !look.reduced_motion(); }));
  // Settings of no interest change nothing.
  const int before = changes;
  portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"), QStringLiteral("Sans 11"));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(changes, before);
  service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

}  // namespace
}  // namespace nivor::ui

#include "portal_test.moc"
