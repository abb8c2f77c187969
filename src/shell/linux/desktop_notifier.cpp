#include <QDBusConnection>
#include <QDBusMessage>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include "dbus_call.h"
#include "nivor/base/log.h"
#include "nivor/shell/notices.h"

namespace nivor::shell {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Ids of shown notifications remembered for their clicks.
constexpr qsizetype kMaxRemembered = 64;

class DesktopNotifier final : public Notifier {
  Q_OBJECT

 public:
  DesktopNotifier() : bus_(QDBusConnection::sessionBus()) {
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(action_invoked(uint, QString)));
  }

  void show(const QString& title, const QString& body) override {
    if (!bus_.isConnected()) {
      log::warning("Nivor: no session bus; a notice was dropped");
      return;
    }
    const QString identifier = QStringLiteral("entry-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("nivor")},
                      {QStringLiteral("x-nivor-id"), identifier}};
    call << QStringLiteral("Nivor") << uint{0} << QStringLiteral("nivor") << title << body
         << QStringList{QStringLiteral("default"), QString()} << hints << int{-1};
    bounded_call(bus_, call, this, [this](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log::warning(("Nivor: notifications not allowed: " + reply.errorMessage()).toStdString());
        return;
      }
      if (shown_.size() >= kMaxRemembered) shown_.clear();
      shown_.insert(reply.arguments().first().toUInt());
    });
  }

 private slots:
  void action_invoked(uint id, const QString&) {
    if (shown_.remove(id)) emit clicked();
  }

 private:
  QDBusConnection bus_;
  QSet<uint> shown_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier() { return std::make_unique<DesktopNotifier>(); }

}  // namespace nivor::shell

#include "desktop_notifier.moc"
