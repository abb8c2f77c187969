#pragma once

// One share of this screen from the request for a share to its end, as the
// share page, the home screen and the remote update follower observe it;
// the session that follows an approval; and the application's one holder of
// the running flow. GUI thread only.
//
// Every change of the flow's fields is followed by one changed(). One-off
// notices go out as notice(), always after the step that made them (queued).
// A counter of generations guards every asynchronous step: a result that
// comes back after the flow moved on is dropped, and a share that arrives
// for a flow that moved on, or has gone, is stopped.

#include <QDateTime>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQmlIntegration>

#include <functional>
#include <memory>
#include <optional>

#include "quick_share_api.h"
#include "session_files.h"
#include "settled.h"

namespace nivor::ui {

class ShareStageNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ShareStage)
  QML_UNCREATABLE("an enumeration")

 public:
  // In this order; the share page relies on it.
  enum Value { Starting, Waiting, Deciding, Sharing, Ended };
  Q_ENUM(Value)
};
using ShareStage = ShareStageNames::Value;

class ShareNoticeNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ShareNotice)
  QML_UNCREATABLE("an enumeration")

 public:
  // ShareFailed carries a failure name (and a text when the flow words the
  // failure itself), ShareText a text, RequestWithdrawn nothing.
  enum Kind { ShareFailed, ShareText, RequestWithdrawn };
  Q_ENUM(Kind)
};
using ShareNoticeKind = ShareNoticeNames::Kind;

// How this user is described when the share uses the account.
struct ShareSelf {
  bool from_account = false;
  QString seen_as;
  std::function<PeerInfo()> details;
};

// Follows one approved share: the first frame, moving the window behind
// the sharing bar, the end. Both results are settled in every path; the
// handle is stopped when the session is over, fails, or the sharing bar
// asks for it.
class ApprovedSession : public QObject {
  Q_OBJECT

 public:
  ApprovedSession(SharingHandlePtr handle, QString barText, QObject* parent = nullptr);

  const QString& barText() const { return bar_text_; }
  Settled<Nothing> firstFrame() const { return first_frame_; }
  Settled<Nothing> ended() const { return ended_; }

 private:
  SharingHandlePtr handle_;
  QString bar_text_;
  Settled<Nothing> first_frame_;
  Settled<Nothing> ended_;
};

// What the share pages read of a share and ask of it: the type their `flow`
// has, so that QML checks their reads, and that tests and the gallery fill
// with a flow of their own.
class ShareFlowBase : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a share flow's base")
  Q_PROPERTY(nivor::ui::ShareStageNames::Value stage READ stage NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(bool fromAccount READ fromAccount NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(bool codeFailed READ codeFailed NOTIFY changed)
  // Wrong codes closed the code route: the code is gone until a new one is
  // asked for (requestCodeAgain); the link still works.
  Q_PROPERTY(bool codeVoided READ codeVoided NOTIFY changed)
  // A map of typedName, deviceKind, os, appVersion, deviceName, photo
  // (bytes), staffBadge; null when nobody asks.
  Q_PROPERTY(QVariant requester READ requester NOTIFY changed)
  // Empty when no staff badge verified.
  Q_PROPERTY(QString requesterStaffName READ requesterStaffName NOTIFY changed)
  Q_PROPERTY(bool control READ control NOTIFY changed)
  Q_PROPERTY(bool clipboard READ clipboard NOTIFY changed)
  Q_PROPERTY(bool controlSetup READ controlSetup NOTIFY changed)
  Q_PROPERTY(nivor::ui::ControlCheckNames::Value controlCheck READ controlCheck NOTIFY changed)
  // While control waits for set-up: what is not ready, in the user's words
  // (empty when not said), and whether a settings window can help.
  Q_PROPERTY(QString controlProblem READ controlProblem NOTIFY changed)
  Q_PROPERTY(bool controlSettings READ controlSettings NOTIFY changed)
  // What to do about it on this platform.
  Q_PROPERTY(QString controlFix READ controlFix NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The media path's name ("direct", "quicRelay", "wssRelay", "unknown");
  // empty before approval.
  Q_PROPERTY(QString path READ path NOTIFY changed)
  // When the viewer first saw the screen; invalid before.
  Q_PROPERTY(QDateTime startedAt READ startedAt NOTIFY changed)
  Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
  // Of the running share: its link ("" without one), when link and code
  // expire (invalid: no expiry) and the seconds left now (-1: no expiry).
  Q_PROPERTY(QString link READ link NOTIFY changed)
  Q_PROPERTY(QDateTime expiresAt READ expiresAt NOTIFY changed)
  Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
  // Clipboard sharing of the running session.
  Q_PROPERTY(bool clipboardPossible READ clipboardPossible NOTIFY changed)
  Q_PROPERTY(bool clipboardOpen READ clipboardOpen NOTIFY changed)
  // The running session's files; null without a file channel.
  Q_PROPERTY(nivor::ui::SessionFiles* files READ files NOTIFY changed)

 public:
  using QObject::QObject;

  Q_INVOKABLE virtual void start(const QString& typedName) = 0;
  // Empty name: the current one.
  Q_INVOKABLE virtual void renew(const QString& name = QString()) = 0;
  Q_INVOKABLE virtual void requestCodeAgain() = 0;
  Q_INVOKABLE virtual void setControl(bool value) = 0;
  Q_INVOKABLE virtual void setClipboard(bool value) = 0;
  Q_INVOKABLE virtual void approve() = 0;
  Q_INVOKABLE virtual void reject() = 0;
  Q_INVOKABLE virtual void stop() = 0;
  Q_INVOKABLE virtual void checkControlSetup() = 0;
  Q_INVOKABLE virtual void openControlSettings() = 0;
  // Nothing to read or open on this platform; the flow does not change.
  Q_INVOKABLE void checkNotifications() {}
  Q_INVOKABLE void openNotificationSettings() {}
  // Of the running share: the link to the clipboard (false: say "Link
  // copied"), and the session's clipboard sharing switched.
  Q_INVOKABLE virtual bool sendLink() = 0;
  Q_INVOKABLE virtual void setSharedClipboard(bool open) = 0;

  virtual ShareStage stage() const = 0;
  virtual QString name() const = 0;
  virtual bool fromAccount() const = 0;
  virtual QString code() const = 0;
  virtual bool hasCode() const = 0;
  virtual bool codeFailed() const = 0;
  virtual bool codeVoided() const = 0;
  virtual QVariant requester() const = 0;
  virtual QString requesterStaffName() const = 0;
  virtual bool control() const = 0;
  virtual bool clipboard() const = 0;
  virtual bool controlSetup() const = 0;
  virtual ControlCheck controlCheck() const = 0;
  virtual QString controlProblem() const = 0;
  virtual bool controlSettings() const = 0;
  virtual QString controlFix() const = 0;
  virtual bool busy() const = 0;
  virtual QString path() const = 0;
  virtual QDateTime startedAt() const = 0;
  virtual bool stopping() const = 0;
  virtual QString link() const = 0;
  virtual QDateTime expiresAt() const = 0;
  virtual int secondsLeft() const = 0;
  virtual bool clipboardPossible() const = 0;
  virtual bool clipboardOpen() const = 0;
  virtual SessionFiles* files() const = 0;

 signals:
  void changed();
};

class ShareFlow : public nivor::ui::ShareFlowBase {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ActiveShare or the ask answerer")

 public:
  // A code share that the user starts with start().
  explicit ShareFlow(QuickShareApi& api, std::optional<ShareSelf> self = std::nullopt, QObject* parent = nullptr);
  // A share made for an ask of an own device: deciding at once.
  static ShareFlow* forRequest(QuickShareApi& api, bool control, SharingHandlePtr handle, PeerInfo requester,
                               QObject* parent = nullptr);
  // A share entered without approval: sharing at once.
  static ShareFlow* approved(QuickShareApi& api, bool clipboard, bool control, SharingHandlePtr handle,
                             PeerInfo requester, QObject* parent = nullptr);
  // A flow that goes while its share runs stops the share.
  ~ShareFlow() override;

  void start(const QString& typedName) override;
  void renew(const QString& name = QString()) override;
  void requestCodeAgain() override;
  void setControl(bool value) override;
  void setClipboard(bool value) override;
  void approve() override;
  void reject() override;
  void stop() override;
  void checkControlSetup() override;
  void openControlSettings() override;
  bool sendLink() override;
  void setSharedClipboard(bool open) override;

  ShareStage stage() const override { return stage_; }
  QString name() const override { return name_; }
  bool fromAccount() const override { return from_account_; }
  QString code() const override { return code_.value_or(QString()); }
  bool hasCode() const override { return code_.has_value(); }
  bool codeFailed() const override { return code_failed_; }
  bool codeVoided() const override { return code_voided_; }
  QVariant requester() const override;
  QString requesterStaffName() const override { return staff_name_.value_or(QString()); }
  bool control() const override { return control_; }
  bool clipboard() const override { return clipboard_; }
  bool controlSetup() const override { return control_setup_; }
  ControlCheck controlCheck() const override { return control_check_; }
  QString controlProblem() const override { return control_problem_; }
  bool controlSettings() const override { return control_settings_; }
  QString controlFix() const override { return display_fix_text(); }
  bool busy() const override { return busy_; }
  QString path() const override { return path_ ? connection_path_name(*path_) : QString(); }
  QDateTime startedAt() const override { return started_at_.value_or(QDateTime()); }
  bool stopping() const override { return stopping_; }
  QString link() const override;
  QDateTime expiresAt() const override;
  int secondsLeft() const override;
  bool clipboardPossible() const override;
  bool clipboardOpen() const override;
  SessionFiles* files() const override { return handle_ ? handle_->files() : nullptr; }

  // For C++ observers.
  const SharingHandlePtr& handle() const { return handle_; }
  const std::optional<PeerInfo>& requesterInfo() const { return requester_; }
  std::optional<ConnectionPath> connectionPath() const { return path_; }
  ApprovedSession* approvedSession() const { return approved_session_; }
  int generation() const { return generation_; }

  // The sharing-bar texts that follow the requester's typed name.
  static QString controllingText();
  static QString viewingText();
  // Said for a session that ran and then lost its connection to the viewer.
  static QString connectionLostText();

 signals:
  // `failure` for ShareFailed (share_failure_name), `text` for ShareText.
  void notice(nivor::ui::ShareNoticeNames::Kind kind, const QString& failure, const QString& text);

 private:
  void notify() { emit changed(); }
  void post_notice(ShareNoticeKind kind, const QString& failure = {}, const QString& text = {});
  void to_waiting();
  void show_code(int generation);
  void deciding(PeerInfo requester, bool control);
  void after_request();
  void begin_session();
  void end(std::optional<ShareFailure> failure = std::nullopt, const QString& text = {});
  void take_handle(SharingHandlePtr handle);
  void drop_handle_links();
  void take_file_notice();

  static QCoro::Task<void> start_run(QPointer<ShareFlow> self, QuickShareApi& api, PeerInfo me, int generation);
  static QCoro::Task<void> code_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation);
  static QCoro::Task<void> request_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation);
  static QCoro::Task<void> withdrawn_run(QPointer<ShareFlow> self, SharingHandlePtr handle, int generation);
  static QCoro::Task<void> approve_run(QPointer<ShareFlow> self, QuickShareApi& api, SharingHandlePtr handle,
                                       int generation);
  static QCoro::Task<void> reject_run(QPointer<ShareFlow> self, SharingHandlePtr handle);
  static QCoro::Task<void> stop_run(QPointer<ShareFlow> self, SharingHandlePtr handle);
  static QCoro::Task<void> renew_run(QPointer<ShareFlow> self, SharingHandlePtr old, QString name);
  static QCoro::Task<void> recheck_run(QPointer<ShareFlow> self, QuickShareApi& api, int generation);
  static QCoro::Task<void> control_problem_run(QPointer<ShareFlow> self, QuickShareApi& api, int generation);
  static QCoro::Task<void> follow_run(QPointer<ShareFlow> self, Settled<Nothing> first_frame, Settled<Nothing> ended);

  QuickShareApi& api_;
  std::optional<ShareSelf> self_;
  bool for_code_ = true;
  ShareStage stage_ = ShareStage::Starting;
  QString name_;
  bool from_account_ = false;
  SharingHandlePtr handle_;
  std::optional<QString> code_;
  bool code_failed_ = false;
  bool code_voided_ = false;
  std::optional<PeerInfo> requester_;
  std::optional<QString> staff_name_;
  bool control_ = false;
  bool clipboard_ = false;
  bool control_setup_ = false;
  ControlCheck control_check_ = ControlCheck::Ready;
  QString control_problem_;
  bool control_settings_ = false;
  bool busy_ = false;
  std::optional<ConnectionPath> path_;
  std::optional<QDateTime> started_at_;
  QPointer<ApprovedSession> approved_session_;
  QPointer<SessionFiles> followed_files_;
  int generation_ = 0;
  bool stopping_ = false;
};

// A result for QML: then(callback) runs the callback once with the answer,
// also when the answer came first. It goes once it has answered.
class PendingAnswer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the permission checks")

 public:
  using QObject::QObject;
  Q_INVOKABLE void then(const QJSValue& callback);
  void answer(const QVariant& value);

 private:
  void run();

  QJSValue callback_;
  std::optional<QVariant> value_;
};

// The facade's permission operations for the permission notice: answers of
// the executable's "nivor/share" channel. Permission 0 is screen recording,
// 1 Accessibility.
class PermissionChecks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by ActiveShare")

 public:
  explicit PermissionChecks(QuickShareApi& api, QObject* parent = nullptr) : QObject(parent), api_(api) {}

  // Answers {screenRecording, accessibility}.
  Q_INVOKABLE nivor::ui::PendingAnswer* macPermissions();
  // Answers a bool.
  Q_INVOKABLE nivor::ui::PendingAnswer* resetMacPermission(int permission);
  Q_INVOKABLE void openMacSettings(int permission);
  Q_INVOKABLE void relaunch() { api_.relaunch(); }

 private:
  PendingAnswer* pending();

  QuickShareApi& api_;
};

// The running share flow of this computer, or none. Makes the code-share
// flows of the home screen.
class ActiveShare : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(nivor::ui::ShareFlow* flow READ flow NOTIFY changed)
  Q_PROPERTY(nivor::ui::PermissionChecks* permissions READ permissions CONSTANT)

 public:
  explicit ActiveShare(QuickShareApi& api, QObject* parent = nullptr);

  ShareFlow* flow() const { return flow_; }
  PermissionChecks* permissions() const { return permissions_; }
  // The value becomes `flow` until that flow ends.
  void begin(ShareFlow* flow);
  // A new code-share flow in starting, made the value; the ended flow it
  // replaces goes.
  Q_INVOKABLE nivor::ui::ShareFlow* newShare();
  // The name last typed for sharing, else this computer's host name.
  Q_INVOKABLE QString suggestedName() const { return api_.suggestedName(NameRole::sharing); }
  // How the user is described when the account is used; none: typed names.
  void setSelf(std::function<std::optional<ShareSelf>()> self) { self_ = std::move(self); }

 signals:
  void changed();
  // The notices of every flow begun here, also those a flow sends as it
  // ends (when the value is already none).
  void notice(nivor::ui::ShareNoticeNames::Kind kind, const QString& failure, const QString& text);

 private:
  void set(ShareFlow* flow);

  QuickShareApi& api_;
  std::function<std::optional<ShareSelf>()> self_;
  QPointer<ShareFlow> flow_;
  QPointer<ShareFlow> made_;  // the last flow newShare made
  PermissionChecks* permissions_;
};

}  // namespace nivor::ui
