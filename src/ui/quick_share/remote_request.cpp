/*
 * Takes one started join from the waiting page to an admitted session, and lets a plain code start
 * such a join. A RemoteRequest begins in Waiting and leaves it for Admitted, Failed or Cancelled;
 * run(), cancel() and the timer check state_ before acting, so a late answer cannot change the
 * outcome. An admitted session goes to Remotes as a tab, while the other endings stop it through
 * stop_session(). RemoteJoiner hands its request to QML, and the asking begins only when start()
 * is called.
 */
#include "remote_request.h"

#include <QCoreApplication>

#include <QQmlEngine>
#include <QtDebug>

#include "common_texts.h"
#include "remotes.h"

namespace nivor::ui {

namespace {

// Owns the handle until stop() has ended, even when the request that held it is gone.
QCoro::Task<void> stop_quietly(JoiningHandlePtr joining) {
  try {
    QCoro::Task<void> stopping = joining->stop();
    co_await stopping;
  } catch (ShareFailure) {
  }
}

QString timed_out_text() {
  return QCoreApplication::translate("RemoteRequest", "The sharer did not answer in time. Try again.");
}

}  // namespace

// Rounds up, so the wait is never understated: 1 and 60 seconds give 1, 61 gives 2, and 0 stays 0.
// The sum is made in 64 bits because adding 59 to a value near the 32-bit limit would wrap.
int lockout_minutes(std::uint32_t seconds) { return int((std::uint64_t(seconds) + 59) / 60); }

QString lockout_text(std::uint32_t seconds) {
  const int minutes = lockout_minutes(seconds);
  // One minute has its own text because %n only inserts the number when no translation with plural
  // forms is loaded.
  if (minutes == 1) return QCoreApplication::translate("RemoteRequest", "Too many wrong tries. Try again in 1 minute.");
  return QCoreApplication::translate("RemoteRequest", "Too many wrong tries. Try again in %n minutes.", nullptr,
                                     minutes);
}

RemoteRequest::RemoteRequest(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  answer_timer_.setSingleShot(true);
  answer_timer_.setInterval(setup_.answer_timeout);
  connect(&answer_timer_, &QTimer::timeout, this, &RemoteRequest::time_out);
}

RemoteRequest::~RemoteRequest() {
  *alive_ = false;
  // An admitted session lives on in its tab, so it must survive the page's request being
  // collected. In the other states this stops it, unless that was already done.
  if (state_ != RemoteRequestState::Admitted) stop_session();
}

QVariant RemoteRequest::sharer() const {
  if (!setup_.joining) return {};
  return peer_map(setup_.joining->sharer());
}

QVariant RemoteRequest::devicePicture() const {
  // A null variant reaches QML as null, while an invalid one would be undefined.
  if (!setup_.own_device_id || setup_.remotes == nullptr) return QVariant::fromValue(nullptr);
  const std::optional<QByteArray> picture = setup_.remotes->snapshotOf(*setup_.own_device_id);
  return picture ? QVariant(*picture) : QVariant::fromValue(nullptr);
}

// Does its work once; a second call or one after cancel() is ignored. The timer starts before
// run(), so gathering the details counts towards the answer's time too.
void RemoteRequest::start() {
  if (started_ || state_ != RemoteRequestState::Waiting || !setup_.joining) return;
  started_ = true;
  answer_timer_.start();
  run_detached(run(), "asking for access");
}

void RemoteRequest::cancel() {
  if (state_ != RemoteRequestState::Waiting) return;
  answer_timer_.stop();
  // Set before the session is stopped, so that run() ignores the failure its pending request may
  // then end with.
  state_ = RemoteRequestState::Cancelled;
  stop_session();
  emit changed();
}

void RemoteRequest::stop_session() {
  if (stopped_ || !setup_.joining) return;
  // Several endings can lead here, such as cancel() and then the destructor; the flag lets only
  // the first one stop the session.
  stopped_ = true;
  run_detached(stop_quietly(setup_.joining), "stopping a join");
}

QCoro::Task<void> RemoteRequest::run() {
  std::weak_ptr<bool> alive = alive_;
  // The coroutine keeps the session: a request admitted after the page went
  // still has a session to stop.
  JoiningHandlePtr joining = setup_.joining;
  bool control = false;
  if (!setup_.details) {
    fail(ShareFailure::unexpected);
    co_return;
  }
  try {
    QCoro::Task<PeerInfo> asking_details = setup_.details();
    const PeerInfo me = co_await asking_details;
    // The page was left while the details were gathered, so no request is sent. Its session has
    // already been stopped by whatever ended it. alive comes first because state_ may be read only
    // while the object exists.
    if (alive.expired() || state_ != RemoteRequestState::Waiting) co_return;
    if (setup_.unlock) {
      QCoro::Task<bool> asking = joining->requestUnattended(me, *setup_.unlock);
      control = co_await asking;
    } else {
      QCoro::Task<bool> asking = joining->requestAccess(me);
      control = co_await asking;
    }
  } catch (ShareFailure failure) {
    if (alive.expired() || state_ != RemoteRequestState::Waiting) co_return;
    fail(failure);
    co_return;
  }
  if (alive.expired() || state_ != RemoteRequestState::Waiting) {
    // Admitted after the page went: nobody will show the session.
    run_detached(stop_quietly(std::move(joining)), "stopping a join admitted too late");
    co_return;
  }
  answer_timer_.stop();
  state_ = RemoteRequestState::Admitted;
  if (setup_.note_approved) setup_.note_approved();
  // The tab takes over the session. Without Remotes nobody would show it, and the destructor
  // leaves admitted sessions alone, so it has to be stopped here.
  if (setup_.remotes != nullptr) {
    setup_.remotes->add(remote_tab(new SessionTab(joining, control, setup_.own_device_id)));
  } else {
    stop_session();
  }
  emit changed();
  emit done(QString());
}

// Needs a joining handle, which start() has checked. A lockout with seconds left, say 61, tells
// the user to try again in 2 minutes; with 0 left it gets the general text. A cancelled request
// reports an empty message, as an admitted one does, so state_ is what tells them apart.
void RemoteRequest::fail(ShareFailure failure) {
  answer_timer_.stop();
  QString message;
  const std::uint32_t locked = setup_.joining->lockedSeconds();
  if (failure == ShareFailure::locked && locked > 0) {
    message = lockout_text(locked);
  } else if (failure != ShareFailure::cancelled) {
    message = ui::failure_text(failure);
  }
  state_ = RemoteRequestState::Failed;
  stop_session();
  emit changed();
  emit done(message);
}

void RemoteRequest::time_out() {
  if (state_ != RemoteRequestState::Waiting) return;
  state_ = RemoteRequestState::Failed;
  // The pending request then ends as cancelled, which the state ignores.
  stop_session();
  emit changed();
  emit done(timed_out_text());
}

RemoteJoiner::RemoteJoiner(QuickShareApi& api, Remotes& remotes, QObject* parent)
    : QObject(parent), api_(api), remotes_(&remotes) {}

RemoteJoiner::~RemoteJoiner() { *alive_ = false; }

// busy_ covers only starting the join, not the request that follows, so another join can begin
// while a page is still waiting.
void RemoteJoiner::join(const QString& target) {
  const QString trimmed = target.trimmed();
  if (trimmed.isEmpty() || busy_) return;
  busy_ = true;
  emit busyChanged();
  run_detached(run(trimmed), "joining a share");
}

QCoro::Task<void> RemoteJoiner::run(QString target) {
  std::weak_ptr<bool> alive = alive_;
  JoiningHandlePtr joining;
  std::optional<ShareFailure> failure;
  QString token;
  if (access_token_) {
    // A token that cannot be had leaves the join anonymous.
    try {
      QCoro::Task<QString> getting = access_token_();
      token = co_await getting;
    } catch (const std::exception& error) {
      qDebug() << "no access token for a join:" << error.what();
    }
    if (alive.expired()) co_return;
  }
  try {
    QCoro::Task<JoiningHandlePtr> starting = api_.startJoin(target, token);
    joining = co_await starting;
  } catch (ShareFailure failed) {
    failure = failed;
  }
  // The joiner went while the join was starting; a session that came of it is stopped, since no
  // request will own it.
  if (alive.expired()) {
    if (joining) run_detached(stop_quietly(joining), "stopping a join");
    co_return;
  }
  busy_ = false;
  emit busyChanged();
  if (failure || !joining) {
    // A join that gave neither a failure nor a handle is reported as cancelled.
    emit failed(ui::failure_text(failure.value_or(ShareFailure::cancelled)));
    co_return;
  }
  RemoteRequest::Setup setup;
  setup.joining = std::move(joining);
  setup.remotes = remotes_;
  QuickShareApi* api = &api_;
  // The inner lambda gets api as a parameter, which its coroutine frame keeps, so the task does
  // not depend on the outer lambda's captures.
  setup.details = [api]() -> QCoro::Task<PeerInfo> {
    return [](QuickShareApi* api) -> QCoro::Task<PeerInfo> {
      co_return api->thisDevice(api->suggestedName(NameRole::remoting));
    }(api);
  };
  auto* request = new RemoteRequest(std::move(setup));
  QQmlEngine::setObjectOwnership(request, QQmlEngine::JavaScriptOwnership);
  emit requestReady(request);
}

}  // namespace nivor::ui
