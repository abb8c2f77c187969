/*
 * Ties a running share to the update model: it tells the viewing side which version can be
 * installed and carries out the order that comes back. A follower made by follow() waits until the
 * share is running with control and a handle, then binds once; from there model changes trigger
 * offers while a separate loop reads orders. An accepted order prepares the update, ends the
 * session, installs and stops the follower, whereas a failed preparation frees it for another
 * order. Signal connections and running coroutines share ownership of the follower.
 */
#include "remote_update.h"

#include <QDebug>

namespace nivor::ui {

// ---- a share flow as the followed share ------------------------------------------

FlowUpdateShare::FlowUpdateShare(ShareFlow& flow, QObject* parent) : UpdateShare(parent), flow_(&flow) {
  connect(&flow, &ShareFlow::changed, this, &UpdateShare::changed);
  // A QPointer is cleared before destroyed is emitted, so a listener woken by this signal already
  // reads stage() as Ended and lets go.
  connect(&flow, &QObject::destroyed, this, &UpdateShare::changed);
}

ShareStage FlowUpdateShare::stage() const { return flow_ ? flow_->stage() : ShareStage::Ended; }
bool FlowUpdateShare::control() const { return flow_ && flow_->control(); }
bool FlowUpdateShare::hasHandle() const { return handle() != nullptr; }
SharingHandlePtr FlowUpdateShare::handle() const { return flow_ ? flow_->handle() : nullptr; }

QCoro::Task<void> FlowUpdateShare::offerUpdate(QString version) {
  const SharingHandlePtr handle = this->handle();
  if (!handle) throw ShareFailure::cancelled;
  QCoro::Task<void> offering = handle->offerUpdate(std::move(version));
  co_await offering;
}

QCoro::Task<QString> FlowUpdateShare::nextUpdateOrder() {
  const SharingHandlePtr handle = this->handle();
  if (!handle) throw ShareFailure::cancelled;
  QCoro::Task<QString> waiting = handle->nextUpdateOrder();
  co_return co_await waiting;
}

QCoro::Task<void> FlowUpdateShare::endForUpdate() {
  const SharingHandlePtr handle = this->handle();
  if (!handle) throw ShareFailure::cancelled;
  QCoro::Task<void> ending = handle->endForUpdate();
  co_await ending;
}

// ---- the follower --------------------------------------------------------------------

namespace {

// Rethrows to recover the type, so the pointer must not be null; the callers pass
// current_exception() from inside a handler.
QString error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ShareFailure& failure) {
    return share_failure_name(failure);
  } catch (const std::exception& failure) {
    return QString::fromLocal8Bit(failure.what());
  } catch (...) {
  }
  return QStringLiteral("unknown");
}

}  // namespace

std::weak_ptr<RemoteUpdate> RemoteUpdate::follow(UpdateShare& share, Updates& updates) {
  auto self = std::make_shared<RemoteUpdate>(share, updates);
  // The connections keep the follower; stopping drops them.
  self->flow_watch_ = QObject::connect(&share, &UpdateShare::changed, [self] {
    // Copied to the stack because stop() disconnects this very lambda, and its captured pointer
    // may be the last one while flow_changed() is still running.
    const auto keep = self;
    keep->flow_changed();
  });
  self->flow_gone_ = QObject::connect(&share, &QObject::destroyed, [self] {
    const auto keep = self;
    keep->stop();
  });
  // The share may already be running and send no signal soon, so its state is examined at once. If
  // it has ended, the follower stops here and the returned pointer expires with `self`.
  self->flow_changed();
  return self;
}

std::weak_ptr<RemoteUpdate> RemoteUpdate::follow(ShareFlow& flow, Updates& updates) {
  auto* share = new FlowUpdateShare(flow, &flow);
  return follow(*share, updates);
}

void RemoteUpdate::flow_changed() {
  if (stopped_) return;
  if (!share_ || share_->stage() == ShareStage::Ended) {
    stop();
    return;
  }
  // Binding happens once. Losing control later does not unbind; take_orders() asks control() anew
  // for each order instead.
  if (bound_ || !share_->hasHandle() || share_->stage() != ShareStage::Sharing || !share_->control()) return;
  bound_ = true;
  auto self = shared_from_this();
  updates_watch_ = QObject::connect(updates_.data(), &Updates::changed, [self] {
    const auto keep = self;
    keep->offer();
  });
  offer();
  // `self` is a parameter and not a capture: parameters are copied into the coroutine frame, while
  // captures would die with this temporary lambda. Dropping the task does not cancel the loop.
  auto loop = [](std::shared_ptr<RemoteUpdate> self) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> taking = self->take_orders();
      co_await taking;
    } catch (...) {
      qDebug().noquote() << "update orders ended:" << error_text(std::current_exception());
    }
  }(std::move(self));
  (void)loop;
}

void RemoteUpdate::offer() {
  if (!bound_ || stopped_ || busy_ || !updates_ || !share_) return;
  // The version is empty when nothing can be installed from afar, for instance after the model
  // dropped its offer.
  const QString version = updates_->installsFromAfar() ? updates_->offer_version() : QString();
  auto sending = [](std::shared_ptr<RemoteUpdate> self, QString version) -> QCoro::Task<void> {
    QCoro::Task<void> offering = self->offering(std::move(version));
    co_await offering;
  }(shared_from_this(), version);
  (void)sending;
}

QCoro::Task<void> RemoteUpdate::offering(QString version) {
  if (stopped_ || !share_) co_return;
  try {
    QCoro::Task<void> sending = share_->offerUpdate(version);
    co_await sending;
  } catch (...) {
    qDebug().noquote() << "offering update " + version + " failed: " + error_text(std::current_exception());
  }
}

QCoro::Task<void> RemoteUpdate::take_orders() {
  // The caller holds this follower for the whole loop. Orders keep being
  // read while one is carried out, so that those arriving meanwhile are
  // dropped rather than queued.
  while (!stopped_) {
    if (!share_) co_return;
    QString version;
    try {
      QCoro::Task<QString> waiting = share_->nextUpdateOrder();
      version = co_await waiting;
    } catch (...) {
      co_return;  // the share ended or its order channel closed
    }
    if (stopped_ || !share_ || !updates_) co_return;
    const auto& held = updates_->offer();
    // An order counts only for the version held now: if 1.5.0 was offered and the model has since
    // moved to 1.6.0, an order for 1.5.0 is dropped here.
    if (!share_->control() || busy_ || !held || held->version != version || !updates_->installsFromAfar()) continue;
    // Set before the carrying coroutine starts, since that runs straight away up to its first
    // suspension.
    busy_ = true;
    auto carrying = [](std::shared_ptr<RemoteUpdate> self, QString version) -> QCoro::Task<void> {
      try {
        QCoro::Task<void> carrying_out = self->carry_out(std::move(version));
        co_await carrying_out;
      } catch (...) {
        qDebug().noquote() << "update from afar failed: " + error_text(std::current_exception());
        self->busy_ = false;
      }
    }(shared_from_this(), version);
    (void)carrying;
  }
}

QCoro::Task<void> RemoteUpdate::carry_out(QString version) {
  QCoro::Task<PrepareResult> preparing = updates_->prepareFromAfar(version);
  const PrepareResult prepared = co_await preparing;
  if (prepared.first && !stopped_ && share_ && updates_) {
    // A failure to end the session is logged and does not hold back the installation.
    try {
      QCoro::Task<void> ending = share_->endForUpdate();
      co_await ending;
    } catch (...) {
      qDebug().noquote() << "ending the session for an update failed: " + error_text(std::current_exception());
    }
    if (updates_) {
      QCoro::Task<std::optional<UpdateFailure>> installing = updates_->device().installFromAfar(*prepared.first);
      const std::optional<UpdateFailure> failure = co_await installing;
      if (failure) {
        qDebug().noquote() << "update " + version + " from afar did not start: " + update_failure_text(*failure);
      }
    }
    stop();
    co_return;
  }
  // Also reached when the preparation succeeded but the share went away meanwhile; there is then
  // no failure to name and the log says null.
  qDebug().noquote() << "update " + version + " from afar not ready: " +
                            (prepared.second ? update_failure_text(*prepared.second) : QStringLiteral("null"));
  busy_ = false;
  // Model changes were not sent while busy_ was set, so the current version is sent now.
  offer();
}

void RemoteUpdate::stop() {
  if (stopped_) return;
  // An order loop still waiting in nextUpdateOrder() keeps the follower alive until that call
  // returns or throws, and then leaves.
  stopped_ = true;
  QObject::disconnect(flow_watch_);
  QObject::disconnect(flow_gone_);
  QObject::disconnect(updates_watch_);
}

}  // namespace nivor::ui
