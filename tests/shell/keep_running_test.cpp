/*
 * Checks what keeps the program reachable: an autostart entry with a sleep lock, and locking the
 * screen after an automatic sign-in. KeepRunning::set writes or removes the entry and holds or
 * releases the lock, then answers with the status read back from the entry. The sleep lock, the
 * idle time and the screen locker are fakes that count calls or give set answers. Files live in
 * temporary folders, so the user's own settings are left alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "nivor/shell/keep_running.h"
#include "shell_test_support.h"

namespace nivor::shell {
namespace {

using testing::call_and_wait;

// Counts calls instead of keeping a yes or no, so that a second hold or release would show.
struct FakeInhibitor final : SleepInhibitor {
  void hold(const QString& why) override {
    ++holds;
    reason = why;
  }
  void release() override { ++releases; }
  int holds = 0;
  int releases = 0;
  QString reason;
};

// A file that can't be read gives an empty text, which fails the checks on its content.
QString read_text(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(KeepRunning, AutostartEntryWrittenReadBackAndRemovedWithTheSleepLock) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("config/autostart");
  auto inhibitor = std::make_unique<FakeInhibitor>();
  // Taken before the pointer is moved into keep, which then owns the fake. The reference is good
  // for as long as keep lives.
  FakeInhibitor& lock = *inhibitor;
  // The path has quotes and a space on purpose, to put the escaping of the Exec line to the test.
  const AutostartEntry entry(folder, "/opt/my \"apps\"/nivor");
  KeepRunning keep(std::move(inhibitor), entry);
  // This entry is asked directly while changes go through keep. They agree because the status
  // comes from the file and is not remembered.
  EXPECT_EQ(entry.status(), "notRegistered");

  EXPECT_EQ(keep.set(true), "enabled");
  EXPECT_EQ(keep.set(true), "enabled");
  EXPECT_EQ(lock.holds, 1) << "one lock however often it is switched on";
  EXPECT_EQ(lock.reason, "Waiting for this account's own devices");
  const QString text = read_text(folder + "/nivor.desktop");
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
  // Each quote in the path is written as two backslashes and a quote. Quoting an argument puts one
  // backslash before it, and the escaping of text values in desktop files doubles that one. The
  // env prefix hands the variable to the program at login.
  EXPECT_TRUE(text.contains("\nExec=env NIVOR_STARTED_AT_LOGIN=1 \"/opt/my \\\\\"apps\\\\\"/nivor\"\n"))
      << text.toStdString();

  QProcess validate;
  // Needs the desktop-file-validate tool. If it can't be started, waitForFinished returns false
  // and the test stops here.
  validate.start("desktop-file-validate", {folder + "/nivor.desktop"});
  ASSERT_TRUE(validate.waitForFinished(30000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

  // Switched off in the desktop's own settings: no longer counts.
  QFile file(folder + "/nivor.desktop");
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("Hidden=true\n");
  file.close();
  EXPECT_EQ(entry.status(), "notRegistered");
  // The lock is already held at this point, so being on must not make set(true) skip the file.
  EXPECT_EQ(keep.set(true), "enabled") << "switching on again rewrites it";

  EXPECT_EQ(keep.set(false), "notRegistered");
  EXPECT_FALSE(QFile::exists(folder + "/nivor.desktop"));
  // One release for the one hold. The second set(false) finds nothing to undo and leaves the count
  // at 1.
  EXPECT_EQ(lock.releases, 1);
  EXPECT_EQ(keep.set(false), "notRegistered");
  EXPECT_EQ(lock.releases, 1);
}

TEST(KeepRunning, ChannelReadsOnStrictlyAndReportsAFailedWrite) {
  QTemporaryDir dir;
  // The autostart folder is a file: the entry cannot be written.
  QFile blocker(dir.filePath("autostart"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ChannelHub hub;
  // A null inhibitor is allowed: KeepRunning then works without a sleep lock.
  KeepRunning keep(nullptr, AutostartEntry(dir.filePath("autostart"), "/usr/bin/nivor"));
  hub.set_handler(End::host, "nivor/keepRunning",
                  [&keep](const QString& m, const QVariant& a, Responder r) { keep.handle(m, a, std::move(r)); });
  // The first row really asks to switch on and fails at the write; the others carry no Bool. Each
  // is answered with a status value and not with a channel error, so the UI end can show the
  // actual state.
  const struct {
    QVariant arguments;
    const char* status;
  } cases[] = {
      {QVariantMap{{"on", true}}, "notRegistered"},
      {QVariantMap{{"on", "yes"}}, "notRegistered"},
      {QVariant(), "notRegistered"},
  };
  for (const auto& c : cases) {
    auto reply = call_and_wait(hub, End::ui, "nivor/keepRunning", "set", c.arguments);
    ASSERT_TRUE(std::holds_alternative<QVariant>(*reply));
    EXPECT_EQ(std::get<QVariant>(*reply).toString(), c.status);
  }
  auto other = call_and_wait(hub, End::ui, "nivor/keepRunning", "get");
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(*other));
}

// An empty value means that the idle time can't be found out, which is different from 0 seconds.
struct FakeIdle final : IdleSource {
  std::optional<double> idle_seconds() override { return seconds; }
  std::optional<double> seconds;
};

// Calls done before lock() returns, so the log lines are complete when the function under test
// comes back.
struct FakeLocker final : ScreenLocker {
  void lock(std::function<void(bool, const QString&)> done) override {
    ++locks;
    done(works, works ? "fake" : "nobody answered");
  }
  int locks = 0;
  bool works = true;
};

void write_file(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed ASSERT leaves this helper alone and not the test that called it; the test goes on and
  // fails at its own checks.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(KeepRunning, LocksAfterAnAutomaticSignInOnlyWhenNobodyIsThere) {
  // One sample per display manager, each in its own format and place. The paths are relative
  // because they are joined to a temporary root.
  const struct {
    const char* manager;
    const char* file;
    const char* text;
  } managers[] = {
      {"gdm", "etc/gdm3/custom.conf", "[daemon]\nAutomaticLoginEnable=True\nAutomaticLogin=alice\n"},
      {"lightdm", "etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=alice\n"},
      {"sddm", "etc/sddm.conf.d/autologin.conf", "[Autologin]\nUser=alice\n"},
  };
  // Idle for 12 s locks and 3.7 s does not, and the message rounds 3.7 down to 3. An unknown idle
  // time counts as nobody being there. The last row's user is not the one in the configuration, so
  // nothing is locked or logged.
  const struct {
    const char* name;
    const char* user;
    std::optional<double> idle;
    bool locker_works;
    int locks;
    const char* line;
  } cases[] = {
      {"nobody for 12 s", "alice", 12.0, true, 1, "Nivor: locked the screen after an automatic sign-in (fake)"},
      {"a key 3 s ago", "alice", 3.7, true, 0, "Nivor: signed in automatically, but someone used the computer 3 s ago"},
      {"idle unknown", "alice", std::nullopt, true, 1, "Nivor: locked the screen after an automatic sign-in (fake)"},
      {"no lock service", "alice", 30.0, false, 1, "Nivor: cannot lock the screen, nobody answered"},
      {"another user", "bob", 60.0, true, 0, nullptr},
  };
  for (const auto& m : managers) {
    QTemporaryDir root;
    write_file(root.filePath(m.file), m.text);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(m.manager) + ": " + c.name);
      FakeIdle idle;
      idle.seconds = c.idle;
      FakeLocker locker;
      locker.works = c.locker_works;
      std::vector<std::string> lines;
      // The root folder is passed in, so the configuration of the computer running the test has no
      // influence.
      lock_after_automatic_sign_in({root.path().toStdString(), c.user, &idle, &locker},
                                   [&lines](const std::string& line) { lines.push_back(line); });
      EXPECT_EQ(locker.locks, c.locks);
      EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
  }
  // No display manager configuration at all: no automatic sign-in.
  QTemporaryDir empty;
  FakeIdle idle;
  // Long enough to lock in the cases above, so the missing configuration is what decides here.
  idle.seconds = 60.0;
  FakeLocker locker;
  lock_after_automatic_sign_in({empty.path().toStdString(), "alice", &idle, &locker});
  EXPECT_EQ(locker.locks, 0);
}

}  // namespace
}  // namespace nivor::shell
