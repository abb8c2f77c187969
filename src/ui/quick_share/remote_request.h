#pragma once

// The access request of a started join, behind the remote request page: an
// ordinary request a person approves, or an entry without approval; once
// admitted the session becomes a tab. The page owns it; when the page goes
// before admission the session is stopped. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "install_facts.h"
#include "joining.h"

namespace nivor::ui {

class Remotes;

// The longest wait for this computer's details and the sharer's answer
// together; then the request is withdrawn.
inline constexpr std::chrono::milliseconds kRequestAnswerTimeout{120'000};

// Whole minutes of a lock-out, rounded up (61 s: 2).
int lockout_minutes(std::uint32_t seconds);
// "Too many wrong tries. Try again in 2 minutes."
QString lockout_text(std::uint32_t seconds);

class RemoteRequestStateNames : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(RemoteRequestState)
  QML_UNCREATABLE("an enumeration")

 public:
  enum Value { Waiting, Admitted, Failed, Cancelled };
  Q_ENUM(Value)
};
using RemoteRequestState = RemoteRequestStateNames::Value;

class RemoteRequest : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the remote asker")
  Q_PROPERTY(nivor::ui::RemoteRequestStateNames::Value state READ state NOTIFY changed)
  Q_PROPERTY(QVariant sharer READ sharer CONSTANT)
  Q_PROPERTY(QVariant devicePicture READ devicePicture CONSTANT)

 public:
  using Details = std::function<QCoro::Task<PeerInfo>()>;
  struct Setup {
    JoiningHandlePtr joining;
    Remotes* remotes = nullptr;
    // This computer's details for the request.
    Details details;
    // Given: an entry without approval.
    std::optional<UnlockSecret> unlock;
    // The account's own device being entered, if any.
    std::optional<QString> own_device_id;
    // Notes the first approved session of this installation.
    std::function<void()> note_approved = noteApprovedSession;
    std::chrono::milliseconds answer_timeout = kRequestAnswerTimeout;
  };

  explicit RemoteRequest(Setup setup, QObject* parent = nullptr);
  // Gone before admission: the session is stopped.
  ~RemoteRequest() override;

  RemoteRequestState state() const { return state_; }
  QVariant sharer() const;
  QVariant devicePicture() const;
  const JoiningHandlePtr& joining() const { return setup_.joining; }

  // Sends the request; the page calls it once it is shown.
  Q_INVOKABLE void start();
  // The page closes before the answer: the session is stopped, once.
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  // The page closes; a non-empty message goes to the message bar.
  void done(const QString& message);

 private:
  QCoro::Task<void> run();
  void fail(ShareFailure failure);
  void time_out();
  void stop_session();

  Setup setup_;
  RemoteRequestState state_ = RemoteRequestState::Waiting;
  bool started_ = false;
  bool stopped_ = false;
  QTimer answer_timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Starts a join with a code or a link and hands out its request for the
// remote request page; made once at start-up.
class RemoteJoiner : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made at start-up")
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  // The account's access token while signed in; an empty one otherwise.
  using AccessToken = std::function<QCoro::Task<QString>()>;

  RemoteJoiner(QuickShareApi& api, Remotes& remotes, QObject* parent = nullptr);
  void setAccessToken(AccessToken token) { access_token_ = std::move(token); }
  ~RemoteJoiner() override;

  bool busy() const { return busy_; }
  // A code or a link; blank: nothing happens.
  Q_INVOKABLE void join(const QString& target);

 signals:
  void busyChanged();
  // The page's request; QML owns it.
  void requestReady(nivor::ui::RemoteRequest* request);
  void failed(const QString& message);

 private:
  QCoro::Task<void> run(QString target);

  QuickShareApi& api_;
  QPointer<Remotes> remotes_;
  AccessToken access_token_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nivor::ui
