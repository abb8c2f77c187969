#pragma once

// How the home screen asks to see another computer: by a code or a join
// link, or by one of the account's own devices, entering it without
// approval when it allows that (its password and an authenticator code
// exchanged for an entry ticket). The request itself runs behind the remote
// request page. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "joining.h"
#include "remote_request.h"
#include "settled.h"

namespace nivor::ui {

class Remotes;

// The entry dialog's two choices; none: the user left the dialog.
struct EnterWithSecret {
  QString password;  // as typed
  QString totpCode;  // six digits
};
struct AskForApproval {};
using EntryChoice = std::variant<EnterWithSecret, AskForApproval>;

// The entry dialog's rules, for the dialog and its tests.
class EntryRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // Printable ASCII only (the empty text too).
  Q_INVOKABLE static bool fitsEnglish(const QString& text);
  // A password of at least one character and a code of six digits once
  // trimmed.
  Q_INVOKABLE static bool canEnter(const QString& password, const QString& code);
};

// An open entry or name dialog waits this long at most; then it counts as
// left.
inline constexpr std::chrono::minutes kEntryDialogWait{10};

// One showing of the entry dialog, for QML: it shows the dialog with these
// inputs and answers once.
class EntryPrompt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the remote asker")
  Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString secret READ secret CONSTANT)

 public:
  EntryPrompt(QString deviceName, QString message, QString secret, QObject* parent = nullptr);
  ~EntryPrompt() override;

  QString deviceName() const { return device_name_; }
  QString message() const { return message_; }
  QString secret() const { return secret_; }

  Q_INVOKABLE void enter(const QString& password, const QString& code);
  Q_INVOKABLE void askForApproval();
  Q_INVOKABLE void dismiss();

  Settled<std::optional<EntryChoice>> result() const { return result_; }

 signals:
  // The wait is over: QML closes the dialog.
  void closeWanted();

 private:
  void settle(std::optional<EntryChoice> choice);

  QString device_name_;
  QString message_;
  QString secret_;
  Settled<std::optional<EntryChoice>> result_;
};

// One showing of the name dialog, for QML: answer(name) once; null or an
// empty name: no name.
class NamePrompt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the remote asker")
  Q_PROPERTY(QString initial READ initial CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString help READ help CONSTANT)

 public:
  explicit NamePrompt(QString initial, QObject* parent = nullptr);
  ~NamePrompt() override;
  QString initial() const { return initial_; }
  QString title() const;
  QString help() const;
  Q_INVOKABLE void answer(const QVariant& name);
  Settled<std::optional<QString>> result() const { return result_; }

 private:
  QString initial_;
  Settled<std::optional<QString>> result_;
};

// The texts of the name dialog for viewing.
QString viewing_name_title();
QString viewing_name_help();

// What the home and the account's pages read of the asker and ask of it:
// the type of their `asker`, which tests and the gallery fill with an asker
// of their own.
class RemoteAskerBase : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a remote asker's base")
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The name the other side sees.
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(bool namedByAccount READ namedByAccount NOTIFY changed)

 public:
  using QObject::QObject;

  virtual bool busy() const = 0;
  virtual QString name() const = 0;
  virtual bool namedByAccount() const = 0;

  // A code or a join link; blank or while busy: nothing happens.
  Q_INVOKABLE virtual void askTarget(const QString& text) = 0;
  // One of the account's own devices; `askApproval`: never enter without
  // approval.
  Q_INVOKABLE virtual void askOwn(const QString& deviceId, bool askApproval = false) = 0;
  Q_INVOKABLE virtual void editName() = 0;

 signals:
  void changed();
};

class RemoteAsker : public nivor::ui::RemoteAskerBase {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")

 public:
  // What the asker reads and asks of the rest of the application.
  struct Setup {
    QuickShareApi* api = nullptr;
    QPointer<Remotes> remotes;
    std::function<bool()> signedIn;
    // Shows sign-in; true when signed in afterwards. Unset: signInWanted
    // and false.
    std::function<QCoro::Task<bool>()> signIn;
    // Loads the account's information when it is not loaded yet.
    std::function<QCoro::Task<void>()> loadInfo;
    // Whether the account names the user, and how.
    std::function<bool()> namedByAccount;
    std::function<QString()> seenAs;
    // The name dialog; none: no name. Unset: the asker's nameWanted.
    std::function<QCoro::Task<std::optional<QString>>(QString initial)> askName;
    std::function<QCoro::Task<QString>()> accessToken;
    std::function<std::optional<QByteArray>()> ownKey;
    // The account's own devices as last listed, and a fresh list.
    std::function<std::optional<MyDevice>(QString deviceId)> findDevice;
    std::function<QCoro::Task<QList<MyDevice>>()> listDevices;
    std::function<QCoro::Task<QString>(QString deviceId, QString totpCode)> ticket;
    // The entry dialog: device name, message (empty: none), the password
    // typed last time. Unset: the asker's own prompt signal.
    std::function<QCoro::Task<std::optional<EntryChoice>>(QString, QString, QString)> askSecret;
    // This computer's details for a request: typed name and staff badge.
    std::function<QCoro::Task<PeerInfo>(QString typedName, bool named, QString joinId)> details;
    std::function<void(std::optional<QString> code)> forget;
    std::function<void(const QString&)> note;
  };

  explicit RemoteAsker(Setup setup, QObject* parent = nullptr);
  ~RemoteAsker() override;

  bool busy() const override { return busy_; }
  QString name() const override;
  bool namedByAccount() const override;

  // The suggested name for viewing, when none was typed yet.
  void load();
  void askTarget(const QString& text) override;
  void askOwn(const QString& deviceId, bool askApproval = false) override;
  void editName() override;

 signals:
  // The page's request; QML owns it.
  void requestReady(nivor::ui::RemoteRequest* request);
  // A text for the message bar.
  void failed(const QString& message);
  // The entry dialog is wanted; QML answers the prompt.
  void secretWanted(nivor::ui::EntryPrompt* prompt);
  void signInWanted();
  // The name dialog is wanted; QML answers the prompt.
  void nameWanted(nivor::ui::NamePrompt* prompt);

 private:
  using Start = std::function<QCoro::Task<JoiningHandlePtr>(QString token)>;
  QCoro::Task<void> askTargetRun(QString text);
  QCoro::Task<void> askOwnRun(MyDevice device, bool askApproval);
  QCoro::Task<bool> ready();
  QCoro::Task<bool> sign_in();
  QCoro::Task<std::optional<QString>> ask_name();
  QCoro::Task<std::optional<EntryChoice>> ask_secret(QString deviceName, QString message, QString secret);
  // The unlock loop's way on.
  struct Unlocked {
    enum Kind { stop, approval, entry } kind = stop;
    UnlockSecret secret;
  };
  QCoro::Task<Unlocked> unlock(MyDevice device);
  QCoro::Task<void> ask_with(Start start, std::optional<UnlockSecret> unlock, std::optional<QString> ownDevice);
  QCoro::Task<void> wait_closed(QPointer<RemoteRequest> request);
  void note(const QString& line) const;
  void set_busy(bool busy);

  Setup setup_;
  QString typed_name_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The wrong-code message of the entry dialog.
QString wrong_totp_text();

}  // namespace nivor::ui
