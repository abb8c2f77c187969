#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "nivor/ui/host.h"
#include "fakes.h"
#include "ui_main.h"

namespace {

TEST(UiStart, PutsTheRootViewIntoTheWindow) {
  QQmlEngine engine;
  QQuickWindow window;
  nivor::ui::testing::FakeChannels channels;
  nivor::ui::testing::FakePreferences preferences;
  bool ok = false;
  QString error;
  nivor::ui::start({engine, window, channels, preferences, {}}, [&](bool started, const QString& e) {
    ok = started;
    error = e;
  });
  ASSERT_TRUE(ok) << error.toStdString();
  EXPECT_NE(window.contentItem()->findChild<QQuickItem*>(QStringLiteral("nivor-app")), nullptr);
}

}  // namespace
