#pragma once

// Small services other parts call: the system browser, the notification
// permission, keyboard input-source changes and notes in the core's log.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

#include "nivor/ui/host.h"
#include "services_core.h"

namespace nivor::ui {

// Opens a web address in the desktop's browser.
inline constexpr const char* kBrowserCommand = "xdg-open";
// The launcher normally hands over and ends at once; past this it is ended.
inline constexpr std::chrono::milliseconds kBrowserCommandTimeout{10'000};

// An https address with a host, or an http one to this computer only.
bool isWebAddress(const QString& address);

// Runs `program` (the desktop's opener) with the address as its one
// argument, no shell, and waits for it to end (at most
// kBrowserCommandTimeout). Anything but a web address is ignored. Fails
// only when the program could not be started.
QCoro::Task<std::expected<void, QString>> openInSystemBrowser(QString address,
                                                             QString program = QString::fromLatin1(kBrowserCommand));

enum class NotificationsState { allowed, denied };

struct ChannelSystemSettings {
  // The notification permission; unknown (none) on this platform.
  static QCoro::Task<std::optional<NotificationsState>> notifications();
};

// Tells when the keyboard input source changed ("nivor/keyboard"). Start-up
// makes one for the process; its handler stays installed.
class DeviceLanguage : public QObject {
  Q_OBJECT

 public:
  explicit DeviceLanguage(HostChannels& channels, QObject* parent = nullptr);
  ~DeviceLanguage() override;
  // The one made last, which screens follow; null before start-up made it.
  static DeviceLanguage* current();

 signals:
  void changed();
};

// A line in the core's debug log; failures are of no interest to the caller.
void askNote(ServicesCore& core, const QString& text);

}  // namespace nivor::ui
