#pragma once

// What the shell tests share: running the event loop until something holds,
// and collecting channel answers.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

#include "nivor/shell/channels.h"

namespace nivor::shell::testing {

// Generous: the tests run beside others on a loaded machine.
inline constexpr std::chrono::milliseconds kEventually{15000};

// Runs the event loop until `done` holds or `limit` passed; the result of
// `done` at the end.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventually) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Runs the event loop for `duration`.
inline void run_for(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

// A call whose answer the test waits for.
inline std::optional<ChannelReply> call_and_wait(ChannelHub& hub, End from, const QString& channel,
                                                 const QString& method, const QVariant& arguments = {}) {
  std::optional<ChannelReply> reply;
  hub.call(from, channel, method, arguments, [&reply](const ChannelReply& r) { reply = r; });
  run_until([&reply] { return reply.has_value(); });
  return reply;
}

// dbus-daemon for this process alone; its address is the session bus.
struct PrivateBus {
  PrivateBus() {
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(10000)) return;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  }
  ~PrivateBus() {
    daemon.kill();
    daemon.waitForFinished(5000);
  }
  QProcess daemon;
  QString address;
};

// The display of the process's Xvfb (":N"), or empty when the process runs
// offscreen.
const QString& test_display();

}  // namespace nivor::shell::testing
