/*
 * Keeps the open tabs and carries the choice of the one on screen to their connections. Callers
 * change on_screen_ at once and queue a switch; a single detached runner then brings shown_, the
 * tab last told it is on screen, in line with it. Tabs enter through add and leave through remove,
 * and end stops the connection first. A timer passes pictures of own devices to a keeper while a
 * session to one is open. The member coroutines hold alive_ weakly and look at it after a wait,
 * because the object may go while they are suspended.
 */
#include "remotes.h"

#include <QQmlEngine>

namespace nivor::ui {

namespace {

QString tab_text(const std::string& text) { return QString::fromStdString(text); }
QByteArray tab_bytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Deletion is left to the event loop, so code still running in one of the tab's signals does not
// lose it when the last shared pointer goes.
struct DeleteTabLater {
  void operator()(RemoteTab* tab) const { tab->deleteLater(); }
};

// A failure of the connection's switch is the connection's own business:
// the picture comes back with the next switch.
QCoro::Task<void> switch_ignoring_failure(RemoteTabPtr tab, bool on) {
  // Other exceptions than a ShareFailure pass through to run_switches, which logs them and goes on
  // with the next switch.
  try {
    QCoro::Task<void> switching = tab->setOnScreen(on);
    co_await switching;
  } catch (ShareFailure) {
  }
}

}  // namespace

SessionTab::SessionTab(JoiningHandlePtr joining, bool can_control, std::optional<QString> own_device_id,
                       QObject* parent)
    : RemoteTab(parent), joining_(std::move(joining)), can_control_(can_control),
      own_device_id_(std::move(own_device_id)) {}

QString SessionTab::title() const { return peer_name(tab_text(joining_->sharer().typed_name)); }

QCoro::Task<void> SessionTab::setOnScreen(bool onScreen) { return joining_->setOnScreen(onScreen); }

QCoro::Task<void> SessionTab::stop() { return joining_->stop(); }

QVariantList SessionTab::displayList() const {
  QVariantList list;
  for (const auto& display : displays_.displays) {
    list.push_back(QVariantMap{{QStringLiteral("id"), qint64(display.display_id)},
                               {QStringLiteral("width"), qint64(display.width)},
                               {QStringLiteral("height"), qint64(display.height)}});
  }
  return list;
}

bool SessionTab::setDisplays(const RemoteDisplays& displays) {
  if (displays == displays_) return false;
  displays_ = displays;
  emit displaysChanged();
  return true;
}

VncTab::VncTab(std::shared_ptr<VncTabConnection> connection, QString device_name, std::optional<QString> user_name,
               QObject* parent)
    : RemoteTab(parent), connection_(std::move(connection)), device_name_(std::move(device_name)),
      user_name_(std::move(user_name)) {}

QCoro::Task<void> VncTab::setOnScreen(bool onScreen) {
  // The switch is done when this call returns; the coroutine form is there to fit the RemoteTab
  // interface.
  connection_->setOnScreen(onScreen);
  co_return;
}

QCoro::Task<void> VncTab::stop() { return connection_->stop(); }

RemoteTabPtr remote_tab(RemoteTab* tab) {
  // Without this the QML engine could claim a parentless object for its garbage collector and
  // delete it while the shared pointer still counts on it.
  QQmlEngine::setObjectOwnership(tab, QQmlEngine::CppOwnership);
  return RemoteTabPtr(tab, DeleteTabLater{});
}

Remotes::Remotes(QObject* parent) : QObject(parent) {
  snapshot_timer_.setInterval(kSnapshotInterval);
  connect(&snapshot_timer_, &QTimer::timeout, this, &Remotes::take_snapshots);
}

Remotes::~Remotes() { *alive_ = false; }

void Remotes::set_picture_callbacks(PictureLookup lookup, PictureKeeper keeper) {
  lookup_ = std::move(lookup);
  keeper_ = std::move(keeper);
  update_snapshot_timer();
}

std::optional<QByteArray> Remotes::snapshotOf(const QString& device_id) const {
  if (!lookup_) return std::nullopt;
  return lookup_(device_id);
}

QQmlListProperty<RemoteTab> Remotes::tabList() {
  // With just a count and an access function, QML can read the list but not append to it or clear
  // it.
  const auto count = [](QQmlListProperty<RemoteTab>* list) -> qsizetype {
    return static_cast<Remotes*>(list->object)->tabs_.size();
  };
  // value() gives an empty pointer for an index out of range, so QML gets null there.
  const auto at = [](QQmlListProperty<RemoteTab>* list, qsizetype index) -> RemoteTab* {
    return static_cast<Remotes*>(list->object)->tabs_.value(index).get();
  };
  return {this, nullptr, count, at};
}

RemoteTabPtr Remotes::find(QObject* tab) const {
  for (const RemoteTabPtr& each : tabs_) {
    if (each.get() == tab) return each;
  }
  return nullptr;
}

void Remotes::add(RemoteTabPtr tab) {
  if (!tab || tabs_.contains(tab)) return;
  tabs_.push_back(tab);
  // Read before changed() goes out, so the display list is filled when QML first sees the tab.
  if (auto* session = qobject_cast<SessionTab*>(tab.get())) session->setDisplays(session->joining()->displays());
  on_screen_ = tab;
  // A session that has just started is on screen in the core already.
  if (!shown_) shown_ = tab;
  // If nothing was shown before, shown_ now equals on_screen_ and this switch does nothing. If
  // another tab was shown, the switch turns that one off and then the new one on.
  queue_switch();
  update_snapshot_timer();
  emit changed();
}

void Remotes::show(QObject* tab) {
  RemoteTabPtr wanted = find(tab);
  // An unknown tab (one already gone) leaves things as they are.
  if (tab != nullptr && !wanted) return;
  if (wanted == on_screen_) return;
  on_screen_ = wanted;
  queue_switch();
  emit changed();
}

void Remotes::showDisplay(QObject* tab, int displayId) {
  RemoteTabPtr found = find(tab);
  if (!found) return;
  show(tab);
  auto* session = qobject_cast<SessionTab*>(found.get());
  // The negative test comes before the cast, which would turn -1 into 4294967295. The tab has come
  // on screen by now even if no display needs asking for.
  if (session == nullptr || displayId < 0 || std::uint32_t(displayId) == session->displays().shown) return;
  JoiningHandlePtr joining = session->joining();
  auto asking = [](JoiningHandlePtr joining, std::uint32_t id) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> showing = joining->showDisplay(id);
      co_await showing;
    } catch (ShareFailure) {
    }
  };
  run_detached(asking(std::move(joining), std::uint32_t(displayId)), "asking for a display");
}

QCoro::Task<void> Remotes::end(RemoteTabPtr tab) {
  if (!tab) co_return;
  std::weak_ptr<bool> alive = alive_;
  tab->setEnding();
  // The last picture is taken before the stop, while the connection can still give one.
  if (auto* session = qobject_cast<SessionTab*>(tab.get()); session != nullptr && tabs_.contains(tab)) {
    keep_snapshot(*session);
  }
  try {
    QCoro::Task<void> stopping = tab->stop();
    co_await stopping;
  } catch (ShareFailure) {
  } catch (nivor::bridge::VncFailure) {
  }
  // The parameter keeps the tab alive over the wait, but nothing keeps this object, so its members
  // are off limits once the flag has expired.
  if (alive.expired()) co_return;
  remove(tab.get());
}

void Remotes::endTab(QObject* tab) {
  RemoteTabPtr found = find(tab);
  if (found) run_detached(end(std::move(found)), "ending a remote tab");
}

void Remotes::remove(QObject* tab) {
  RemoteTabPtr found = find(tab);
  if (!found) return;
  tabs_.removeOne(found);
  update_snapshot_timer();
  // No neighbouring tab takes over: with on_screen_ empty the home is on screen.
  if (shown_ == found) shown_.reset();
  if (on_screen_ == found) on_screen_.reset();
  // Full screen goes with the last tab, since the home has no use for it here.
  if (tabs_.isEmpty() && full_screen_) {
    full_screen_ = false;
    if (display_ != nullptr) display_->setFullScreen(false);
  }
  emit changed();
}

void Remotes::setFullScreen(bool on) {
  if (display_ != nullptr) display_->setFullScreen(on);
  full_screen_ = on;
  emit changed();
}

void Remotes::readDisplays() {
  bool any = false;
  for (const RemoteTabPtr& tab : tabs_) {
    // The |= has no short circuit, so the remaining sessions are still read after the first
    // change.
    if (auto* session = qobject_cast<SessionTab*>(tab.get())) any |= session->setDisplays(session->joining()->displays());
  }
  if (any) emit changed();
}

std::optional<PictureCopy> Remotes::pictureOf(RemoteTab* tab, std::uint32_t largestWidth) const {
  if (auto* session = qobject_cast<SessionTab*>(tab)) return session->joining()->pictureCopy(largestWidth);
  if (auto* vnc = qobject_cast<VncTab*>(tab)) return vnc->connection()->pictureCopy(largestWidth);
  return std::nullopt;
}

void Remotes::queue_switch() {
  ++queued_switches_;
  // A running runner sees the raised count in its loop. Starting a second one would let two
  // switches overlap.
  if (switch_runner_active_) return;
  switch_runner_active_ = true;
  run_detached(run_switches(), "switching the remote on screen");
}

// One switch at a time, each reading the wanted tab when it starts, so the
// core never hears two switches at once and skips tabs wanted only briefly.
QCoro::Task<void> Remotes::run_switches() {
  std::weak_ptr<bool> alive = alive_;
  while (!alive.expired() && queued_switches_ > 0) {
    --queued_switches_;
    try {
      QCoro::Task<void> switching = switch_once();
      co_await switching;
    } catch (const std::exception& error) {
      if (alive.expired()) co_return;
      // The later switches still run: they read the state afresh.
      qWarning("nivor: switching the remote on screen failed: %s", error.what());
    } catch (...) {
      if (alive.expired()) co_return;
      qWarning("nivor: switching the remote on screen failed");
    }
  }
  if (!alive.expired()) switch_runner_active_ = false;
}

QCoro::Task<void> Remotes::switch_once() {
  std::weak_ptr<bool> alive = alive_;
  RemoteTabPtr wanted = on_screen_;
  RemoteTabPtr current = shown_;
  // While a switch from A to B runs, C and then D are wanted: the next pass goes from B straight
  // to D, and the pass after it finds both equal and returns here.
  if (wanted == current) co_return;
  // Empty until the new tab has been told, so a failure in between does not leave the old tab
  // recorded as shown.
  shown_.reset();
  if (current && tabs_.contains(current)) {
    QCoro::Task<void> off = switch_ignoring_failure(current, false);
    co_await off;
    if (alive.expired()) co_return;
  }
  if (wanted && tabs_.contains(wanted)) {
    QCoro::Task<void> on = switch_ignoring_failure(wanted, true);
    co_await on;
    if (alive.expired()) co_return;
    // Removed meanwhile: the home is on screen and nothing is shown.
    if (tabs_.contains(wanted)) shown_ = wanted;
  }
}

void Remotes::update_snapshot_timer() {
  bool wanted = false;
  if (keeper_) {
    for (const RemoteTabPtr& tab : tabs_) {
      auto* session = qobject_cast<SessionTab*>(tab.get());
      if (session != nullptr && session->ownDeviceId()) wanted = true;
    }
  }
  // A running timer is left alone, because start() would begin its interval anew and tabs added in
  // quick succession would keep putting the next picture off.
  if (wanted && !snapshot_timer_.isActive()) snapshot_timer_.start();
  if (!wanted) snapshot_timer_.stop();
}

void Remotes::keep_snapshot(SessionTab& tab) {
  if (!keeper_ || !tab.ownDeviceId()) return;
  const std::optional<PictureCopy> copy = tab.joining()->pictureCopy(kSnapshotWidth);
  // An empty picture is not handed on, so it cannot replace one kept earlier.
  if (!copy || copy->width == 0 || copy->height == 0) return;
  keeper_(*tab.ownDeviceId(), tab_bytes(copy->pixels), int(copy->width), int(copy->height));
}

void Remotes::take_snapshots() {
  // The keeper may not change the list, but a copy costs little.
  const QList<RemoteTabPtr> tabs = tabs_;
  for (const RemoteTabPtr& tab : tabs) {
    if (auto* session = qobject_cast<SessionTab*>(tab.get())) keep_snapshot(*session);
  }
}

}  // namespace nivor::ui
