#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "nivor/bridge/video.h"
#include "nivor/bridge/video_exports.h"
#include "nivor/shell/placeholder_ui.h"
#include "nivor/shell/shell.h"
#include "nivor/test_services/xvfb.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::run_until;
using testing::test_display;

// The core's exports, linked into this test.
PictureExports in_process_exports() {
  return {&nivor_video_set_listener, &nivor_video_size, &nivor_video_copy};
}

// A picture of four flat quadrants: red, green / blue, white.
viewer::Picture quadrants(std::uint32_t width, std::uint32_t height) {
  viewer::Picture p{Bytes(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const std::uint8_t r = (!bottom && !right) || (bottom && right) ? 255 : 0;
      const std::uint8_t g = (!bottom && right) || (bottom && right) ? 255 : 0;
      const std::uint8_t b = bottom ? 255 : 0;
      std::uint8_t* px = &p.pixels[(std::size_t{y} * width + x) * 4];
      px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    }
  }
  return p;
}

TEST(ShellX11, APicturePublishedByTheCoreAppearsInTheTextureItem) {
  bridge::video::reset_for_test();
  PlaceholderUi ui;
  ShellServices services;
  services.pictures = in_process_exports();
  services.tray = false;
  QTemporaryDir dir;
  services.preferences_file = dir.filePath("nivor.conf");
  Shell shell(std::move(services), ui);
  ASSERT_TRUE(shell.start(false));
  ASSERT_TRUE(run_until([&ui] { return ui.root() && ui.root()->property("textureId").toLongLong() != 0; }));
  QQuickItem* frame = ui.root()->findChild<QQuickItem*>("frame-view");
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(run_until([&shell] { return shell.window().isExposed(); }));

  for (const auto& [width, height] : {std::pair{320u, 180u}, std::pair{64u, 48u}}) {
    const int before = frame->property("frames").toInt();
    bridge::video::publish(quadrants(width, height));
    ASSERT_TRUE(run_until([frame, before] { return frame->property("frames").toInt() > before; }));
    const QImage shot = shell.window().grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Where the item shows each quadrant: the picture fitted into the item.
    const QRectF item = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    const double scale = std::min(item.width() / width, item.height() / height);
    const QSizeF shown(width * scale, height * scale);
    const QPointF origin(item.center().x() - shown.width() / 2, item.center().y() - shown.height() / 2);
    const double dpr = shot.devicePixelRatio();
    auto at = [&](double fx, double fy) {
      const QPointF p = origin + QPointF(shown.width() * fx, shown.height() * fy);
      return QColor(shot.pixel(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr)));
    };
    EXPECT_EQ(at(0.25, 0.25), QColor(255, 0, 0)) << width;
    EXPECT_EQ(at(0.75, 0.25), QColor(0, 255, 0)) << width;
    EXPECT_EQ(at(0.25, 0.75), QColor(0, 0, 255)) << width;
    EXPECT_EQ(at(0.75, 0.75), QColor(255, 255, 255)) << width;
  }
}

TEST(ShellX11, AnXkbGroupChangeReachesLanguageChanged) {
  const std::string display = test_display().toStdString();
  test_services::run_on_display(display, {"setxkbmap", "-layout", "us,de"});
  ChannelHub hub;
  std::unique_ptr<KeyboardWatch> watch = make_xkb_watch(test_display());
  ASSERT_NE(watch, nullptr);
  int changes = 0;
  QObject::connect(watch.get(), &KeyboardWatch::changed, [&hub] {
    hub.call(End::host, "nivor/keyboard", "languageChanged");
  });
  hub.set_handler(End::ui, "nivor/keyboard", [&changes](const QString& m, const QVariant&, Responder r) {
    if (m == "languageChanged") ++changes;
    r.value();
  });
  test_services::run_on_display(display, {"xdotool", "key", "ISO_Next_Group"});
  EXPECT_TRUE(run_until([&changes] { return changes >= 1; }));
  const int after_one = changes;
  test_services::run_on_display(display, {"xdotool", "key", "a"});
  testing::run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(changes, after_one) << "a key that leaves the group alone says nothing";
}

// The built program, started from outside with a profile of its own.
class App {
 public:
  explicit App(const QTemporaryDir& profile, QStringList arguments = {}, bool at_login = false,
               std::optional<qint64> replaces = std::nullopt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", test_display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", profile.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", profile.filePath("config"));
    env.insert("XDG_DATA_HOME", profile.filePath("data"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("NIVOR_REPLACES");
    if (at_login) env.insert("NIVOR_STARTED_AT_LOGIN", "1");
    if (replaces) env.insert("NIVOR_REPLACES", QString::number(*replaces));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    timer_.start();
    process_.start(NIVOR_APP_PATH, arguments);
  }
  ~App() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Exit code and milliseconds from start, or none while it runs after `limit`.
  std::optional<std::pair<int, qint64>> finished(int limit_ms) {
    if (!process_.waitForFinished(limit_ms)) return std::nullopt;
    return std::pair{process_.exitCode(), timer_.elapsed()};
  }
  qint64 pid() const { return process_.processId(); }
  void terminate() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  QString log() {
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
  }

 private:
  QProcess process_;
  QElapsedTimer timer_;
  QString log_;
};

QTemporaryDir& profile_with_runtime(QTemporaryDir& dir) {
  QDir(dir.path()).mkdir("runtime");
  QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return dir;
}

bool window_visible() {
  try {
    const std::string out =
        test_services::run_on_display(test_display().toStdString(), {"xdotool", "search", "--onlyvisible", "--name", "^Nivor$"});
    return !out.empty();
  } catch (const std::runtime_error&) {
    return false;  // xdotool found none
  }
}

TEST(AppX11, ASecondLaunchHandsItsLinkToTheFirstAndEnds) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  App first(dir);
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }))
      << first.log().toStdString();
  ASSERT_TRUE(run_until(window_visible)) << "the first copy shows its window";

  App second(dir, {"nivor://j/share1#token1"});
  const auto ended = second.finished(20000);
  ASSERT_TRUE(ended) << "the second copy did not end";
  EXPECT_EQ(ended->first, 0);
  std::cout << "second launch ended after " << ended->second << " ms\n";
  // The hand-over waits at most kHandOverWait; the rest is the start of a
  // sanitized program on a possibly loaded machine.
  EXPECT_LT(ended->second, (kHandOverWait + std::chrono::seconds(5)).count());
  EXPECT_TRUE(run_until([&first] { return first.log().contains("handed over 1 link"); })) << first.log().toStdString();

  App at_login(dir, {}, true);
  const auto login_ended = at_login.finished(20000);
  ASSERT_TRUE(login_ended);
  EXPECT_EQ(login_ended->first, 0);
  testing::run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(first.log().count("handed over"), 1) << "a start at login tells the first copy nothing";
}

// The desktop entry as installed for one user, and xdg-open on a desktop
// without a session of its own (its generic path).
TEST(AppX11, XdgOpenOfAJoinLinkReachesTheRunningCopy) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  QDir(dir.path()).mkpath("data/applications");
  QDir(dir.path()).mkpath("config");
  ASSERT_TRUE(QFile::copy(NIVOR_DESKTOP_ENTRY, dir.filePath("data/applications/nivor.desktop")));
  QFile mimeapps(dir.filePath("config/mimeapps.list"));
  ASSERT_TRUE(mimeapps.open(QIODevice::WriteOnly));
  mimeapps.write("[Default Applications]\nx-scheme-handler/nivor=nivor.desktop\n");
  mimeapps.close();

  App first(dir);
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }))
      << first.log().toStdString();
  QProcess open;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", test_display());
  env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  env.insert("PATH", QFileInfo(NIVOR_APP_PATH).absolutePath() + ":" + env.value("PATH"));
  for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "DBUS_SESSION_BUS_ADDRESS", "BROWSER"}) {
    env.remove(desktop);
  }
  open.setProcessEnvironment(env);
  open.start("xdg-open", {"nivor://j/share2#token2"});
  ASSERT_TRUE(open.waitForFinished(30000));
  EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
  EXPECT_TRUE(run_until([&first] { return first.log().contains("handed over 1 link"); })) << first.log().toStdString();
}

TEST(AppX11, ACopyStartedToReplaceTheRunningOneTakesOver) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  App old(dir);
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }))
      << old.log().toStdString();
  App replacement(dir, {}, false, old.pid());
  EXPECT_TRUE(run_until([&replacement] { return replacement.log().contains("first frame"); }))
      << replacement.log().toStdString();
  EXPECT_FALSE(replacement.finished(0)) << "it goes on although the old copy still runs";
  EXPECT_FALSE(old.finished(0));
  // The old copy quits; later starts still reach the replacement.
  old.terminate();
  App later(dir, {"nivor://j/share3#token3"});
  ASSERT_TRUE(later.finished(20000));
  EXPECT_TRUE(run_until([&replacement] { return replacement.log().contains("handed over 1 link"); }));
  EXPECT_FALSE(old.log().contains("handed over"));
}

TEST(AppX11, AStartAtLoginStaysHidden) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  App app(dir, {}, true);
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }))
      << app.log().toStdString();
  testing::run_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(app.finished(0)) << "it keeps running";
}

}  // namespace
}  // namespace nivor::shell
