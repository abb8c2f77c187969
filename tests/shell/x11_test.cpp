#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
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
  static_assert(sizeof(PictureArea) == sizeof(nivor_video_rect));
  PictureExports e{&nivor_video_set_listener, &nivor_video_size, &nivor_video_copy};
  e.copy_changes = [](std::uint8_t* to, std::size_t length, bool whole, PictureArea* areas, std::size_t capacity,
                      std::size_t* count) {
    return nivor_video_copy_changes(to, length, whole, reinterpret_cast<nivor_video_rect*>(areas), capacity, count);
  };
  return e;
}

// A picture of four flat quadrants: red, green / blue, white.
viewer::Picture quadrants(std::uint32_t width, std::uint32_t height) {
  viewer::Picture p{PixelBytes(std::size_t{width} * height * 4, 0), width, height};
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

// The shell's window showing the placeholder UI's texture item, fed by the
// core linked into this test.
class TextureItemX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::video::reset_for_test();
    ShellServices services;
    services.pictures = in_process_exports();
    services.tray = false;
    services.preferences_file = dir_.filePath("nivor.conf");
    shell_ = std::make_unique<Shell>(std::move(services), ui_);
    ASSERT_TRUE(shell_->start(false));
    ASSERT_TRUE(run_until([this] { return ui_.root() && ui_.root()->property("textureId").toLongLong() != 0; }));
    frame_ = ui_.root()->findChild<QQuickItem*>("frame-view");
    ASSERT_NE(frame_, nullptr);
    ASSERT_TRUE(run_until([this] { return shell_->window().isExposed(); }));
  }

  // Publishes `picture` and grabs the window once the item has taken it up.
  QImage shot_after(const viewer::Picture& picture) {
    const int before = frame_->property("frames").toInt();
    bridge::video::publish(picture);
    EXPECT_TRUE(run_until([this, before] { return frame_->property("frames").toInt() > before; }));
    return shell_->window().grabWindow().convertToFormat(QImage::Format_RGB32);
  }

  // The colour `shot` shows at (fx, fy) of a width × height picture fitted
  // into the item, as fractions of its sides.
  QColor colour_at(const QImage& shot, std::uint32_t width, std::uint32_t height, double fx, double fy) const {
    const QRectF item = frame_->mapRectToScene(QRectF(0, 0, frame_->width(), frame_->height()));
    const double scale = std::min(item.width() / width, item.height() / height);
    const QSizeF shown(width * scale, height * scale);
    const QPointF origin(item.center().x() - shown.width() / 2, item.center().y() - shown.height() / 2);
    const QPointF p = origin + QPointF(shown.width() * fx, shown.height() * fy);
    const double dpr = shot.devicePixelRatio();
    return QColor(shot.pixel(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr)));
  }

  QTemporaryDir dir_;
  PlaceholderUi ui_;
  std::unique_ptr<Shell> shell_;
  QQuickItem* frame_ = nullptr;
};

TEST_F(TextureItemX11, APicturePublishedByTheCoreAppears) {
  for (const auto& [width, height] : {std::pair{320u, 180u}, std::pair{64u, 48u}}) {
    const QImage shot = shot_after(quadrants(width, height));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(colour_at(shot, width, height, 0.25, 0.25), QColor(255, 0, 0)) << width;
    EXPECT_EQ(colour_at(shot, width, height, 0.75, 0.25), QColor(0, 255, 0)) << width;
    EXPECT_EQ(colour_at(shot, width, height, 0.25, 0.75), QColor(0, 0, 255)) << width;
    EXPECT_EQ(colour_at(shot, width, height, 0.75, 0.75), QColor(255, 255, 255)) << width;
  }
}

// Small changes one after another: the window shows each where it was made
// and keeps the earlier ones, however the drawing takes them up: a picture
// scaled to the item, and one of the item's own size drawn as it is (one
// block crosses the corner of four tiles).
TEST_F(TextureItemX11, SmallChangesInTurnAllShow) {
  constexpr std::uint32_t kSide = 40;
  struct Block {
    std::uint32_t x, y;
    QColor colour;
  };
  const std::vector<Block> blocks{{20, 20, QColor(255, 0, 0)}, {200, 40, QColor(0, 0, 255)},
                                  {110, 110, QColor(0, 255, 0)}, {260, 130, QColor(255, 255, 0)}};
  const QSize own(static_cast<int>(frame_->width()), static_cast<int>(frame_->height()));
  ASSERT_GE(own.width(), 320);
  ASSERT_GE(own.height(), 180);
  for (const QSize size : {QSize(320, 180), own}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    const auto width = static_cast<std::uint32_t>(size.width()), height = static_cast<std::uint32_t>(size.height());
    viewer::Picture picture{PixelBytes(std::size_t{width} * height * 4, 128), width, height};
    // A pixel's middle, as fractions of the picture's sides.
    const auto at = [&](const QImage& shot, std::uint32_t x, std::uint32_t y) {
      return colour_at(shot, width, height, (x + 0.5) / width, (y + 0.5) / height);
    };
    shot_after(picture);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      for (std::uint32_t y = blocks[k].y; y < blocks[k].y + kSide; ++y) {
        for (std::uint32_t x = blocks[k].x; x < blocks[k].x + kSide; ++x) {
          std::uint8_t* px = &picture.pixels[(std::size_t{y} * width + x) * 4];
          px[0] = static_cast<std::uint8_t>(blocks[k].colour.red());
          px[1] = static_cast<std::uint8_t>(blocks[k].colour.green());
          px[2] = static_cast<std::uint8_t>(blocks[k].colour.blue());
          px[3] = 255;
        }
      }
      const QImage shot = shot_after(picture);
      ASSERT_FALSE(shot.isNull());
      for (std::size_t j = 0; j <= k; ++j) {
        for (const auto& [dx, dy] : {std::pair{1u, 1u}, std::pair{kSide / 2, kSide / 2}, std::pair{kSide - 2, kSide - 2}}) {
          EXPECT_EQ(at(shot, blocks[j].x + dx, blocks[j].y + dy), blocks[j].colour)
              << "block " << j << " after change " << k;
        }
      }
      EXPECT_EQ(at(shot, 160, 10), QColor(128, 128, 128)) << "after change " << k;
      EXPECT_EQ(at(shot, width - 5, height - 5), QColor(128, 128, 128)) << "after change " << k;
    }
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

// How long the app may take to start, end, or act on a close or an item's
// pick: a sanitized program whose GUI thread may still be loading the UI
// program on a loaded machine. A last guard only.
constexpr std::chrono::milliseconds kAppReacts{60000};

// The built program, started from outside with a profile of its own.
class App {
 public:
  // `bus`: the session bus the copy sees; none by default. `leak_check`
  // false: no leak report at exit (the UI program's start-up tasks that
  // still wait when a quit comes early are reported as leaks).
  explicit App(const QTemporaryDir& profile, QStringList arguments = {}, bool at_login = false,
               std::optional<qint64> replaces = std::nullopt, const QString& bus = {}, bool leak_check = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", test_display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", profile.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", profile.filePath("config"));
    env.insert("XDG_DATA_HOME", profile.filePath("data"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    if (!bus.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    if (!leak_check) env.insert("ASAN_OPTIONS", "detect_leaks=0");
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
    if (ended_) return ended_;
    // The event loop of a wait in between may have seen the end already, and
    // then waitForFinished says false.
    const bool ran_and_ended =
        process_.state() == QProcess::NotRunning && process_.error() != QProcess::FailedToStart;
    if (ran_and_ended || process_.waitForFinished(limit_ms)) ended_ = std::pair{process_.exitCode(), timer_.elapsed()};
    return ended_;
  }
  std::optional<std::pair<int, qint64>> finished(std::chrono::milliseconds limit) {
    return finished(static_cast<int>(limit.count()));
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
  std::optional<std::pair<int, qint64>> ended_;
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
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }, kAppReacts))
      << first.log().toStdString();
  ASSERT_TRUE(run_until(window_visible, kAppReacts)) << "the first copy shows its window";

  App second(dir, {"nivor://j/share1#token1"});
  const auto ended = second.finished(kAppReacts);
  ASSERT_TRUE(ended) << "the second copy did not end";
  EXPECT_EQ(ended->first, 0);
  std::cout << "second launch ended after " << ended->second << " ms\n";
  // The hand-over waits at most kHandOverWait; the rest is the start of a
  // sanitized program on a possibly loaded machine (a last guard only: a
  // stopped first copy is the test of the wait).
  EXPECT_LT(ended->second, (kHandOverWait + std::chrono::seconds(30)).count());
  EXPECT_TRUE(run_until([&first] { return first.log().contains("handed over 1 link"); })) << first.log().toStdString();

  App at_login(dir, {}, true);
  const auto login_ended = at_login.finished(kAppReacts);
  ASSERT_TRUE(login_ended);
  EXPECT_EQ(login_ended->first, 0);
  testing::run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(first.log().count("handed over"), 1) << "a start at login tells the first copy nothing";
}

std::optional<quint64> inode_of(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return static_cast<quint64>(st.st_ino);
}

int visible_windows(const char* name) {
  try {
    const std::string out =
        test_services::run_on_display(test_display().toStdString(), {"xdotool", "search", "--onlyvisible", "--name", name});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  } catch (const std::runtime_error&) {
    return 0;
  }
}

// A running copy that cannot answer (stopped, or too busy) keeps its place:
// the later copy ends after the hand-over wait, and the socket stays the
// first copy's.
TEST(AppX11, ASecondStartEndsWhenTheFirstCopyDoesNotAnswer) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  const QString socket = dir.filePath("runtime/nivor-instance");
  App first(dir);
  ASSERT_TRUE(run_until([&socket] { return QFile::exists(socket); }, kAppReacts)) << first.log().toStdString();
  ASSERT_TRUE(run_until(window_visible, kAppReacts));
  const auto before = inode_of(socket);
  ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{static_cast<pid_t>(first.pid())};

  App second(dir, {"nivor://j/share4#token4"});
  const auto ended = second.finished(kAppReacts);
  ASSERT_TRUE(ended) << "the second copy did not end";
  EXPECT_EQ(ended->first, 0);
  std::cout << "second launch ended after " << ended->second << " ms\n";
  EXPECT_TRUE(second.log().contains("did not answer")) << second.log().toStdString();
  EXPECT_FALSE(second.log().contains("first frame")) << "no second window";
  EXPECT_EQ(inode_of(socket), before) << "the socket is still the first copy's";

  // Resumed, the first copy reads the request that waited in the
  // connection, and later starts reach it as before.
  ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
  EXPECT_TRUE(run_until([&first] { return first.log().count("handed over 1 link") == 1; }))
      << first.log().toStdString();
  App third(dir, {"nivor://j/share5#token5"});
  ASSERT_TRUE(third.finished(kAppReacts));
  EXPECT_TRUE(run_until([&first] { return first.log().count("handed over 1 link") == 2; }))
      << first.log().toStdString();
  EXPECT_EQ(visible_windows("^Nivor$"), 1);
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
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }, kAppReacts))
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
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }, kAppReacts))
      << old.log().toStdString();
  App replacement(dir, {}, false, old.pid());
  EXPECT_TRUE(run_until([&replacement] { return replacement.log().contains("first frame"); }))
      << replacement.log().toStdString();
  EXPECT_FALSE(replacement.finished(0)) << "it goes on although the old copy still runs";
  EXPECT_FALSE(old.finished(0));
  // The old copy quits; later starts still reach the replacement.
  old.terminate();
  App later(dir, {"nivor://j/share3#token3"});
  ASSERT_TRUE(later.finished(kAppReacts));
  EXPECT_TRUE(run_until([&replacement] { return replacement.log().contains("handed over 1 link"); }));
  EXPECT_FALSE(old.log().contains("handed over"));
}

TEST(AppX11, AStartAtLoginStaysHidden) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  App app(dir, {}, true);
  ASSERT_TRUE(run_until([&dir] { return QFile::exists(dir.filePath("runtime/nivor-instance")); }, kAppReacts))
      << app.log().toStdString();
  testing::run_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(window_visible());
  EXPECT_FALSE(app.finished(0)) << "it keeps running";
}

// The window manager's close (its close button): WM_DELETE_WINDOW to the
// window titled exactly `title`. False when there is no such window.
bool close_window(const char* title) {
  std::string found;
  try {
    found = test_services::run_on_display(test_display().toStdString(),
                                          {"xdotool", "search", "--onlyvisible", "--name", title});
  } catch (const std::runtime_error&) {
    return false;
  }
  const auto window = static_cast<xcb_window_t>(std::stoul(found));
  xcb_connection_t* c = xcb_connect(test_display().toStdString().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const auto intern = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = intern("WM_PROTOCOLS");
  event.data.data32[0] = intern("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
  return true;
}

// Closes the window titled "Nivor" until `done` holds, as a person clicks
// again on a window that is still there: while the UI program starts, the
// window may be made anew and a close sent to the old one goes nowhere.
bool close_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < kAppReacts.count()) {
    close_window("^Nivor$");
    if (run_until(done, std::chrono::seconds(3))) return true;
  }
  return false;
}

// A desktop without a status-item host (GNOME without its extension, a bare
// X server): closing the idle window quits, so nothing runs unseen.
TEST(AppX11, WithoutAStatusItemClosingTheIdleWindowQuits) {
  QTemporaryDir dir;
  profile_with_runtime(dir);
  App app(dir, {}, false, std::nullopt, {}, false);
  ASSERT_TRUE(run_until(window_visible, kAppReacts)) << app.log().toStdString();
  EXPECT_TRUE(run_until([&app] { return app.log().contains("no status item"); })) << app.log().toStdString();
  ASSERT_TRUE(close_until([&app] { return app.finished(0).has_value(); }))
      << "still running with nothing on screen\n" << app.log().toStdString();
  const auto ended = app.finished(0);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first, 0) << app.log().toStdString();
}

// The watcher a StatusNotifierItem host (a panel) registers: with it on the
// bus, Qt shows the tray icon as a status item over D-Bus.
class FakeStatusWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered_items)

 public:
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList registered_items() const { return items; }

  QStringList items;  // the items' bus names

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    items.push_back(service.startsWith('/') ? message.service() : service);
    emit StatusNotifierItemRegistered(items.back());
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
};

// One entry of a com.canonical.dbusmenu layout.
struct MenuNode {
  int id = 0;
  QVariantMap properties;
  std::vector<MenuNode> children;
};

MenuNode read_menu(const QDBusArgument& argument) {
  MenuNode node;
  argument.beginStructure();
  argument >> node.id >> node.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    node.children.push_back(read_menu(qvariant_cast<QDBusArgument>(child.variant())));
  }
  argument.endArray();
  argument.endStructure();
  return node;
}

std::optional<int> menu_entry(const MenuNode& node, const QString& label) {
  if (node.properties.value("label").toString() == label) return node.id;
  for (const MenuNode& child : node.children) {
    if (auto id = menu_entry(child, label)) return id;
  }
  return std::nullopt;
}

// A desktop with a status-item host: closing hides the window behind the
// item, whose activation opens it again and whose menu quits.
TEST(AppX11, WithAStatusItemClosingHidesAndTheItemOpensAndQuits) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection panel = QDBusConnection::connectToBus(bus.address, "panel");
  ASSERT_TRUE(panel.isConnected());
  FakeStatusWatcher watcher;
  ASSERT_TRUE(panel.registerObject("/StatusNotifierWatcher", &watcher, QDBusConnection::ExportAllContents));
  ASSERT_TRUE(panel.registerService("org.kde.StatusNotifierWatcher"));

  QTemporaryDir dir;
  profile_with_runtime(dir);
  App app(dir, {}, false, std::nullopt, bus.address);
  ASSERT_TRUE(run_until([&watcher] { return !watcher.items.isEmpty(); })) << app.log().toStdString();
  ASSERT_TRUE(run_until(window_visible, kAppReacts));
  EXPECT_FALSE(app.log().contains("no status item"));
  const QString item = watcher.items.first();
  const auto call = [&panel, &item](const QString& path, const QString& interface, const QString& method,
                                    const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(item, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = panel.asyncCall(message, static_cast<int>(kAppReacts.count()));
    run_until([&pending] { return pending.isFinished(); }, kAppReacts);
    return pending.reply();
  };

  ASSERT_TRUE(close_until([] { return !window_visible(); })) << app.log().toStdString();
  testing::run_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(app.finished(0)) << "hidden behind the item, still running";

  const QDBusMessage activated =
      call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {QVariant(0), QVariant(0)});
  EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage) << activated.errorMessage().toStdString();
  EXPECT_TRUE(run_until(window_visible, kAppReacts)) << "the item opens the window";

  const QDBusMessage menu_path = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                      {QString("org.kde.StatusNotifierItem"), QString("Menu")});
  ASSERT_EQ(menu_path.type(), QDBusMessage::ReplyMessage) << menu_path.errorMessage().toStdString();
  const QString menu =
      qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(menu_path.arguments().first()).variant()).path();
  const QDBusMessage layout = call(menu, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
  ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
  ASSERT_EQ(layout.arguments().size(), 2);
  const std::optional<int> quit = menu_entry(read_menu(qvariant_cast<QDBusArgument>(layout.arguments()[1])), "Quit Nivor");
  ASSERT_TRUE(quit) << "the item's menu has Quit";
  call(menu, "com.canonical.dbusmenu", "Event",
       {*quit, QString("clicked"), QVariant::fromValue(QDBusVariant(QString())), QVariant(0u)});
  const auto ended = app.finished(kAppReacts);
  ASSERT_TRUE(ended) << "Quit in the item's menu did not end the application";
  EXPECT_EQ(ended->first, 0);
}

}  // namespace
}  // namespace nivor::shell

#include "x11_test.moc"
