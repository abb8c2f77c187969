#pragma once

// What the home screen reads and decides outside its drawing: whether the
// user is signed in and named by the account, the account's other devices
// as the home cards show them, starting a share, when the share page is
// pushed, the running share's notices as messages, and taking join links.
// It owns none of the models it observes. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <memory>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "screen_model.h"

namespace nivor::ui {

class AccountSession;
class ActiveShare;
class IncomingLinks;
class MyDevices;
class Remotes;
class RemoteAskerBase;
class SelfDetails;
class ShareFlow;

// The platform word of a device as the home cards show it.
QString platformLabel(const QString& platform);

// One own device as a row or tile shows it: {id, name, online, canBeAsked,
// canRemote, status, note, withoutApproval, snapshot}.
QVariantMap homeDeviceState(const MyDevice& device, bool online, Instant now);

class HomeModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("account/account_session.h")
  Q_MOC_INCLUDE("account/my_devices.h")
  Q_MOC_INCLUDE("links.h")
  Q_MOC_INCLUDE("remote_asker.h")
  Q_MOC_INCLUDE("remotes.h")
  Q_MOC_INCLUDE("share_flow.h")
  Q_PROPERTY(nivor::ui::AccountSession* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(nivor::ui::MyDevices* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(nivor::ui::ActiveShare* activeShare READ activeShare WRITE setActiveShare NOTIFY changed)
  Q_PROPERTY(nivor::ui::RemoteAskerBase* asker READ asker WRITE setAsker NOTIFY changed)
  Q_PROPERTY(nivor::ui::IncomingLinks* links READ links WRITE setLinks NOTIFY changed)
  Q_PROPERTY(nivor::ui::Remotes* remotes READ remotes WRITE setRemotes NOTIFY changed)
  // The last layout; false at start.
  Q_PROPERTY(bool wide READ wide WRITE setWide NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  // Signed in with a display name: the share and the asks use it.
  Q_PROPERTY(bool fromAccount READ fromAccount NOTIFY changed)
  Q_PROPERTY(bool infoLoaded READ infoLoaded NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  // The profile photo's bytes; null without one.
  Q_PROPERTY(QVariant photo READ photo NOTIFY changed)
  // The running share flow; null when none.
  Q_PROPERTY(nivor::ui::ShareFlow* flow READ flow NOTIFY changed)
  Q_PROPERTY(bool tabsOpen READ tabsOpen NOTIFY changed)
  // The account's devices other than this one, online ones first.
  Q_PROPERTY(QVariantList ownDevices READ ownDevices NOTIFY changed)
  Q_PROPERTY(QString thisOs READ thisOs CONSTANT)
  // The notice of the open-source code inside the program.
  Q_PROPERTY(QString codeLicenses READ codeLicenses CONSTANT)

 public:
  explicit HomeModel(QObject* parent = nullptr);
  ~HomeModel() override;

  AccountSession* session() const;
  void setSession(AccountSession* session);
  MyDevices* myDevices() const;
  void setMyDevices(MyDevices* devices);
  ActiveShare* activeShare() const;
  void setActiveShare(ActiveShare* share);
  RemoteAskerBase* asker() const;
  void setAsker(RemoteAskerBase* asker);
  IncomingLinks* links() const;
  void setLinks(IncomingLinks* links);
  Remotes* remotes() const;
  void setRemotes(Remotes* remotes);

  bool wide() const { return wide_; }
  // A change of layout runs the share-page rule once the event loop turns.
  void setWide(bool wide);
  bool signedIn() const;
  bool fromAccount() const;
  bool infoLoaded() const;
  QString displayName() const;
  QVariant photo() const;
  ShareFlow* flow() const;
  bool tabsOpen() const;
  QVariantList ownDevices() const;
  QString thisOs() const;
  QString codeLicenses() const;

  // Starts a share when none runs: with the account's name, else with the
  // typed name trimmed. False when a name is wanted first (nothing started).
  Q_INVOKABLE bool startShare(const QString& typedName);
  // Takes the pending join link to the asker unless it is busy.
  Q_INVOKABLE void takeLink();
  // Loads the account info when none is held, then the own devices;
  // failures leave what the models hold.
  Q_INVOKABLE void readAccount();

 signals:
  void changed();
  // Push the share page for this flow.
  void sharePageWanted(QObject* flow);

 private:
  void showSharePage();
  void follow(QObject* source);
  void make_self();
  static QCoro::Task<void> read_account(QPointer<HomeModel> self);

  QPointer<AccountSession> session_;
  QPointer<MyDevices> devices_;
  QPointer<ActiveShare> share_;
  QPointer<RemoteAskerBase> asker_;
  QPointer<IncomingLinks> links_;
  QPointer<Remotes> remotes_;
  std::unique_ptr<SelfDetails> self_;
  QPointer<ShareFlow> last_shown_;
  bool wide_ = false;
};

}  // namespace nivor::ui
