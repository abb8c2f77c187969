#pragma once

// One D-Bus call that always ends: the reply, or an error reply when the
// bus is missing, the service is not there or it is late. GUI thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <chrono>
#include <functional>

#include "nivor/shell/notices.h"

namespace nivor::shell {

// `done` runs on `context`'s thread unless `context` is gone first.
inline void bounded_call(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
                         std::function<void(const QDBusMessage&)> done,
                         std::chrono::milliseconds limit = kServiceCallLimit) {
  QDBusConnection connection(bus);
  auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, static_cast<int>(limit.count())), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [done = std::move(done)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     if (done) done(w->reply());
                   });
}

}  // namespace nivor::shell
