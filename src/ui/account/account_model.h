#pragma once

// The account page's model: the section list's details, the profile and
// the account actions. GUI thread only.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "account_session.h"
#include "my_devices.h"
#include "screen_model.h"
#include "unattended.h"

namespace nivor::ui {

// The picture service's photo pick for every account page; start-up sets
// it. JPEG bytes, none when cancelled; throws NotAPicture or PhotoTooLarge.
using PhotoPick = std::function<QCoro::Task<std::optional<QByteArray>>()>;
void setPhotoPick(PhotoPick pick);

class AccountModel : public nivor::ui::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(nivor::ui::AccountSession* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(nivor::ui::MyDevices* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(nivor::ui::Unattended* unattended READ unattended WRITE setUnattended NOTIFY changed)
  // "loading", "failed" or "ready": the pending account-info request.
  Q_PROPERTY(QString infoState READ infoState NOTIFY changed)
  Q_PROPERTY(QString infoError READ infoError NOTIFY changed)
  Q_PROPERTY(QString shownName READ shownName NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QByteArray photo READ photo NOTIFY changed)
  Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY changed)
  Q_PROPERTY(bool showPhoto READ showPhoto NOTIFY changed)
  Q_PROPERTY(bool isStaff READ isStaff NOTIFY changed)
  // {title, label} per way to sign in.
  Q_PROPERTY(QVariantList waysIn READ waysIn NOTIFY changed)
  Q_PROPERTY(QString devicesDetail READ devicesDetail NOTIFY changed)
  Q_PROPERTY(QString unattendedDetail READ unattendedDetail NOTIFY changed)

 public:
  explicit AccountModel(QObject* parent = nullptr) : ScreenModel(parent) {}
  AccountSession* session() const { return session_; }
  void setSession(AccountSession* session);
  MyDevices* myDevices() const { return devices_; }
  void setMyDevices(MyDevices* devices);
  Unattended* unattended() const { return unattended_; }
  void setUnattended(Unattended* unattended);
  QString infoState() const { return info_state_; }
  QString infoError() const { return info_error_; }
  QString shownName() const;
  QString displayName() const;
  QByteArray photo() const;
  bool hasPhoto() const;
  bool showPhoto() const;
  bool isStaff() const;
  QVariantList waysIn() const;
  QString devicesDetail() const;
  QString unattendedDetail() const;
  // Whether the core offers entry without approval here.
  void setUnattendedAvailable(bool available) {
    unattended_available_ = available;
    emit changed();
  }

  Q_INVOKABLE void loadInfo();
  Q_INVOKABLE void setDisplayName(const QString& name);
  Q_INVOKABLE void setShowPhoto(bool show);
  Q_INVOKABLE void pickPhoto();
  Q_INVOKABLE void removePhoto();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void deleteAccount();

 signals:
  void changed();
  // The page closes (signed out, deleted, or no longer signed in).
  void closing();

 private:
  const AccountInfo* info() const;
  static QCoro::Task<void> run_load(QPointer<AccountModel> self);
  static QCoro::Task<void> run_change(QPointer<AccountModel> self, QCoro::Task<void> change);
  static QCoro::Task<void> run_pick(QPointer<AccountModel> self, PhotoPick pick);
  static QCoro::Task<void> run_sign_out(QPointer<AccountModel> self);
  static QCoro::Task<void> run_delete(QPointer<AccountModel> self);
  void follow(QObject* source);

  QPointer<AccountSession> session_;
  QPointer<MyDevices> devices_;
  QPointer<Unattended> unattended_;
  QString info_state_ = QStringLiteral("loading");
  QString info_error_;
  std::optional<AccountInfo> loaded_;
  int load_generation_ = 0;
  bool unattended_available_ = true;
};

}  // namespace nivor::ui
