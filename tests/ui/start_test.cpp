#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "nivor/ui/host.h"
#include "ui_main.h"

namespace {

class NoChannels : public nivor::ui::HostChannels {
 public:
  void call(const QString&, const QString&, const QVariant&, nivor::ui::ChannelDone done) override {
    if (done) done(nivor::ui::NotImplemented{});
  }
  void set_handler(const QString&, nivor::ui::ChannelHandler) override {}
};

class NoPreferences : public nivor::ui::PreferenceStore {
 public:
  QVariant value(const QString&) const override { return {}; }
  bool set_value(const QString&, const QVariant&) override { return true; }
  void remove(const QString&) override {}
};

TEST(UiStart, PutsTheRootViewIntoTheWindow) {
  QQmlEngine engine;
  QQuickWindow window;
  NoChannels channels;
  NoPreferences preferences;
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
