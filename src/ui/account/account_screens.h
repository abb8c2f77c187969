#pragma once

// The models behind the sign-in, account, own-devices, authenticator and
// entry-history screens. Screens make them in QML over the long-lived
// account models; each keeps only a page's transient marks (a busy flag, a
// pending request) and drops every result that comes back after it is gone.
// GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "nivor/bridge/entry/values.h"
#include "quick_share/quick_share_api.h"

namespace nivor::ui {

class AccountSession;
class MyDevices;
class Unattended;
using nivor::bridge::ReadinessCheck;
using nivor::bridge::ReadinessItem;
using nivor::bridge::ReadinessState;
using nivor::bridge::UnattendedSetFailure;

// "m:ss" of a wait in whole seconds.
QString countdownText(qint64 seconds);
// Seconds until `resendAfter`, rounded up; zero once it has passed.
qint64 resendWaitSeconds(Instant resendAfter, Instant now);
// "just now", "5 minutes ago", … for the time passed since a device was
// last active (cut to whole units; a time in the future is "just now").
QString lastActiveText(std::chrono::microseconds passed);
// The minutes an ended entry lasted: whole seconds divided by 60, rounded
// up, within 1 to 1,048,576.
qint64 entryMinutes(Instant at, Instant endedAt);
// The setup key in groups of four, joined with single spaces.
QString groupedSecret(const QString& secret);
// The title of a way to sign in of the account record.
QString methodName(const QString& method);

// The picture service's photo pick for every account page; start-up sets
// it. JPEG bytes, none when cancelled; throws NotAPicture or PhotoTooLarge.
using PhotoPick = std::function<QCoro::Task<std::optional<QByteArray>>()>;
void setPhotoPick(PhotoPick pick);

// Whether the entry-without-approval password may be saved.
struct SaveInputs {
  bool saving = false;
  bool allowed = false;  // screen recording and accessibility known and allowed
  std::optional<bool> totpEnrolled;
  QString password;
  QString again;
  bool problem = false;  // the core's rules refuse the password
};
bool canSave(const SaveInputs& in);
// The message for a password the core refuses.
QString passwordProblemText(UnattendedSetFailure failure);
// "automaticSignIn", ...: a readiness item as the screens key it.
QString readinessKey(ReadinessItem item);
// The name and the help text of a readiness item on this platform.
QString readinessName(ReadinessItem item);
QString readinessHelp(ReadinessItem item);

// The sign-in page: the ways in, sending a code, the browser sign-in.
class SignInModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(bool waysKnown READ waysKnown NOTIFY changed)
  Q_PROPERTY(QStringList ways READ ways NOTIFY changed)
  Q_PROPERTY(QString channel READ channel WRITE setChannel NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString signedOutText READ signedOutText NOTIFY changed)

 public:
  explicit SignInModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* session() const;
  void setSession(QObject* session);
  bool waysKnown() const { return ways_.has_value(); }
  QStringList ways() const { return ways_.value_or(QStringList()); }
  QString channel() const { return channel_; }
  void setChannel(const QString& channel);
  bool busy() const { return busy_; }
  QString signedOutText() const;

  // Asks for the ways in; all five when that fails.
  Q_INVOKABLE void load();
  Q_INVOKABLE void sendCode(const QString& destination);
  Q_INVOKABLE void signInWith(const QString& provider);

 signals:
  void changed();
  // A code was sent: the code page follows with this challenge.
  void codeSent(const QString& channel, const QString& destination, const QString& otpId, double resendAfterMs);
  void signedIn();
  void message(const QString& text);

 private:
  static QCoro::Task<void> run_load(QPointer<SignInModel> self);
  static QCoro::Task<void> run_send(QPointer<SignInModel> self, QString destination);
  static QCoro::Task<void> run_browser(QPointer<SignInModel> self, BrowserProvider provider);
  void set_busy(bool busy);

  QPointer<AccountSession> session_;
  std::optional<QStringList> ways_;
  QString channel_ = QStringLiteral("phone");
  bool busy_ = false;
};

// The code page: checking the code, the wait before a new one.
class SignInCodeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(QString channel MEMBER channel_ NOTIFY changed)
  Q_PROPERTY(QString destination MEMBER destination_ NOTIFY changed)
  Q_PROPERTY(QString otpId MEMBER otp_id_ NOTIFY changed)
  Q_PROPERTY(double resendAfterMs READ resendAfterMs WRITE setResendAfterMs NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // Seconds left before a new code may be asked for, as of the last tick().
  Q_PROPERTY(qint64 wait READ wait NOTIFY changed)
  Q_PROPERTY(QString countdown READ countdown NOTIFY changed)

 public:
  using Clock = Instant (*)();
  explicit SignInCodeModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* session() const;
  void setSession(QObject* session);
  double resendAfterMs() const;
  void setResendAfterMs(double ms);
  bool busy() const { return busy_; }
  qint64 wait() const { return wait_; }
  QString countdown() const { return countdownText(wait_); }
  void setClock(Clock clock) {
    clock_ = clock;
    tick();
  }

  Q_INVOKABLE void tick();
  Q_INVOKABLE void verify(const QString& code);
  Q_INVOKABLE void resend();

 signals:
  void changed();
  void verified();
  // A refused code: the boxes are emptied.
  void refused(const QString& text);
  void message(const QString& text);

 private:
  static QCoro::Task<void> run_verify(QPointer<SignInCodeModel> self, QString code);
  static QCoro::Task<void> run_resend(QPointer<SignInCodeModel> self);
  void set_busy(bool busy);

  QPointer<AccountSession> session_;
  QString channel_;
  QString destination_;
  QString otp_id_;
  Instant resend_after_{};
  qint64 wait_ = 0;
  bool busy_ = false;
  Clock clock_ = now_instant;
};

// The account page: the section list's details, the profile and the
// account actions.
class AccountModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(QObject* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(QObject* unattended READ unattended WRITE setUnattended NOTIFY changed)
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
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit AccountModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* session() const;
  void setSession(QObject* session);
  QObject* myDevices() const;
  void setMyDevices(QObject* devices);
  QObject* unattended() const;
  void setUnattended(QObject* unattended);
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
  bool busy() const { return busy_; }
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
  void message(const QString& text);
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
  bool busy_ = false;
  bool unattended_available_ = true;
};

// The list of the account's devices.
class MyDevicesListModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  Q_PROPERTY(bool known READ known NOTIFY changed)
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  // {id, name, platform, phone, status?, remotable, online, password,
  // unattended, askable, snapshot} per device.
  Q_PROPERTY(QVariantList thisDevices READ thisDevices NOTIFY changed)
  Q_PROPERTY(QVariantList others READ others NOTIFY changed)
  Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
  Q_PROPERTY(bool canAsk MEMBER can_ask_ NOTIFY changed)

 public:
  using Clock = Instant (*)();
  explicit MyDevicesListModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* myDevices() const;
  void setMyDevices(QObject* devices);
  bool known() const;
  QString failure() const { return failure_; }
  QVariantList thisDevices() const { return devices(true); }
  QVariantList others() const { return devices(false); }
  bool signingOut() const { return signing_out_.has_value(); }
  void setClock(Clock clock) { clock_ = clock; }

  Q_INVOKABLE void refresh();
  // Sends nothing when the name is unchanged.
  Q_INVOKABLE void rename(const QString& deviceId, const QString& name);
  Q_INVOKABLE void signOutDevice(const QString& deviceId);
  // Whole columns of 300 plus a gap of 12 in `width`, 1 to 3.
  Q_INVOKABLE static int columnsFor(double width);

 signals:
  void changed();
  void message(const QString& text);

 private:
  QVariantList devices(bool this_device) const;
  static QCoro::Task<void> run_refresh(QPointer<MyDevicesListModel> self);
  static QCoro::Task<void> run_rename(QPointer<MyDevicesListModel> self, QString id, QString name);
  static QCoro::Task<void> run_sign_out(QPointer<MyDevicesListModel> self, QString id);

  QPointer<MyDevices> devices_;
  QString failure_;
  std::optional<QString> signing_out_;
  bool can_ask_ = false;
  Clock clock_ = now_instant;
};

// The authenticator: its state for the account section, and the steps of
// enrolling it.
class TotpModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* unattended READ unattended WRITE setUnattended NOTIFY changed)
  // "unknown", "yes" or "no".
  Q_PROPERTY(QString enrolled READ enrolled NOTIFY changed)
  Q_PROPERTY(QString secret READ secret NOTIFY changed)
  Q_PROPERTY(QString grouped READ grouped NOTIFY changed)
  Q_PROPERTY(QString url READ url NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool confirming READ confirming NOTIFY changed)

 public:
  explicit TotpModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* unattended() const;
  void setUnattended(QObject* unattended);
  QString enrolled() const;
  QString secret() const { return enrolment_ ? enrolment_->secret : QString(); }
  QString grouped() const { return groupedSecret(secret()); }
  QString url() const { return enrolment_ ? enrolment_->url : QString(); }
  QString error() const { return error_; }
  bool confirming() const { return confirming_; }

  Q_INVOKABLE void read();
  Q_INVOKABLE void start();
  Q_INVOKABLE void confirm(const QString& code);
  Q_INVOKABLE void clearError();
  Q_INVOKABLE void markEnrolled();
  Q_INVOKABLE void copySecret();
  Q_INVOKABLE static bool codeFits(const QString& code);

 signals:
  void changed();
  void done();
  void copied();

 private:
  static QCoro::Task<void> run_read(QPointer<TotpModel> self);
  static QCoro::Task<void> run_start(QPointer<TotpModel> self);
  static QCoro::Task<void> run_confirm(QPointer<TotpModel> self, QString code);

  QPointer<Unattended> unattended_;
  std::optional<bool> enrolled_;
  std::optional<TotpEnrolment> enrolment_;
  QString error_;
  bool confirming_ = false;
};

// The entry history: the list, disowning and deleting.
class EntryHistoryModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY changed)
  Q_PROPERTY(QObject* myDevices READ myDevices WRITE setMyDevices NOTIFY changed)
  // Where disowning tells how it went (a MessageBar), or none.
  Q_PROPERTY(QObject* messageBar MEMBER bar_ NOTIFY changed)
  // "loading", "failed" or "ready".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  // {id, title, line, entered, notMe} per entry.
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
  Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
  Q_PROPERTY(QString deleteError READ deleteError NOTIFY changed)

 public:
  explicit EntryHistoryModel(QObject* parent = nullptr) : QObject(parent) {}
  QObject* session() const;
  void setSession(QObject* session);
  QObject* myDevices() const;
  void setMyDevices(QObject* devices);
  QString state() const { return state_; }
  QString failure() const { return failure_; }
  QVariantList entries() const;
  bool deleting() const { return deleting_; }
  QString deleteError() const { return delete_error_; }

  Q_INVOKABLE void reload();
  Q_INVOKABLE void disown(const QString& entryId);
  // `ids` empty: all history.
  Q_INVOKABLE void deleteEntries(const QString& code, const QStringList& ids);
  Q_INVOKABLE static QString outcomeText(const QString& outcome, double atMs, double endedAtMs);

 signals:
  void changed();
  void message(const QString& text, int ms);
  void deleted();
  // The delete dialog's code is emptied.
  void deleteRefused();

 private:
  static QCoro::Task<void> run_reload(QPointer<EntryHistoryModel> self);
  static QCoro::Task<void> run_disown(QPointer<EntryHistoryModel> self, QString id);
  static QCoro::Task<void> run_delete(QPointer<EntryHistoryModel> self, QString code, std::optional<QStringList> ids);

  QPointer<AccountSession> session_;
  QPointer<MyDevices> devices_;
  QPointer<QObject> bar_;
  QString state_ = QStringLiteral("loading");
  QString failure_;
  QList<UnattendedEntry> list_;
  int generation_ = 0;
  bool deleting_ = false;
  QString delete_error_;
  quint64 noted_notice_ = 0;
};

// Whether this session lets whoever enters without approval see the screen
// and use the mouse and keyboard, as last read; made by the section and the
// setup page, which read it when they open and when the app comes back to
// the foreground.
class UnattendedPermissions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the entry-without-approval models")
  Q_PROPERTY(bool known READ known NOTIFY changed)
  Q_PROPERTY(bool screen READ screen NOTIFY changed)
  Q_PROPERTY(bool control READ control NOTIFY changed)
  // Known, and both allowed.
  Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
  // Known, and one is not allowed.
  Q_PROPERTY(bool missing READ missing NOTIFY changed)
  // What is not ready, in the user's words; empty when not said.
  Q_PROPERTY(QString screenProblem READ screenProblem NOTIFY changed)
  Q_PROPERTY(QString controlProblem READ controlProblem NOTIFY changed)
  Q_PROPERTY(QString fix READ fix NOTIFY changed)
  // Whether a settings window can allow them here.
  Q_PROPERTY(bool settings READ settings NOTIFY changed)
  // "Allow" was pressed.
  Q_PROPERTY(bool asked READ asked NOTIFY changed)

 public:
  explicit UnattendedPermissions(QObject* parent = nullptr) : QObject(parent) {}
  void setUnattended(Unattended* unattended);
  bool known() const { return read_.has_value(); }
  bool screen() const { return read_ && read_->screen_recording; }
  bool control() const { return read_ && read_->control; }
  bool allowed() const { return screen() && control(); }
  bool missing() const { return known() && !allowed(); }
  QString screenProblem() const;
  QString controlProblem() const;
  QString fix() const;
  bool settings() const { return read_ && read_->settings; }
  bool asked() const { return asked_; }

  Q_INVOKABLE void check();
  // 0: screen recording, 1: control. Opens its settings, then checks again.
  Q_INVOKABLE void allow(int permission);

 signals:
  void changed();

 private:
  static QCoro::Task<void> run_check(QPointer<UnattendedPermissions> self);

  QPointer<Unattended> unattended_;
  std::optional<MacPermissions> read_;
  bool asked_ = false;
  int generation_ = 0;
};

// Entry without approval on this computer: the switch, the owner check and
// the clipboard choice.
class UnattendedSectionModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* unattended READ unattended WRITE setUnattended NOTIFY changed)
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(bool available READ available NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool clipboard READ clipboard NOTIFY changed)
  Q_PROPERTY(nivor::ui::UnattendedPermissions* permissions READ permissions CONSTANT)

 public:
  explicit UnattendedSectionModel(QObject* parent = nullptr);
  UnattendedPermissions* permissions() const { return permissions_; }
  QObject* unattended() const;
  void setUnattended(QObject* unattended);
  QString state() const;
  bool available() const;
  bool busy() const { return busy_; }
  bool clipboard() const;

  // Asks the owner to confirm; `confirmed` follows when the check passed.
  Q_INVOKABLE void set();
  // The setup page closed, however it closed.
  Q_INVOKABLE void setDone();
  Q_INVOKABLE void turnOff();
  Q_INVOKABLE void setClipboard(bool share);

 signals:
  void changed();
  void confirmed();
  void message(const QString& text);

 private:
  static QCoro::Task<void> run_confirm(QPointer<UnattendedSectionModel> self, QString reason);
  static QCoro::Task<void> run_off(QPointer<UnattendedSectionModel> self);

  QPointer<Unattended> unattended_;
  UnattendedPermissions* permissions_;
  bool busy_ = false;
};

// The page that sets the password of entry without approval.
class UnattendedSetupModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* unattended READ unattended WRITE setUnattended NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString again READ again WRITE setAgain NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)
  Q_PROPERTY(bool matches READ matches NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSaveNow NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // "unknown", "yes" or "no".
  Q_PROPERTY(QString totpEnrolled READ totpEnrolled NOTIFY changed)
  Q_PROPERTY(QString totpError READ totpError NOTIFY changed)
  Q_PROPERTY(nivor::ui::UnattendedPermissions* permissions READ permissions CONSTANT)
  // {key, name, help, state ("ready", "notReady", "unknown"), canOpen} per
  // readiness check, in the core's order; key is the item's name, such as
  // "automaticSignIn".
  Q_PROPERTY(QVariantList readiness READ readiness NOTIFY changed)

 public:
  explicit UnattendedSetupModel(QObject* parent = nullptr);
  UnattendedPermissions* permissions() const { return permissions_; }
  QVariantList readiness() const;
  QObject* unattended() const;
  void setUnattended(QObject* unattended);
  QString password() const { return password_; }
  void setPassword(const QString& text);
  QString again() const { return again_; }
  void setAgain(const QString& text);
  QString problem() const;
  bool matches() const { return password_ == again_; }
  bool canSaveNow() const;
  bool saving() const { return saving_; }
  QString error() const { return error_; }
  QString totpEnrolled() const;
  QString totpError() const { return totp_error_; }

  // Reads the permissions, the authenticator state, the words to avoid and
  // the readiness.
  Q_INVOKABLE void open();
  Q_INVOKABLE void checkReadiness();
  // Opens the settings of the check with this key where this desktop has
  // them, then checks again; else the row keeps only its help text.
  Q_INVOKABLE void openReadiness(const QString& key);
  Q_INVOKABLE void checkTotp();
  Q_INVOKABLE void markTotpEnrolled();
  Q_INVOKABLE void save();

 signals:
  void changed();
  void saved();

 private:
  static QCoro::Task<void> run_totp(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_avoid(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_save(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_readiness(QPointer<UnattendedSetupModel> self);
  static QCoro::Task<void> run_open(QPointer<UnattendedSetupModel> self, ReadinessItem item);

  QPointer<Unattended> unattended_;
  QString password_;
  QString again_;
  QStringList avoid_;
  bool saving_ = false;
  QString error_;
  std::optional<bool> totp_enrolled_;
  QString totp_error_;
  UnattendedPermissions* permissions_;
  QList<ReadinessCheck> readiness_;
  // Items that nothing on this desktop opens.
  QList<ReadinessItem> unopenable_;
};

}  // namespace nivor::ui
