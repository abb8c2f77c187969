/*
 * Starts whole Shell objects on the placeholder UI and checks what is seen from outside:
 * registration order, window title and visibility, links handed over, a browser sign-in and
 * desktop notices. Calls enter through the shell's ChannelHub as the UI would make them, and
 * answers arrive while the event loop runs, so the cases wait with run_until or call_and_wait.
 * Preferences live in a temporary folder and quitting is only counted, so a case leaves the
 * process running. The notice cases put a private session bus in place before they make a
 * notifier, and two of them serve the notification interface on it themselves.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include "nivor/shell/placeholder_ui.h"
#include "nivor/shell/shell.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;
using testing::run_until;

// A shell with the placeholder UI, its preferences in a fresh folder.
struct ShellFixture {
  // `more` runs before the preferences file, the quit function and the tray are set, so a case can
  // add services such as a browser or a profile but can't override those three. The shell is built
  // last because it takes the finished services and the UI.
  explicit ShellFixture(std::unique_ptr<Notifier> notifier = nullptr,
                        const std::function<void(ShellServices&)>& more = {}) {
    ShellServices services;
    services.notifier = std::move(notifier);
    if (more) more(services);
    services.preferences_file = dir.filePath("nivor.conf");
    services.quit = [this] { ++quits; };
    services.tray = false;
    shell = std::make_unique<Shell>(std::move(services), ui);
  }

  // The order of the members matters: the shell is declared last and so destroyed first, while the
  // folder of its preferences, the UI it refers to and the counter its quit function writes to
  // still exist.
  QTemporaryDir dir;
  PlaceholderUi ui;
  int quits = 0;
  std::unique_ptr<Shell> shell;
};

TEST(ShellStart, PluginsThenTheElevenChannelsInOrder) {
  ShellFixture f;
  ASSERT_TRUE(f.shell->start(false));
  EXPECT_EQ(f.shell->registration_order(),
            (QStringList{"plugin:barcodeScanner", "plugin:preferences", "nivor/frame", "nivor/share", "nivor/window",
                         "nivor/texts", "nivor/files", "nivor/account", "nivor/keepRunning", "nivor/update",
                         "nivor/notice", "nivor/links", "nivor/keyboard"}));
  // mid(2) drops the two plugin entries, which are part of the start order but are not handlers at
  // the hub.
  EXPECT_EQ(f.shell->channels().host_registrations(), f.shell->registration_order().mid(2));
  EXPECT_TRUE(f.shell->window().isVisible());
  EXPECT_EQ(f.shell->window().title(), "Nivor");

  // A channel that is not in the list above still gives an answer, so a caller is not left
  // waiting.
  auto screen = call_and_wait(f.shell->channels(), End::ui, "nivor/screen", "anything");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*screen));
  // The one texture id, every time.
  auto first = call_and_wait(f.shell->channels(), End::ui, "nivor/frame", "videoTextureId");
  auto second = call_and_wait(f.shell->channels(), End::ui, "nivor/frame", "videoTextureId");
  ASSERT_TRUE(std::holds_alternative<QVariant>(*first));
  EXPECT_EQ(std::get<QVariant>(*first), std::get<QVariant>(*second));
  // The type is checked on its own because QVariant compares numbers across integer types: an int
  // with the same value would pass the comparison above.
  EXPECT_EQ(std::get<QVariant>(*first).metaType().id(), QMetaType::LongLong);

  // No status item here: closing quits, unless entry without approval
  // keeps the application running (a later start brings the window back).
  call_and_wait(f.shell->channels(), End::ui, "nivor/keepRunning", "set", QVariantMap{{"on", true}});
  f.shell->window().close();
  EXPECT_FALSE(f.shell->window().isVisible());
  EXPECT_EQ(f.quits, 0);
  // A hand-over with its flag set and no links is enough to bring back the window that was closed.
  f.shell->hand_over({true, {}});
  EXPECT_TRUE(f.shell->window().isVisible());
  call_and_wait(f.shell->channels(), End::ui, "nivor/keepRunning", "set", QVariantMap{{"on", false}});
  f.shell->window().close();
  EXPECT_EQ(f.quits, 1);
}

TEST(ShellStart, ACopyWithAProfileNamesItInTheWindowTitle) {
  ShellFixture f(nullptr, [](ShellServices& s) { s.profile = "second"; });
  ASSERT_TRUE(f.shell->start(false));
  EXPECT_EQ(f.shell->window().title(), "Nivor (second)");
  // A blank name counts as no profile. The line break and the right-to-left override U+202E are
  // dropped, as they could break or reorder the title. Of 50 letters 40 stay, followed by an
  // ellipsis, so 41 characters stand between the brackets.
  const struct {
    QString profile, title;
  } cases[] = {
      {"", "Nivor"},
      {" \t ", "Nivor"},
      {"a\nb\u202Ec", "Nivor (abc)"},
      {QString(50, 'x'), "Nivor (" + QString(40, 'x') + QChar(0x2026) + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.profile), c.title) << c.profile.toStdString();
}

TEST(ShellStart, EndingsHideAfterAQuietUpdateOrAStartAtLogin) {
  const struct {
    const char* name;
    bool hide_after_update;
    bool at_login;
    bool hidden;
  } cases[] = {
      {"plain start", false, false, false},
      {"after a quiet update", true, false, true},
      {"at login", false, true, true},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    {
      // The inner block ends this object before the shell opens the same file, so two sets of
      // preferences are not in use at once.
      Preferences before(f.dir.filePath("nivor.conf"));
      if (c.hide_after_update) before.setValue("NivorHideAfterUpdate", true);
      before.setValue("askAfterRelaunch", QVariantList{"ScreenCapture"});
    }
    ASSERT_TRUE(f.shell->start(c.at_login)) << c.name;
    EXPECT_EQ(f.shell->started_hidden(), c.hidden) << c.name;
    EXPECT_EQ(f.shell->window().isVisible(), !c.hidden) << c.name;
    // The flag counts for one start and is then removed; otherwise each later start would be
    // hidden too. The check tells something only in the second case, the one that sets it.
    EXPECT_FALSE(f.shell->preferences().contains("NivorHideAfterUpdate")) << c.name;
    // The remembered request is read only on the plain start.
    EXPECT_EQ(f.shell->preferences().contains("askAfterRelaunch"), c.hidden) << c.name;
  }
}

TEST(ShellStart, OnlyJoinLinksReachTheUiAndBringTheWindowForward) {
  ShellFixture f;
  ASSERT_TRUE(f.shell->start(true));
  // Neither is a join link: the first has the path but another scheme, the second the scheme but
  // "x" where a join link has "j".
  f.shell->open_links({"https://example.org/j/a#b", "nivor://x/a#b"});
  EXPECT_FALSE(f.shell->window().isVisible()) << "other links leave the window where it is";
  f.shell->hand_over({false, {"nivor://j/share1#token1"}});
  EXPECT_TRUE(f.shell->window().isVisible());
  // The link may reach the placeholder's status text only after the UI has loaded, so both the
  // root object and the text are waited for.
  EXPECT_TRUE(run_until([&f] {
    return f.ui.root() != nullptr && f.ui.root()->property("status").toString().contains("nivor://j/share1#token1");
  })) << f.ui.root()->property("status").toString().toStdString();
}

TEST(ShellStart, TheUiProgramsEngineFetchesNothingFromTheNetwork) {
  ShellFixture f;
  ASSERT_TRUE(f.shell->start(true));
  QNetworkAccessManager* network = f.shell->engine().networkAccessManager();
  ASSERT_NE(network, nullptr);
  // The error tells a refusal by the shell from a failed connection: an attempt to reach a closed
  // local port would end as ConnectionRefusedError, not as ContentAccessDenied.
  QNetworkReply* reply = network->get(QNetworkRequest(QUrl("http://127.0.0.1:9/picture.png")));
  ASSERT_TRUE(run_until([reply] { return reply->isFinished(); }));
  EXPECT_EQ(reply->error(), QNetworkReply::ContentAccessDenied);
  EXPECT_TRUE(reply->readAll().isEmpty());
  reply->deleteLater();
}

TEST(Plugins, PreferencesKeepChannelValuesAndTheScannerNeedsACamera) {
  QTemporaryDir dir;
  // The folder "nivor" does not exist yet, so saving has to create it.
  const QString file = dir.filePath("nivor/nivor.conf");
  {
    Preferences preferences(file);
    EXPECT_TRUE(preferences.setValue("language", "th"));
    EXPECT_TRUE(preferences.setValue("vnc_devices", QVariantList{QVariantMap{{"port", 5900}}}));
    // A QSize is not among the values that are kept, and an empty key is refused as well. The
    // return value tells the caller, and the key must not turn up in the file later.
    EXPECT_FALSE(preferences.setValue("size", QSize(1, 2)));
    EXPECT_FALSE(preferences.setValue("", 1));
    preferences.sync();
  }
  // A second object on the same file shows that the values were really written. The port is read
  // with toLongLong, so the integer type it comes back as does not matter.
  Preferences again(file);
  EXPECT_EQ(again.value("language"), QVariant("th"));
  EXPECT_EQ(again.value("vnc_devices").toList().value(0).toMap().value("port").toLongLong(), 5900);
  EXPECT_FALSE(again.contains("size"));
  again.remove("language");
  EXPECT_FALSE(again.contains("language"));

  BarcodeScanner scanner(dir.path());  // a folder without video devices
  EXPECT_FALSE(scanner.available());
  QString failure;
  // Connected before scan() because the failure is reported inside that call; the check below runs
  // no event loop.
  QObject::connect(&scanner, &BarcodeScanner::failed, [&failure](const QString& reason) { failure = reason; });
  scanner.scan();
  EXPECT_EQ(failure, "not available");
}

// A notification service on a private session bus, served by the test.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotifications(QDBusConnection bus) : bus_(bus) {}

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  // D-Bus finds the slot by its name and parameter types, so the unused parameters have to stay,
  // in this order. The returned id is the number of notices so far: the first gets 1, the second
  // 2, and none gets 0.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    summaries.push_back(summary);
    bodies.push_back(body);
    this->actions = actions;
    ids.push_back(hints.value("x-nivor-id").toString());
    return static_cast<uint>(summaries.size());
  }

 public:
  void click(uint id) {
    // The signal is built by hand with the service's path, interface and name, and carries the
    // notice's id and the action key "default", as a desktop does when the user clicks the notice
    // itself.
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << QString("default");
    bus_.send(signal);
  }

  QStringList summaries, bodies, actions, ids;
  QStringList capabilities{"actions", "body", "body-markup"};

 private:
  QDBusConnection bus_;
};

// Claims success without opening anything, so a sign-in stays pending until its link is handed
// over.
struct AnyBrowser final : BrowserOpener {
  bool open(const QUrl&) override { return true; }
};

TEST(ShellStart, ABrowserSignInReturnsThroughTheHandOver) {
  ShellFixture f(nullptr, [](ShellServices& s) { s.browser = std::make_unique<AnyBrowser>(); });
  ASSERT_TRUE(f.shell->start(true));
  // Not call_and_wait: the answer comes only with the hand-over below, so that helper would run to
  // its limit and return nothing.
  std::optional<ChannelReply> reply;
  f.shell->channels().call(End::ui, "nivor/account", "openBrowser", QVariantMap{{"url", "https://accounts.example/in"}},
                           [&reply](const ChannelReply& r) { reply = r; });
  // Gives a premature answer time to arrive before the check that there is none.
  testing::run_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(reply.has_value());
  f.shell->hand_over({false, {"nivor://signed-in?code=abc"}});
  ASSERT_TRUE(run_until([&reply] { return reply.has_value(); }));
  EXPECT_EQ(std::get<QVariant>(*reply), "nivor://signed-in?code=abc");
  EXPECT_TRUE(f.shell->window().isVisible()) << "the window comes back from the browser";
}

using testing::PrivateBus;

TEST(Notices, ANoticeReachesTheDesktopServiceAndItsClickBringsTheWindowForward) {
  // The bus comes before the notifier because its constructor puts its address into the
  // environment as the session bus. A notifier connected earlier could end up on another bus.
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service_bus = QDBusConnection::connectToBus(bus.address, "fake-notifications");
  ASSERT_TRUE(service_bus.isConnected());
  FakeNotifications fake(service_bus);
  // The object is exported before the name is claimed, so whoever finds the name also finds an
  // object that answers.
  ASSERT_TRUE(service_bus.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service_bus.registerService("org.freedesktop.Notifications"));

  ShellFixture f(make_desktop_notifier());
  ASSERT_TRUE(f.shell->start(true));
  ASSERT_FALSE(f.shell->window().isVisible());
  auto shown = call_and_wait(f.shell->channels(), End::ui, "nivor/notice", "show",
                             QVariantMap{{"title", "Entry"}, {"text", "Ann entered this computer"}});
  ASSERT_TRUE(shown && std::holds_alternative<QVariant>(*shown));
  // With no arguments the title falls back to "Nivor" and the body is empty.
  call_and_wait(f.shell->channels(), End::ui, "nivor/notice", "show", QVariantMap{});
  ASSERT_TRUE(run_until([&fake] { return fake.summaries.size() == 2; }));
  EXPECT_EQ(fake.summaries, (QStringList{"Entry", "Nivor"}));
  EXPECT_EQ(fake.bodies, (QStringList{"Ann entered this computer", ""}));
  EXPECT_TRUE(fake.actions.contains("default"));
  EXPECT_TRUE(fake.ids[0].startsWith("entry-") && fake.ids[1].startsWith("entry-"));
  EXPECT_NE(fake.ids[0], fake.ids[1]);

  // A title that is not text is refused, not converted to "3".
  auto refused = call_and_wait(f.shell->channels(), End::ui, "nivor/notice", "show", QVariantMap{{"title", 3}});
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*refused));

  // Let the notifier learn the id before the click comes.
  testing::run_for(std::chrono::milliseconds(300));
  // Id 1 is what the fake gave the first notice, "Entry".
  fake.click(1);
  EXPECT_TRUE(run_until([&f] { return f.shell->window().isVisible(); }));
  service_bus.unregisterService("org.freedesktop.Notifications");
}

// A device name is outside text: a service that reads the body as markup
// gets it escaped, one that does not gets it as it is.
TEST(Notices, TheBodyIsEscapedForAServiceThatReadsMarkup) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service_bus = QDBusConnection::connectToBus(bus.address, "fake-notifications");
  FakeNotifications fake(service_bus);
  ASSERT_TRUE(service_bus.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service_bus.registerService("org.freedesktop.Notifications"));
  const QString body = "<img src=x width=4000>Ann & co entered this computer";
  // Each round makes a new notifier, so the capabilities learned in the first round are not
  // carried into the second.
  for (const QStringList& capabilities : {QStringList{"body", "body-markup"}, QStringList{"body"}}) {
    fake.capabilities = capabilities;
    // The capabilities' answer is waited for however slow the machine: a
    // late one would read as a service that was not asked.
    std::unique_ptr<Notifier> notifier = make_desktop_notifier(testing::kEventually);
    // `bodies` grows over both rounds, so each waits for two more than it found: from 0 to 2, then
    // from 2 to 4.
    const auto before = fake.bodies.size();
    notifier->show("Entry", body);
    notifier->show("Entry", body);  // while the first waits for the answer
    ASSERT_TRUE(run_until([&] { return fake.bodies.size() == before + 2; }));
  }
  const QString escaped = "&lt;img src=x width=4000&gt;Ann &amp; co entered this computer";
  EXPECT_EQ(fake.bodies, (QStringList{escaped, escaped, body, body}));
  EXPECT_EQ(fake.summaries.first(), "Entry");
  service_bus.unregisterService("org.freedesktop.Notifications");
}

TEST(Notices, WithoutANotificationServiceTheNoticeIsDroppedInTime) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  // No one serves the notification name on this bus. The channel must still answer, and a notice
  // that can't be delivered must not act like a click and show the window.
  ShellFixture f(make_desktop_notifier());
  ASSERT_TRUE(f.shell->start(true));
  auto shown = call_and_wait(f.shell->channels(), End::ui, "nivor/notice", "show", QVariantMap{{"title", "x"}});
  EXPECT_TRUE(shown && std::holds_alternative<QVariant>(*shown)) << "answered at once whatever follows";
  testing::run_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(f.shell->window().isVisible());
}

}  // namespace
}  // namespace nivor::shell

#include "shell_start_test.moc"
