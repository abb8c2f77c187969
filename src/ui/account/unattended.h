#pragma once

// Whether this computer allows entry without approval (off, on, outdated),
// kept in agreement in three places: the core's stored password verifier,
// the account service's flag for this device, and the executable's
// keep-running switch. A "no longer" that the service did not take is kept
// pending and sent again. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account_api.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/ui/host.h"
#include "quick_share/quick_share_api.h"

namespace nivor::ui {

class AccountSession;

using nivor::bridge::ReadinessCheck;
using nivor::bridge::ReadinessItem;
using nivor::bridge::UnattendedSetFailure;
using nivor::bridge::UnattendedState;

enum class OwnerCheck { passed, failed };

// The preference that marks a "no longer" the service has not taken yet.
inline constexpr const char* kUnattendedOffPending = "unattended_off_pending";
// The executable's owner confirmation waits for the user this long.
inline constexpr std::chrono::minutes kOwnerCheckWait{5};

// The core's verifier and the executable's switches.
class UnattendedStore {
 public:
  virtual ~UnattendedStore() = default;
  // The core's side.
  virtual bool available() = 0;
  virtual QCoro::Task<UnattendedState> state() = 0;
  // Throws the UnattendedSetFailure value when the password is refused.
  virtual QCoro::Task<void> set(QString password, QStringList personal) = 0;
  virtual QCoro::Task<void> clear() = 0;
  // The first of the core's rules that the password breaks; answers at once.
  virtual std::optional<UnattendedSetFailure> passwordProblem(const QString& password, const QStringList& personal) = 0;
  virtual QCoro::Task<QList<ReadinessCheck>> readiness() = 0;
  // Opens what changes the item on this desktop; false when nothing here
  // can (the person follows the item's help text instead).
  virtual QCoro::Task<bool> openReadiness(ReadinessItem item) = 0;
  // The executable's side; a failed call is logged, never thrown.
  // Whether this session lets the entering person see the screen and use
  // the mouse and keyboard, and what is missing.
  virtual QCoro::Task<MacPermissions> permissions() = 0;
  virtual void openPermissionSettings(MacPermission permission) = 0;
  virtual QCoro::Task<void> keepRunning(bool on) = 0;
  virtual QCoro::Task<OwnerCheck> confirmOwner(QString reason) = 0;
};

class SystemUnattendedStore : public UnattendedStore {
 public:
  explicit SystemUnattendedStore(HostChannels& channels) : channels_(channels) {}
  bool available() override;
  QCoro::Task<UnattendedState> state() override;
  QCoro::Task<void> set(QString password, QStringList personal) override;
  QCoro::Task<void> clear() override;
  std::optional<UnattendedSetFailure> passwordProblem(const QString& password, const QStringList& personal) override;
  QCoro::Task<QList<ReadinessCheck>> readiness() override;
  QCoro::Task<bool> openReadiness(ReadinessItem item) override;
  QCoro::Task<MacPermissions> permissions() override;
  void openPermissionSettings(MacPermission permission) override;
  QCoro::Task<void> keepRunning(bool on) override;
  QCoro::Task<OwnerCheck> confirmOwner(QString reason) override;

 private:
  HostChannels& channels_;
};

// Whether the clipboard is shared with entries without approval: the
// preference "unattended_clipboard", true when never set.
class ClipboardOnEntry {
 public:
  explicit ClipboardOnEntry(PreferenceStore& preferences) : preferences_(preferences) {}
  bool read() const;
  void write(bool value);

 private:
  PreferenceStore& preferences_;
};

class Unattended : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(QString state READ stateName NOTIFY changed)

 public:
  Unattended(AccountSession& session, std::unique_ptr<UnattendedStore> store, PreferenceStore& preferences,
             QObject* parent = nullptr);

  UnattendedState state() const { return state_; }
  QString stateName() const;
  bool offPending() const;
  UnattendedStore& store() { return *store_; }
  ClipboardOnEntry clipboard() { return ClipboardOnEntry(preferences_); }

  QCoro::Task<void> start();
  // Throws the UnattendedSetFailure value, or the AccountError of telling
  // the service (then the verifier is cleared again).
  QCoro::Task<void> turnOn(QString password, QStringList wordsToAvoid);
  // Off here at once; the service's failure passes on and stays pending.
  QCoro::Task<void> turnOff();
  QCoro::Task<void> turnedOffElsewhere();
  QCoro::Task<QStringList> wordsToAvoid();
  QCoro::Task<bool> totpEnrolled();
  QCoro::Task<TotpEnrolment> startTotp();
  QCoro::Task<void> confirmTotp(QString code);

 signals:
  void changed();
  // The account was seen to have an authenticator: confirmed, found already
  // enrolled, or accepted by the service when turning on.
  void totpEnrolledSeen();

 private:
  void set_state(UnattendedState state);
  void set_pending(bool pending);
  void follow_account();
  void follow_listed(const QList<MyDevice>& devices);
  static QCoro::Task<void> follow_server(QPointer<Unattended> self);
  // Tells the service "no longer" unless that is already on its way.
  static QCoro::Task<void> send_off(QPointer<Unattended> self);

  AccountSession& session_;
  std::unique_ptr<UnattendedStore> store_;
  PreferenceStore& preferences_;
  UnattendedState state_ = UnattendedState::off;
  bool turning_on_ = false;
  bool sending_off_ = false;
};

}  // namespace nivor::ui
