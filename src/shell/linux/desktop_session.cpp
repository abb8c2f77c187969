/*
 * Holds off sleep, reads how long the user has been idle and locks the screen. The sleep lock and
 * the screen lock are D-Bus calls answered later through bounded_call, while the idle time is read
 * from the X server before the call returns. Both D-Bus classes own a QObject as the context of
 * their calls, so a reply that comes after the object is gone never runs its callback.
 */
#include <QDBusUnixFileDescriptor>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "dbus_call.h"
#include "nivor/base/log.h"
#include "nivor/shell/keep_running.h"

namespace nivor::shell {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");

class LogindInhibitor final : public SleepInhibitor {
 public:
  void hold(const QString& why) override {
    // Numbers this request so that a late reply can tell it is stale: hold() makes 1, a release()
    // before the answer makes 2, and the reply carrying 1 is dropped.
    ++generation_;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Nivor") << why << QStringLiteral("block");
    bounded_call(QDBusConnection::systemBus(), call, &context_, [this, generation = generation_](const QDBusMessage& reply) {
      if (generation != generation_) return;  // released meanwhile: the descriptor closes here
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log::warning(("Nivor: cannot keep the computer awake: " + reply.errorMessage()).toStdString());
        return;
      }
      // The lock lasts as long as this descriptor is open. After a second hold() the earlier one
      // stays until this assignment replaces it, so there is no gap between them.
      lock_ = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    });
  }

  void release() override {
    ++generation_;
    lock_ = QDBusUnixFileDescriptor();  // closing the descriptor ends the lock
  }

 private:
  QObject context_;
  quint64 generation_ = 0;
  QDBusUnixFileDescriptor lock_;
};

struct IdleConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class X11IdleSource final : public IdleSource {
 public:
  explicit X11IdleSource(QString display) : display_(std::move(display)) {}

  std::optional<double> idle_seconds() override {
    const QByteArray name = display_.toLocal8Bit();
    std::unique_ptr<xcb_connection_t, IdleConnectionDeleter> c(
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // deleter frees that object too.
    if (xcb_connection_has_error(c.get())) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (screen.rem == 0) return std::nullopt;
    xcb_screensaver_query_info_reply_t* info = xcb_screensaver_query_info_reply(
        c.get(), xcb_screensaver_query_info(c.get(), screen.data->root), nullptr);
    // No reply, as from a server without the screen saver extension, means unknown, not an idle
    // time of zero.
    if (info == nullptr) return std::nullopt;
    const double seconds = info->ms_since_user_input / 1000.0;
    free(info);
    return seconds;
  }

 private:
  QString display_;
};

class DesktopLocker final : public ScreenLocker {
 public:
  void lock(std::function<void(bool, const QString&)> done) override {
    const QDBusMessage session = QDBusMessage::createMethodCall(
        kLogin, QStringLiteral("/org/freedesktop/login1/session/auto"), QStringLiteral("org.freedesktop.login1.Session"),
        QStringLiteral("Lock"));
    // The screen saver on the session bus is tried only after logind fails, and `done` gets one
    // answer, from whichever call ends the chain.
    bounded_call(QDBusConnection::systemBus(), session, &context_, [this, done](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage) {
        done(true, QStringLiteral("logind"));
        return;
      }
      const QDBusMessage saver = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Lock"));
      // Kept for the second callback, so that a double failure reports both reasons.
      const QString first = reply.errorMessage();
      bounded_call(QDBusConnection::sessionBus(), saver, &context_, [done, first](const QDBusMessage& r) {
        if (r.type() == QDBusMessage::ReplyMessage) {
          done(true, QStringLiteral("screen saver"));
        } else {
          done(false, QStringLiteral("logind: ") + first + QStringLiteral("; screen saver: ") + r.errorMessage());
        }
      });
    });
  }

 private:
  QObject context_;
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_logind_inhibitor() { return std::make_unique<LogindInhibitor>(); }
std::unique_ptr<IdleSource> make_x11_idle_source(const QString& display) {
  return std::make_unique<X11IdleSource>(display);
}
std::unique_ptr<ScreenLocker> make_desktop_locker() { return std::make_unique<DesktopLocker>(); }

}  // namespace nivor::shell
