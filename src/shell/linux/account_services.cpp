#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <unistd.h>

#include "dbus_call.h"
#include "nivor/base/log.h"
#include "nivor/shell/account_channel.h"

namespace nivor::shell {

namespace {

class XdgBrowser final : public BrowserOpener {
 public:
  bool open(const QUrl& url) override {
    // Detached: xdg-open may live as long as the browser it started.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
  }
};

// The start time of this process in clock ticks since boot (field 22 of
// /proc/self/stat), which polkit pairs with the pid; 0 when unknown.
quint64 own_start_time() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.read(4096);
  // The command name may hold spaces: count fields after its closing ")".
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // Field 3 (state) is the first here, so field 22 is at index 19.
  return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

class PolkitOwnerCheck final : public OwnerCheck {
 public:
  PolkitOwnerCheck(QDBusConnection bus, std::chrono::milliseconds limit) : bus_(std::move(bus)), limit_(limit) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
  }

  void confirm(const QString& reason, std::function<void(bool)> done) override {
    const QString cancellation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    subject.beginMapEntry();
    subject << QStringLiteral("pid") << QDBusVariant(static_cast<quint32>(QCoreApplication::applicationPid()));
    subject.endMapEntry();
    subject.beginMapEntry();
    subject << QStringLiteral("start-time") << QDBusVariant(own_start_time());
    subject.endMapEntry();
    subject.beginMapEntry();
    subject << QStringLiteral("uid") << QDBusVariant(static_cast<qint32>(getuid()));
    subject.endMapEntry();
    subject.endMap();
    subject.endStructure();
    // polkit shows the action's own message: only privileged callers may
    // pass details, so the reason stays in our log.
    const QMap<QString, QString> details;
    constexpr quint32 kAllowUserInteraction = 1;
    call << QVariant::fromValue(subject) << QString::fromLatin1(kConfirmOwnerAction)
         << QVariant::fromValue(details) << kAllowUserInteraction << cancellation;
    log::info(("Nivor: asking the owner to confirm: " + reason).toStdString());
    bounded_call(
        bus_, call, &context_,
        [this, done = std::move(done), cancellation](const QDBusMessage& reply) {
          bool authorised = false;
          if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
            result.beginStructure();
            result >> authorised;
            result.endStructure();
          } else {
            log::warning(("Nivor: the owner's confirmation failed: " + reply.errorMessage()).toStdString());
            cancel(cancellation);
          }
          done(authorised);
        },
        limit_);
  }

 private:
  // Takes the dialog down after a call that ended on our side.
  void cancel(const QString& cancellation) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CancelCheckAuthorization"));
    call << cancellation;
    bounded_call(bus_, call, &context_, {});
  }

  QDBusConnection bus_;
  std::chrono::milliseconds limit_;
  QObject context_;
};

}  // namespace

std::unique_ptr<BrowserOpener> make_xdg_browser() { return std::make_unique<XdgBrowser>(); }

std::unique_ptr<OwnerCheck> make_polkit_owner_check(QDBusConnection bus, std::chrono::milliseconds limit) {
  return std::make_unique<PolkitOwnerCheck>(std::move(bus), limit);
}

}  // namespace nivor::shell
