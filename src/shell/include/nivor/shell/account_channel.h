#pragma once

// "nivor/account": the browser sign-in (the system browser opens the
// account service's page; its redirect to a nivor: link comes back through
// the link handler and the single-instance hand-off) and the owner's
// confirmation by their own password. GUI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// Opens a URL in the user's browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // False when the browser could not be started.
  virtual bool open(const QUrl& url) = 0;
};
// xdg-open, detached, the URL as its one argument.
std::unique_ptr<BrowserOpener> make_xdg_browser();

// Asks whether the person at the computer is its owner.
class OwnerCheck {
 public:
  virtual ~OwnerCheck() = default;
  virtual void confirm(const QString& reason, std::function<void(bool)> done) = 0;
};
// The polkit action the owner confirms with their own password.
inline constexpr char kConfirmOwnerAction[] = "app.nivor.confirm-owner";
// While the password dialog is up.
inline constexpr std::chrono::milliseconds kOwnerCheckLimit{120000};
// polkit's CheckAuthorization on `bus` (the system bus) for this process.
std::unique_ptr<OwnerCheck> make_polkit_owner_check(QDBusConnection bus,
                                                    std::chrono::milliseconds limit = kOwnerCheckLimit);

// How long a browser sign-in waits for its return before it answers null.
inline constexpr std::chrono::minutes kBrowserWait{15};

class AccountChannel : public QObject {
  Q_OBJECT

 public:
  AccountChannel(std::unique_ptr<BrowserOpener> browser, std::unique_ptr<OwnerCheck> owner,
                 std::chrono::milliseconds browser_wait = kBrowserWait);
  ~AccountChannel() override;

  void handle(const QString& method, const QVariant& arguments, Responder responder);
  // A nivor: link that came back from the browser; true when it answered
  // the waiting sign-in.
  bool browser_returned(const QString& link);

 private:
  void open_browser(const QVariant& arguments, Responder responder);
  void end_browser(const QVariant& answer);

  struct Waiting {
    Responder responder;
    std::optional<QString> state;  // the request's "state", which its return must carry
  };
  std::unique_ptr<BrowserOpener> browser_;
  std::unique_ptr<OwnerCheck> owner_;
  std::optional<Waiting> waiting_;
  QTimer browser_timer_;
};

// Whether `text` is a nivor: link at all (a join link or a sign-in return).
bool is_app_link(const QString& text);

}  // namespace nivor::shell
