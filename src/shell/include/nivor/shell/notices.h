#pragma once

// User notifications ("nivor/notice") and the keyboard-language signal
// ("nivor/keyboard"), each over a platform service behind a small interface.
// GUI thread only.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// No call to a desktop service waits longer than this.
inline constexpr std::chrono::milliseconds kServiceCallLimit{5000};

class Notifier : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Shows one notification with a new identifier beginning "entry-". A
  // failure is logged and the notice dropped.
  virtual void show(const QString& title, const QString& body) = 0;

 signals:
  // The user clicked one of our notifications.
  void clicked();
};

// The desktop's notification service (org.freedesktop.Notifications) on the
// session bus; `limit` bounds each call to it.
std::unique_ptr<Notifier> make_desktop_notifier(std::chrono::milliseconds limit = kServiceCallLimit);

class EntryNotices {
 public:
  explicit EntryNotices(Notifier& notifier) : notifier_(notifier) {}
  // "show" with {"title", "text"}: answers null at once, then notifies.
  void handle(const QString& method, const QVariant& arguments, Responder responder);

 private:
  Notifier& notifier_;
};

// Changes of the keyboard layout group (the input language).
class KeyboardWatch : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void changed();
};

// Watches XKB group changes on the X display `display` (empty: $DISPLAY)
// over a connection of its own; null when the display or XKB is missing.
std::unique_ptr<KeyboardWatch> make_xkb_watch(const QString& display = {});

}  // namespace nivor::shell
