// Start-up against the real core of this build, with doubles of the
// executable's channels and preferences.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QVariantMap>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include "fake_remotes.h"
#include "fakes.h"
#include "remotes.h"
#include "task_wait.h"
#include "ui_app.h"
#include "ui_main.h"
#include "update/updates.h"

namespace {

using nivor::ui::testing::FakeChannels;
using nivor::ui::testing::FakePreferences;

struct Started {
  bool ended = false;
  bool ok = false;
  QString error;
};

TEST(UiStart, LoadsTheCoreRunsItsStartAndShowsTheRootInTheChosenLook) {
  qputenv("BRIDGE_UI_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", NIVOR_TEST_CORE_DIR);
  // The executable's channels outlive the engine and the models on it, as
  // in the app.
  FakeChannels channels;
  FakePreferences preferences;
  QQmlEngine engine;
  QQuickWindow window;
  preferences.values.insert(QStringLiteral("language"), QStringLiteral("th"));
  preferences.values.insert(QStringLiteral("appearance"), QStringLiteral("dark"));
  Started started;
  nivor::ui::UiApp* app = nivor::ui::start({engine, window, channels, preferences, {}}, [&](bool ok, const QString& e) {
    started = {true, ok, e};
  });
  nivor::ui::testing::wait_until([&] { return started.ended; }, 20000);
  ASSERT_TRUE(started.ended);
  ASSERT_TRUE(started.ok) << started.error.toStdString();

  auto* root = window.contentItem()->findChild<QQuickItem*>(QStringLiteral("nivor-app"));
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->property("appVersion").toString().isEmpty());
  // The install facts were made and the settings read.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                  .match(preferences.values.value(QStringLiteral("install_id")).toString())
                  .hasMatch());
  EXPECT_EQ(app->look().language->name(), QStringLiteral("th"));
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/window"), QStringLiteral("setAppearance")),
            QList<QVariant>{QStringLiteral("dark")});
  // Native texts once, in Thai; the links and keyboard channels are served.
  const auto texts = channels.arguments_of(QStringLiteral("nivor/texts"), QStringLiteral("set"));
  ASSERT_EQ(texts.size(), 1);
  EXPECT_NE(texts[0].toMap().value(QStringLiteral("openNivor")).toString(), QStringLiteral("Open Nivor"));
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/links"), QStringLiteral("initial")).size(), 1);
  EXPECT_TRUE(channels.handlers.contains(QStringLiteral("nivor/links")));
  EXPECT_TRUE(channels.handlers.contains(QStringLiteral("nivor/keyboard")));
  EXPECT_EQ(app->updates()->way(), nivor::ui::UpdateWay::updater);
  // The home's permission notice asks the executable whether capture works.
  EXPECT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("screenReady"), QVariant(true)));
  EXPECT_TRUE(channels.answer(QStringLiteral("nivor/share"), QStringLiteral("controlReady"), QVariant(true)));
  EXPECT_TRUE(nivor::ui::testing::wait_until(
      [&] { return channels.answer(QStringLiteral("nivor/share"), QStringLiteral("displayReadiness"), QVariantMap{}); },
      30'000));

  // A language change sends the texts again; the ground turns black while a
  // remote session is on screen.
  app->look().language->choose(nivor::ui::AppLanguage::En);
  EXPECT_EQ(channels.arguments_of(QStringLiteral("nivor/texts"), QStringLiteral("set")).size(), 2);
  auto* ground = root->findChild<QQuickItem*>(QStringLiteral("app-system-bar-ground"));
  ASSERT_NE(ground, nullptr);
  app->remotes()->add(nivor::ui::remote_tab(
      new nivor::ui::VncTab(std::make_shared<nivor::ui::testing::FakeVncConnection>(), QStringLiteral("Office"), {})));
  EXPECT_EQ(ground->property("color").value<QColor>(), QColor(Qt::black));
}

TEST(UiStart, MyDeviceNameFallsBackToTheHostThenTheSystem) {
  FakePreferences preferences;
  EXPECT_EQ(nivor::ui::my_device_name(preferences, QStringLiteral("desk.example.org")), QStringLiteral("desk"));
  EXPECT_EQ(nivor::ui::my_device_name(preferences, QString()), QStringLiteral("Linux"));
  preferences.values.insert(QStringLiteral("name.sharing"), QStringLiteral("  Office PC "));
  EXPECT_EQ(nivor::ui::my_device_name(preferences, QStringLiteral("desk")), QStringLiteral("Office PC"));
}

}  // namespace
