#include <QDBusConnection>
#include <QDBusMessage>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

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
// Notices kept while the service's capabilities are asked for.
constexpr std::size_t kMaxWaiting = 16;

class DesktopNotifier final : public Notifier {
  Q_OBJECT

 public:
  explicit DesktopNotifier(std::chrono::milliseconds limit) : bus_(QDBusConnection::sessionBus()), limit_(limit) {
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(action_invoked(uint, QString)));
  }

  void show(const QString& title, const QString& body) override {
    if (!bus_.isConnected()) {
      log::warning("Nivor: no session bus; a notice was dropped");
      return;
    }
    if (reads_markup_) {
      send(title, body, *reads_markup_);
      return;
    }
    if (waiting_.size() >= kMaxWaiting) {
      log::warning("Nivor: too many notices before the service answered; one was dropped");
      return;
    }
    waiting_.push_back({title, body});
    if (waiting_.size() > 1) return;
    // Whether the service reads the body as markup: names in it must then
    // be escaped.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto on_capabilities = [this](const QDBusMessage& reply) {
      const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
      // Not knowing escapes (and asks again next time): a service that
      // shows "&amp;" is better than one that renders a name as markup.
      const bool markup =
          !answered || reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
      if (answered) reads_markup_ = markup;
      for (const auto& [title, body] : std::exchange(waiting_, {})) send(title, body, markup);
    };
    bounded_call(bus_, call, this, std::move(on_capabilities), limit_);
  }

 private:
  void send(const QString& title, const QString& body, bool markup) {
    const QString identifier = QStringLiteral("entry-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("nivor")},
                      {QStringLiteral("x-nivor-id"), identifier}};
    // The summary is plain text by the protocol; the body may be markup.
    call << QStringLiteral("Nivor") << uint{0} << QStringLiteral("nivor") << title
         << (markup ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"), QString()} << hints << int{-1};
    auto on_shown = [this](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log::warning(("Nivor: notifications not allowed: " + reply.errorMessage()).toStdString());
        return;
      }
      if (shown_.size() >= kMaxRemembered) shown_.clear();
      shown_.insert(reply.arguments().first().toUInt());
    };
    bounded_call(bus_, call, this, std::move(on_shown), limit_);
  }

 private slots:
  void action_invoked(uint id, const QString&) {
    if (shown_.remove(id)) emit clicked();
  }

 private:
  QDBusConnection bus_;
  std::chrono::milliseconds limit_;
  QSet<uint> shown_;
  // Whether the service reads the body as markup, once it said so.
  std::optional<bool> reads_markup_;
  std::vector<std::pair<QString, QString>> waiting_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(std::chrono::milliseconds limit) {
  return std::make_unique<DesktopNotifier>(limit);
}

}  // namespace nivor::shell

#include "desktop_notifier.moc"
