#include "small_services.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <memory>

namespace nivor::ui {

namespace {

// After a kill the launcher is gone at once; this only bounds the reaping.
constexpr int kKilledLauncherWaitMs = 1000;

enum class LauncherEnd { finished, not_started, timed_out };

// Starts a process and waits until it ends, fails to start or the time-out
// passes. The waiter is resumed from the event loop, never from inside the
// process's own signals, so it may destroy the process at once.
class LauncherRun {
 public:
  LauncherRun(QProcess& process, QString program, QStringList arguments, std::chrono::milliseconds timeout)
      : process_(process), program_(std::move(program)), arguments_(std::move(arguments)), timeout_(timeout) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    const auto settle = [state = state_](LauncherEnd end) {
      if (state->end) return;
      state->end = end;
      QTimer::singleShot(0, [state] { std::exchange(state->waiting, nullptr).resume(); });
    };
    QObject::connect(&process_, &QProcess::finished, &process_, [settle] { settle(LauncherEnd::finished); });
    QObject::connect(&process_, &QProcess::errorOccurred, &process_, [settle](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) settle(LauncherEnd::not_started);
    });
    QTimer::singleShot(timeout_, &process_, [settle] { settle(LauncherEnd::timed_out); });
    process_.start(program_, arguments_, QIODevice::ReadOnly);
  }
  LauncherEnd await_resume() const noexcept { return *state_->end; }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    std::optional<LauncherEnd> end;
  };
  QProcess& process_;
  QString program_;
  QStringList arguments_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
  LauncherRun run(*process, std::move(program), arguments, kBrowserCommandTimeout);
  switch (co_await run) {
    case LauncherEnd::finished:
      break;
    case LauncherEnd::not_started:
      co_return std::unexpected(QStringLiteral("starting the browser failed with %1").arg(process->errorString()));
    case LauncherEnd::timed_out:
      qWarning("the browser launcher did not end within %lld ms",
               static_cast<long long>(kBrowserCommandTimeout.count()));
      process->kill();
      process->waitForFinished(kKilledLauncherWaitMs);
      break;
  }
  co_return std::expected<void, QString>();
}

QCoro::Task<std::optional<NotificationsState>> ChannelSystemSettings::notifications() { co_return std::nullopt; }

namespace {
QPointer<DeviceLanguage>& current_language() {
  static QPointer<DeviceLanguage> current;
  return current;
}
}  // namespace

DeviceLanguage* DeviceLanguage::current() { return current_language(); }

DeviceLanguage::~DeviceLanguage() = default;

DeviceLanguage::DeviceLanguage(HostChannels& channels, QObject* parent) : QObject(parent) {
  current_language() = this;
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
