// One process per test case (ctest runs each alone): cases of suites whose
// name ends in "X11" get a private Xvfb and Qt's xcb platform, every other
// case runs offscreen.

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "nivor/test_services/xvfb.h"
#include "shell_test_support.h"

namespace {
QString display;
}

const QString& nivor::shell::testing::test_display() { return display; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string filter = ::testing::GTEST_FLAG(filter);
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  std::unique_ptr<nivor::test_services::Xvfb> xvfb;
  // The software renderer: the same pixels on every machine.
  qputenv("QT_QUICK_BACKEND", "software");
  if (!listing && filter.find("X11.") != std::string::npos) {
    xvfb = std::make_unique<nivor::test_services::Xvfb>(nivor::test_services::XvfbOptions{.width = 1280, .height = 800});
    display = QString::fromStdString(xvfb->display());
    qputenv("DISPLAY", xvfb->display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication::setApplicationName(QStringLiteral("nivor-test"));
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
