/*
 * Settles one ask at a time from another device of the account. answer() declines at once when
 * this computer is not free or a key is missing; otherwise run() starts a share, waits for the
 * device's request and then rejects it, enters it without approval, or hands it to a share flow.
 * Since each await lets the application change, the conditions are checked again after the long
 * waits. The share handle is the thread through run(): whoever takes the share over clears it, and
 * one still held at the end is stopped. Both ways to a flow end in begin(), which makes it the
 * active share.
 */
#include "own_ask_answerer.h"

#include <QQmlEngine>
#include <QTimer>
#include <QtDebug>

#include "settled.h"
#include "share_flow.h"

namespace nivor::ui {

namespace {

QString yes_no(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The text of the failure being handled; for a catch block only.
QString current_failure() {
  try {
    // Rethrows the exception in hand so that the handlers below can sort it by type; with none in
    // hand this would end the program through std::terminate.
    throw;
  } catch (ShareFailure failure) {
    return share_failure_name(failure);
  } catch (const AccountError& error) {
    return error.text();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

// Both parameters are taken by value, so this coroutine can run detached and outlast the wait that
// started it.
QCoro::Task<void> forward_request(QCoro::Task<PeerInfo> waiting, Settled<PeerInfo> into) {
  try {
    PeerInfo requester = co_await waiting;
    into.succeed(std::move(requester));
  } catch (ShareFailure failure) {
    into.fail(failure);
  }
}

QCoro::Task<void> report_run(std::function<QCoro::Task<void>(QString, QString)> report, QString entryId,
                             QString kind) {
  try {
    QCoro::Task<void> reporting = report(entryId, kind);
    co_await reporting;
  } catch (...) {
    // A failed report is only logged, so it cannot disturb the entry it tells about.
    qDebug().noquote() << "reporting entry " + entryId + " as " + kind + " failed: " + current_failure();
  }
}

// Clears the busy flag on every way out of an answer, a failing stop too.
class BusyScope {
 public:
  BusyScope(bool& busy, std::weak_ptr<bool> alive) : busy_(busy), alive_(std::move(alive)) { busy_ = true; }
  ~BusyScope() {
    // busy_ refers to a member of the answerer. Once alive_ has expired that member is gone, so
    // the flag must not be written.
    if (!alive_.expired()) busy_ = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
  std::weak_ptr<bool> alive_;
};

enum class Settle { done, reject, stop };

}  // namespace

OwnAskAnswerer::OwnAskAnswerer(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

OwnAskAnswerer::~OwnAskAnswerer() { *alive_ = false; }

void OwnAskAnswerer::note(const QString& line) const {
  if (setup_.note) setup_.note(line);
}

// True only when the root view exists and no page covers it. No page callback, or one that returns
// none, counts as not free, as does a running answer or an active flow.
bool OwnAskAnswerer::free() const {
  if (busy_) return false;
  if (setup_.activeShare && setup_.activeShare->flow() != nullptr) return false;
  const std::optional<bool> page = setup_.pageOpen ? setup_.pageOpen() : std::nullopt;
  return page.has_value() && !*page;
}

QCoro::Task<void> OwnAskAnswerer::answer(OwnDeviceAsked asked, MyDevice device) {
  const std::optional<bool> page = setup_.pageOpen ? setup_.pageOpen() : std::nullopt;
  const bool is_free = free();
  const std::optional<QByteArray> own_key = setup_.ownKey ? setup_.ownKey() : std::nullopt;
  // An empty key counts as no key, so run() may rely on having both keys.
  const bool has_peer_key = device.deviceKey && !device.deviceKey->isEmpty();
  // Logs only whether the keys are there, not their bytes.
  note(QStringLiteral("answer ") + asked.ask_id + " navigator " + yes_no(page.has_value()) + " free " +
       yes_no(is_free) + " own key " + yes_no(own_key.has_value()) + " peer key " + yes_no(has_peer_key));
  if (!page || !is_free || !own_key || !has_peer_key) {
    try {
      QCoro::Task<void> declining = setup_.decline(asked.ask_id);
      co_await declining;
    } catch (...) {
      qDebug().noquote() << "declining an ask failed: " + current_failure();
    }
    co_return;
  }
  // Nothing is awaited between the free() check and run() setting the busy flag, so a second ask
  // cannot slip in between.
  QCoro::Task<void> running = run(std::move(asked), std::move(device));
  co_await running;
}

QCoro::Task<void> OwnAskAnswerer::run(OwnDeviceAsked asked, MyDevice device) {
  std::weak_ptr<bool> alive = alive_;
  BusyScope scope(busy_, alive);
  // Calls ownKey unchecked: answer() has already made sure that it is set and returned a key.
  const QByteArray own_key = setup_.ownKey().value_or(QByteArray());
  const QByteArray peer_key = device.deviceKey.value_or(QByteArray());
  SharingHandlePtr handle;
  QString error;
  Settle settle = Settle::done;
  try {
    // C++ allows no co_await inside a catch block, so the flag carries the failure out of the
    // handler and the decline is awaited after it.
    bool declined = false;
    try {
      QCoro::Task<QString> getting_token = setup_.accessToken();
      const QString token = co_await getting_token;
      QCoro::Task<PeerInfo> describing = setup_.self();
      const PeerInfo me = co_await describing;
      QCoro::Task<SharingHandlePtr> starting =
          setup_.api->startShareForAsk(me, token, asked.ask_id, own_key, peer_key);
      handle = co_await starting;
    } catch (...) {
      declined = true;
      error = current_failure();
    }
    if (declined) {
      // The asking device hears at once; the failure is then handled below.
      try {
        QCoro::Task<void> declining = setup_.decline(asked.ask_id);
        co_await declining;
      } catch (...) {
        qDebug().noquote() << "declining an ask failed: " + current_failure();
      }
      // Passes the original text on to the outer handler, which keeps it for the log below. handle
      // is still null here, so there is nothing to stop.
      throw std::runtime_error(error.toStdString());
    }

    QCoro::Task<PeerInfo> waiting = wait_for_request(handle);
    const PeerInfo requester = co_await waiting;
    // The wait can outlast the answerer, and the checks that follow read its members.
    if (alive.expired()) co_return;
    const bool tabs = setup_.tabsOpen && setup_.tabsOpen();
    const bool wants_unlock = handle->wantsUnlock();
    // The wait may have lasted up to the request timeout, so the state is read afresh. free()
    // would not do here, because this run has itself set busy_. A missing root view counts as an
    // open page.
    if (setup_.pageOpen().value_or(true) || (setup_.activeShare && setup_.activeShare->flow() != nullptr)) {
      settle = Settle::reject;
    } else if (tabs && !wants_unlock) {
      // Open session tabs rule out only requests that a person must decide; one that wants to
      // unlock goes on to its check.
      settle = Settle::reject;
    } else {
      note(QStringLiteral("request arrived, unlock ") + yes_no(wants_unlock));
      bool hand_over = true;
      if (wants_unlock) {
        QCoro::Task<QString> getting_token = setup_.accessToken();
        const QString token = co_await getting_token;
        QCoro::Task<UnlockOutcome> checking = handle->checkUnlock(UnlockCheck{token, device.id});
        const UnlockOutcome outcome = co_await checking;
        const std::optional<QString> entry_id = handle->unlockEntryId();
        if (outcome == UnlockOutcome::right) {
          QCoro::Task<void> entering = enter_without_approval(handle, requester, entry_id);
          co_await entering;
          handle.reset();  // the flow has it now, or it was stopped
          hand_over = false;
        } else if (outcome == UnlockOutcome::wrong || outcome == UnlockOutcome::locked) {
          // A wrong or locked unlock is not offered to the person here as an ordinary request: it
          // is reported, and the handle kept below gets stopped.
          report(entry_id, outcome == UnlockOutcome::wrong ? QStringLiteral("wrong_password")
                                                            : QStringLiteral("locked"));
          settle = Settle::stop;
          hand_over = false;
        }
      }
      if (hand_over) {
        // Reached without an unlock, or with an outcome other than right, wrong or locked. Tabs
        // are checked again because an unlock request passed the test above and tabs may have
        // opened during the awaits.
        if (setup_.tabsOpen && setup_.tabsOpen()) {
          settle = Settle::reject;
        } else {
          auto* flow = ShareFlow::forRequest(*setup_.api, true, handle, requester, setup_.activeShare.data());
          // The flow has the share now; a handle kept here would be stopped at the end of this
          // method.
          handle.reset();
          begin(flow);
        }
      }
    }
    if (settle == Settle::reject) {
      QCoro::Task<void> rejecting = handle->reject();
      co_await rejecting;
    }
  } catch (...) {
    error = current_failure();
  }
  if (!error.isEmpty()) {
    qDebug().noquote() << "answering an ask from " + device.id + " failed: " + error;
    note(QStringLiteral("answering failed ") + error);
  }
  // Still set after a rejection, a refused unlock or a failure once the share had started; empty
  // when a flow took the share or it never started.
  if (handle) {
    // A failure of this stop passes on; the scope still frees the answerer.
    QCoro::Task<void> stopping = handle->stop();
    co_await stopping;
  }
}

// The request and a timer race to settle the same Settled value. The timer is local, so it cannot
// fire once this coroutine has ended.
QCoro::Task<PeerInfo> OwnAskAnswerer::wait_for_request(SharingHandlePtr handle) {
  Settled<PeerInfo> arrived;
  auto timed_out = std::make_shared<bool>(false);
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, [arrived, timed_out]() mutable {
    *timed_out = true;
    // The waiter can only be failed with a ShareFailure, and the core may report cancelled too;
    // timed_out tells the two apart.
    arrived.fail(ShareFailure::cancelled);
  });
  timer.start(setup_.requestTimeout);
  run_detached(forward_request(handle->waitForRequest(), arrived), "waiting for an own device's request");
  try {
    auto waiter = arrived.waiter();
    PeerInfo requester = co_await waiter;
    co_return requester;
  } catch (ShareFailure) {
    // A failure of the request itself passes on unchanged; only a timeout goes on to the error
    // below.
    if (!*timed_out) throw;
  }
  throw std::runtime_error("no request within the time allowed");
}

QCoro::Task<void> OwnAskAnswerer::enter_without_approval(SharingHandlePtr handle, PeerInfo requester,
                                                         std::optional<QString> entryId) {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<ControlCheck> checking = setup_.api->checkControl();
  const bool control = co_await checking == ControlCheck::Ready;
  // The clipboard is shared only along with control: if the control check is not Ready, both are
  // false whatever the setting says.
  const bool clipboard = control && setup_.clipboardOnEntry && setup_.clipboardOnEntry();
  QCoro::Task<ConnectionPath> approving = handle->approve(control, clipboard);
  co_await approving;
  // The approval may finish after the answerer or the root view has gone, leaving nowhere to show
  // the flow, so the share is stopped. alive is tested first because setup_ belongs to the
  // answerer.
  if (alive.expired() || !setup_.pageOpen().has_value()) {
    QCoro::Task<void> stopping = handle->stop();
    co_await stopping;
    co_return;
  }
  auto* flow = ShareFlow::approved(*setup_.api, clipboard, control, handle, requester, setup_.activeShare.data());
  report(entryId, QStringLiteral("entered"));
  if (entryId) {
    // The handler has to disconnect itself, but its connection exists only once connect() returns,
    // so both share it through this pointer.
    auto ending = std::make_shared<QMetaObject::Connection>();
    *ending = connect(flow, &ShareFlow::changed, this, [this, flow, ending, id = *entryId] {
      // changed also comes for other stages. Disconnecting at the first Ended keeps the end from
      // being reported twice.
      if (flow->stage() != ShareStage::Ended) return;
      disconnect(*ending);
      report(id, QStringLiteral("ended"));
    });
  }
  begin(flow);
}

// Does not wait for the report; without an entry id or a report callback it does nothing.
void OwnAskAnswerer::report(const std::optional<QString>& entryId, const QString& kind) {
  if (!entryId || !setup_.report) return;
  run_detached(report_run(setup_.report, *entryId, kind), "reporting an entry");
}

void OwnAskAnswerer::begin(ShareFlow* flow) {
  // Keeps the QML engine's garbage collector from deleting a flow that C++ still uses.
  QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
  // Must run before last_flow_ is overwritten. deleteLater lets handlers still working with the
  // old flow finish; one that has not ended is left alone.
  if (last_flow_ && last_flow_->stage() == ShareStage::Ended) last_flow_->deleteLater();
  last_flow_ = flow;
  if (setup_.activeShare) setup_.activeShare->begin(flow);
  if (follower_) follower_(flow);
}

}  // namespace nivor::ui
