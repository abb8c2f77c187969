#pragma once

// Answers an ask from one of the account's own devices: a share made for
// the ask, then either an entry without approval (the request carries a
// right password and entry ticket) or a share flow that the person here
// decides on. One ask at a time; any other ask meanwhile is declined.
// GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "joining.h"
#include "quick_share_api.h"

namespace nivor::ui {

class ActiveShare;
class ShareFlow;

// The asking device's request must come this soon after the share started.
inline constexpr std::chrono::milliseconds kAskRequestTimeout{60'000};

class OwnAskAnswerer : public QObject {
  Q_OBJECT

 public:
  // What the answerer reads and asks of the rest of the application.
  struct Setup {
    QuickShareApi* api = nullptr;
    QPointer<ActiveShare> activeShare;
    // Whether remote session tabs are open.
    std::function<bool()> tabsOpen;
    // Whether a page is open over the home screen; none while the root
    // view does not exist.
    std::function<std::optional<bool>()> pageOpen;
    // This device's private key; none without a key pair.
    std::function<std::optional<QByteArray>()> ownKey;
    std::function<QCoro::Task<QString>()> accessToken;
    // This computer's description for the share.
    std::function<QCoro::Task<PeerInfo>()> self;
    std::function<QCoro::Task<void>(QString askId)> decline;
    // Tells the account service about an entry without approval.
    std::function<QCoro::Task<void>(QString entryId, QString kind)> report;
    // Whether the clipboard is shared with entries without approval.
    std::function<bool()> clipboardOnEntry;
    // One line of the core's debug log, without the "ui: " prefix.
    std::function<void(const QString&)> note;
    std::chrono::milliseconds requestTimeout = kAskRequestTimeout;
  };
  // Bound to each flow the answerer begins (the remote update follower).
  using Follower = std::function<void(ShareFlow*)>;

  explicit OwnAskAnswerer(Setup setup, QObject* parent = nullptr);
  ~OwnAskAnswerer() override;

  void setFollower(Follower follower) { follower_ = std::move(follower); }

  // Completes when the ask is settled: declined, rejected, entered or
  // handed to a share flow. Only a failing stop of the share passes on.
  QCoro::Task<void> answer(OwnDeviceAsked asked, MyDevice device);

  // This computer can take an ask now.
  bool free() const;
  bool busy() const { return busy_; }

 private:
  QCoro::Task<void> run(OwnDeviceAsked asked, MyDevice device);
  QCoro::Task<void> enter_without_approval(SharingHandlePtr handle, PeerInfo requester,
                                           std::optional<QString> entryId);
  QCoro::Task<PeerInfo> wait_for_request(SharingHandlePtr handle);
  void report(const std::optional<QString>& entryId, const QString& kind);
  void begin(ShareFlow* flow);
  void note(const QString& line) const;

  Setup setup_;
  Follower follower_;
  // The flow begun last; it goes once a later one begins after its end.
  QPointer<ShareFlow> last_flow_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nivor::ui
