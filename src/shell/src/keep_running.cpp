/*
 * Keeps the program reachable through a sleep inhibitor held while the setting is on and a desktop
 * entry that starts it at login. A "set" call reaches KeepRunning::set, which brings both into
 * line with the switch and answers with the entry's status as read back from disk. The entry's
 * Exec line sets an environment variable, and started_at_login reads it in the started process.
 * Separately, lock_after_automatic_sign_in locks the screen when the session opened without a
 * password prompt and nobody seems to be at the computer.
 */
#include "nivor/shell/keep_running.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "nivor/base/config_files.h"
#include "nivor/base/log.h"

namespace nivor::shell {

namespace {

const QString kEntryName = QStringLiteral("nivor.desktop");
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// The program as one argument of an Exec key: quoted, with the characters
// the desktop entry format reserves inside quotes escaped.
std::optional<QString> exec_argument(const QString& program) {
  QString out = QStringLiteral("\"");
  for (const QChar c : program) {
    // A control character such as a newline would break the one-line Exec value, so the whole path
    // is refused: enable then fails and status cannot report "enabled".
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // The value is a string too, whose own escape is the backslash.
  return out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

// enable writes this line and status compares against it, so both must build it here; a changed
// prefix makes entries already on disk read as "notRegistered".
QString exec_line(const QString& argument) {
  return QStringLiteral("Exec=env NIVOR_STARTED_AT_LOGIN=1 ") + argument;
}

}  // namespace

AutostartEntry::AutostartEntry(QString folder, QString program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

QString AutostartEntry::default_folder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartEntry::path() const { return folder_ + '/' + kEntryName; }

QString AutostartEntry::status() const {
  QFile file(path());
  if (!file.exists()) return QStringLiteral("notRegistered");
  // Something that is no regular file, is over 64 KiB or cannot be opened gives "unknown", which
  // set treats as a mismatch whether it is switching on or off.
  if (!QFileInfo(file).isFile() || file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("unknown");
  }
  const auto argument = exec_argument(program_);
  bool ours = false;
  bool hidden = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (argument && line == exec_line(*argument)) ours = true;
    if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")) {
      hidden = true;
    }
  }
  // An entry switched off in the desktop's settings, or starting something
  // else, does not start this program.
  return ours && !hidden ? QStringLiteral("enabled") : QStringLiteral("notRegistered");
}

bool AutostartEntry::enable(QString& error) const {
  const auto argument = exec_argument(program_);
  if (!argument) {
    error = QStringLiteral("the program path holds control characters");
    return false;
  }
  if (!QDir().mkpath(folder_)) {
    error = QStringLiteral("cannot make ") + folder_;
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the entry on commit, so a failure leaves an
  // earlier entry whole. A failed write is remembered and makes commit return false, which is why
  // write goes unchecked.
  QSaveFile file(path());
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Nivor\n"
                           "Comment=Keeps this computer reachable for your own devices\n") +
                       exec_line(*argument) +
                       QStringLiteral(
                           "\n"
                           "Icon=nivor\n"
                           "NoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n");
  file.write(text.toUtf8());
  if (!file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

bool AutostartEntry::disable(QString& error) const {
  QFile file(path());
  // A missing entry counts as success, so disabling twice does no harm.
  if (!file.exists() || file.remove()) return true;
  error = file.errorString();
  return false;
}

KeepRunning::KeepRunning(std::unique_ptr<SleepInhibitor> inhibitor, AutostartEntry autostart)
    : inhibitor_(std::move(inhibitor)), autostart_(std::move(autostart)) {}

void KeepRunning::handle(const QString& method, const QVariant& arguments, Responder responder) {
  if (method != QLatin1String("set")) {
    responder.not_implemented();
    return;
  }
  const QVariant on = arguments.toMap().value(QStringLiteral("on"));
  // Only a real boolean true switches on; a missing "on" or the string "true" counts as off.
  responder.value(set(on.metaType().id() == QMetaType::Bool && on.toBool()));
}

QString KeepRunning::set(bool on) {
  // holding_ pairs each hold with one release, so repeated calls with the same value leave the
  // inhibitor alone. Without an inhibitor only the entry changes.
  if (on && !holding_ && inhibitor_) {
    inhibitor_->hold(QStringLiteral("Waiting for this account's own devices"));
    holding_ = true;
  } else if (!on && holding_ && inhibitor_) {
    inhibitor_->release();
    holding_ = false;
  }
  const QString status = autostart_.status();
  QString error;
  if (on && status != QLatin1String("enabled") && !autostart_.enable(error)) {
    log::error(("Nivor: launch agent register failed: " + error).toStdString());
  } else if (!on && status != QLatin1String("notRegistered") && !autostart_.disable(error)) {
    log::error(("Nivor: launch agent unregister failed: " + error).toStdString());
  }
  // Read again rather than assumed, so the caller sees the real outcome even when enable or
  // disable failed and was only logged.
  return autostart_.status();
}

std::string current_user() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // pw_name points into buffer, so it is copied into the returned string before buffer goes away.
  // A failed lookup or an unknown user gives an empty string.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

bool started_at_login() { return qgetenv("NIVOR_STARTED_AT_LOGIN") == "1"; }

void lock_after_automatic_sign_in(const LockCheck& check, std::function<void(const std::string&)> logged) {
  // Holds its own copy of logged, and the lock callback copies write in turn, so the answer may
  // come after this function has returned.
  const auto write = [logged](const std::string& line, log::Level level = log::Level::info) {
    log::write(level, line);
    if (logged) logged(line);
  };
  const auto automatic = config::automatic_sign_in(check.config_root, check.user);
  // An unknown sign-in mode ends here just like a manual one, without a log line.
  if (!automatic || !*automatic) return;
  const std::optional<double> idle = check.idle ? check.idle->idle_seconds() : std::nullopt;
  // Not knowing whether someone is there locks: an unlocked session nobody
  // signed in to is the risk.
  if (idle && *idle < kLockIdleSeconds) {
    write("Nivor: signed in automatically, but someone used the computer " +
          std::to_string(static_cast<long long>(std::floor(*idle))) + " s ago");
    return;
  }
  if (!check.locker) {
    write("Nivor: cannot lock the screen, no lock service", log::Level::warning);
    return;
  }
  check.locker->lock([write](bool locked, const QString& how) {
    if (locked) {
      write("Nivor: locked the screen after an automatic sign-in (" + how.toStdString() + ")");
    } else {
      write("Nivor: cannot lock the screen, " + how.toStdString(), log::Level::warning);
    }
  });
}

}  // namespace nivor::shell
