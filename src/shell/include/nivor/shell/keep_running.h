#pragma once

// "nivor/keepRunning": while entry without approval is on, the computer must
// not sleep and the application starts at login; after an automatic sign-in
// at login the screen is locked unless someone is already using it.
// GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// Keeps the system from sleeping while held.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  virtual void hold(const QString& why) = 0;
  virtual void release() = 0;
};

// logind's Inhibit("sleep:idle") lock on the system bus; a failure is logged.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor();

// The XDG autostart entry that starts `program` at login with
// NIVOR_STARTED_AT_LOGIN=1, in `folder` ($XDG_CONFIG_HOME/autostart).
class AutostartEntry {
 public:
  AutostartEntry(QString folder, QString program);
  static QString default_folder();

  // "enabled", "notRegistered", or "unknown" when the entry cannot be read.
  QString status() const;
  // Writes or removes the entry; false with `error` set when that failed.
  bool enable(QString& error) const;
  bool disable(QString& error) const;
  QString path() const;

 private:
  QString folder_;
  QString program_;
};

class KeepRunning {
 public:
  KeepRunning(std::unique_ptr<SleepInhibitor> inhibitor, AutostartEntry autostart);
  // "set" with {"on": Bool}: answers the autostart status text.
  void handle(const QString& method, const QVariant& arguments, Responder responder);
  QString set(bool on);

 private:
  std::unique_ptr<SleepInhibitor> inhibitor_;
  AutostartEntry autostart_;
  bool holding_ = false;
};

// Seconds since the last input of the user's X session; none when unknown.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual std::optional<double> idle_seconds() = 0;
};
// MIT-SCREEN-SAVER on the X display `display` (empty: $DISPLAY).
std::unique_ptr<IdleSource> make_x11_idle_source(const QString& display = {});

// Locks the screen; `done(true, how)` when a service took the request.
class ScreenLocker {
 public:
  virtual ~ScreenLocker() = default;
  virtual void lock(std::function<void(bool locked, const QString& how)> done) = 0;
};
// logind's Session.Lock, else org.freedesktop.ScreenSaver.Lock.
std::unique_ptr<ScreenLocker> make_desktop_locker();

// The name of the user this process runs as; empty when unknown.
std::string current_user();

// True exactly when NIVOR_STARTED_AT_LOGIN is "1".
bool started_at_login();

// Input more recent than this keeps the screen unlocked.
inline constexpr double kLockIdleSeconds = 10.0;

struct LockCheck {
  std::string config_root = "/";  // where the display managers' configuration lives
  std::string user;               // the user this process runs as
  IdleSource* idle = nullptr;
  ScreenLocker* locker = nullptr;
};

// After a start at login: locks the screen when the display manager signed
// this user in by itself and nobody used the session for kLockIdleSeconds.
// `logged` gets every log line written (also to the log).
void lock_after_automatic_sign_in(const LockCheck& check, std::function<void(const std::string&)> logged = {});

}  // namespace nivor::shell
