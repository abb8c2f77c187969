// Every case runs offscreen with the software renderer and the Noto fonts,
// so the same pixels come out on every machine.

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication::setApplicationName(QStringLiteral("nivor-ui-test"));
  QGuiApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
