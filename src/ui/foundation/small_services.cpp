#include "small_services.h"

#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <qcoro/qcoroprocess.h>

#include <memory>

namespace nivor::ui {

namespace {

// After a kill the launcher is gone at once; this only bounds the reaping.
constexpr int kKilledLauncherWaitMs = 1000;

}  // namespace

bool isWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") &&
         (url.host() == QLatin1String("localhost") || url.host() == QLatin1String("127.0.0.1"));
}

QCoro::Task<std::expected<void, QString>> openInSystemBrowser(QString address, QString program) {
  if (!isWebAddress(address)) co_return std::expected<void, QString>();
  // The encoded form: one argument without spaces or control characters.
  const QStringList arguments{QUrl(address, QUrl::StrictMode).toString(QUrl::FullyEncoded)};
  auto process = std::make_unique<QProcess>();
  // The browser it starts may outlive it: it must not hold our pipes.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto awaitable = qCoro(*process);
  QCoro::Task<bool> starting = awaitable.start(program, arguments, QIODevice::ReadOnly, kBrowserCommandTimeout);
  if (!co_await starting) {
    co_return std::unexpected(QStringLiteral("starting the browser failed with %1").arg(process->errorString()));
  }
  QCoro::Task<bool> finishing = awaitable.waitForFinished(kBrowserCommandTimeout);
  if (!co_await finishing) {
    qWarning("the browser launcher did not end within %lld ms", static_cast<long long>(kBrowserCommandTimeout.count()));
    process->kill();
    process->waitForFinished(kKilledLauncherWaitMs);
  }
  co_return std::expected<void, QString>();
}

QCoro::Task<std::optional<NotificationsState>> ChannelSystemSettings::notifications() { co_return std::nullopt; }

DeviceLanguage::DeviceLanguage(HostChannels& channels, QObject* parent) : QObject(parent) {
  const QPointer<DeviceLanguage> self(this);
  channels.set_handler(QStringLiteral("nivor/keyboard"),
                       [self](const QString& method, const QVariant&, ChannelAnswer answer) {
                         answer(QVariant());
                         if (self && method == QLatin1String("languageChanged")) emit self->changed();
                       });
}

void askNote(ServicesCore& core, const QString& text) {
  try {
    core.ask_note(text);
  } catch (...) {
    // A note that did not reach the log is of no consequence.
  }
}

}  // namespace nivor::ui
