/*
 * Runs one joined session for its viewer screen: it polls statistics, waits for the session's end,
 * reports picture sizes, forwards keys and handles dropped files. Nothing runs until start() finds
 * both a tab with a joined session and the model; it then launches follow() and the timer. User
 * actions go straight to the joining handle, while results come back as signals after readStats()
 * or a detached coroutine. Coroutines can outlive the object, so they hold a weak copy of alive_
 * or a QPointer and check it before touching members. A single process-wide drop target decides
 * which session receives dropped files.
 */
#include "viewing.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cmath>

#include <qcoro/qcorotimer.h>

#include "common_texts.h"
#include "joining.h"
#include "remotes.h"

namespace nivor::ui {

namespace {

// The special keys through a joined session (which notes the viewer's
// activity first).
class JoiningKeyboard : public RemoteKeyboard {
 public:
  explicit JoiningKeyboard(std::shared_ptr<JoiningHandle> join) : join_(std::move(join)) {}
  void sendKeyboard(std::uint32_t usage, bool down) override { join_->sendKeyboard(usage, down); }

 private:
  // Shared with the session, so the handle stays valid for as long as this keyboard exists.
  std::shared_ptr<JoiningHandle> join_;
};

// Matches the exact, case-sensitive names the screen passes to sendKey(); any other text gives
// nullopt, and no key is sent.
std::optional<SystemKey> system_key(const QString& name) {
  if (name == u"back") return SystemKey::back;
  if (name == u"home") return SystemKey::home;
  if (name == u"recents") return SystemKey::recents;
  if (name == u"nextLanguage") return SystemKey::next_language;
  if (name == u"ctrlAltDel") return SystemKey::ctrl_alt_del;
  return std::nullopt;
}

QCoro::Task<void> resize_run(QPointer<ViewingSession> self, ViewerDisplay* display, MeasureArea measure, int width,
                             int height, QPointer<Remotes> remotes) {
  try {
    // A full-screen window is taken back to normal first and given kResizeSettle to change, so
    // that the first measurement sees the normal window's sizes.
    if (remotes && remotes->fullScreen()) {
      remotes->setFullScreen(false);
      QCoro::Task<> leaving = QCoro::sleepFor(kResizeSettle);
      co_await leaving;
    }
    // The session may have been destroyed during the wait above.
    if (!self) co_return;
    QCoro::Task<void> resizing = resize_for_picture(display, std::move(measure), width, height);
    co_await resizing;
  } catch (const std::exception& error) {
    qWarning("nivor: resizing the window failed: %s", error.what());
  }
}

// The one screen that takes the window's drops.
QPointer<ViewingSession>& drop_target() {
  static QPointer<ViewingSession> target;
  return target;
}

}  // namespace

QString files_busy_text() {
  return QCoreApplication::translate("ViewingScreen", "Wait until the previous files have been sent");
}

QString admin_notice_text(bool service_refuses) {
  if (service_refuses) {
    return QCoreApplication::translate(
        "ViewingScreen",
        "The Nivor add-on is installed on the other device, but it doesn't accept this Nivor yet, which isn't code "
        "signed, so admin (UAC) windows and the lock screen cannot be controlled");
  }
  return QCoreApplication::translate(
      "ViewingScreen", "The other device does not have the Nivor add-on, so admin (UAC) windows cannot be controlled");
}

QCoro::Task<void> resize_for_picture(ViewerDisplay* display, MeasureArea measure, int width, int height,
                                     std::chrono::milliseconds settle) {
  for (int pass = 0; pass < kResizePasses && display != nullptr; ++pass) {
    // Measured afresh in each pass, as the previous request may have changed the window or its
    // pixel ratio.
    const std::optional<PictureAreaMeasure> now = measure();
    if (!now) co_return;
    const double ratio = now->pixel_ratio > 0 ? now->pixel_ratio : 1;
    // Measurements are logical and the request is physical, hence the ratio. With a 1000 × 700
    // window, an 800 × 600 area and a ratio of 1.5, the surroundings are 300 × 150, so a 1920 ×
    // 1080 picture asks for 2220 × 1230.
    const int around_width = int(std::lround((now->window.width() - now->area.width()) * ratio));
    const int around_height = int(std::lround((now->window.height() - now->area.height()) * ratio));
    display->setClientSize(width + around_width, height + around_height);
    QCoro::Task<> settling = QCoro::sleepFor(settle);
    co_await settling;
  }
}

ViewingSession::ViewingSession(QObject* parent) : QObject(parent) {
  stats_.path = ConnectionPath::unknown;
  stats_timer_.setInterval(kStatsInterval);
  connect(&stats_timer_, &QTimer::timeout, this, &ViewingSession::readStats);
}

// alive_ turns false first, so that drop_target_off() emits no changed() from a half-destroyed
// object. The handle may outlive the session, so it is told 0 × 0 last.
ViewingSession::~ViewingSession() {
  *alive_ = false;
  drop_target_off();
  if (joining_) joining_->setPictureSizeOnScreen(0, 0);
}

SessionTab* ViewingSession::tab() const { return tab_; }

void ViewingSession::set_tab(SessionTab* session) {
  // The tab is fixed once started, because follow(), the statistics and the file channel all work
  // on the handle taken here.
  if (session == tab_ || started_) return;
  tab_ = session;
  joining_ = session ? session->joining() : nullptr;
  // The old keys hold the previous handle. The QPointer becomes null on deletion, so keys()
  // returns null when the new tab has no joined session.
  delete keys_;
  if (joining_) {
    keys_ = new quick_share::RemoteKeys(std::make_shared<JoiningKeyboard>(joining_), this);
    // The session is the parent and owner; this keeps the QML engine from deleting the keys.
    QQmlEngine::setObjectOwnership(keys_, QQmlEngine::CppOwnership);
  }
  emit tab_changed();
}

Remotes* ViewingSession::remotes() const { return remotes_; }

void ViewingSession::set_remotes(Remotes* remotes) {
  remotes_ = remotes;
  emit tab_changed();
}

void ViewingSession::set_on_screen(bool on) {
  if (on == on_screen_) return;
  on_screen_ = on;
  // Before start() there is nothing to restore; start() calls come_on_show() itself if the screen
  // is already showing.
  if (on && started_) come_on_show();
  if (!on) drop_target_off();
  emit on_screen_changed();
}

void ViewingSession::use_files(SessionFiles* files) {
  if (started_ || files == files_) return;
  files_ = files;
  emit files_changed();
}

void ViewingSession::update_drop_target() {
  NativeDeviceFiles* device = files_ ? files_->device() : nullptr;
  const bool wanted = on_screen_ && started_ && device != nullptr && files_->isOpen();
  if (!wanted) {
    drop_target_off();
    return;
  }
  // Already the target, so the handlers are in place. This runs on every change of the files
  // object.
  if (drop_target() == this) return;
  // Taking over needs no call to the previous session: its later drop_target_off() sees another
  // target and leaves these handlers alone.
  drop_target() = this;
  QPointer<ViewingSession> self(this);
  device->setOnDropped([self](std::vector<PickedLocalFile> dropped) {
    if (self) run_detached(self->send_dropped(std::move(dropped)), "sending dropped files");
  });
  device->setOnDragging([self](bool dragging) {
    if (!self || self->dragging_ == dragging) return;
    self->dragging_ = dragging;
    emit self->changed();
  });
}

void ViewingSession::drop_target_off() {
  if (dragging_) {
    // Cleared even when another session has become the target, so the drag display cannot stay on.
    dragging_ = false;
    if (*alive_) emit changed();
  }
  if (drop_target() != this) return;
  drop_target() = nullptr;
  if (files_ && files_->device()) {
    files_->device()->setOnDropped({});
    files_->device()->setOnDragging({});
  }
}

QCoro::Task<void> ViewingSession::send_dropped(std::vector<PickedLocalFile> dropped) {
  std::weak_ptr<bool> alive = alive_;
  dragging_ = false;
  emit changed();
  QPointer<SessionFiles> files = files_;
  if (!files) co_return;
  if (!files->canSend()) {
    // A batch that can't be sent now is handed back to the device to discard, not queued.
    files->device()->discard(dropped);
    emit message(files_busy_text());
    co_return;
  }
  QCoro::Task<std::optional<QString>> sending = files->send(std::move(dropped));
  const std::optional<QString> text = co_await sending;
  // The session may have gone while the files were being sent; the text then has no screen to
  // appear on.
  if (!alive.expired() && text) emit message(*text);
}

void ViewingSession::sendFiles() {
  dragging_ = false;
  emit changed();
  if (!files_) return;
  if (!files_->canSend()) {
    emit message(files_busy_text());
    return;
  }
  files_->pickAndSendFiles();
}

double ViewingSession::aspect_ratio() const {
  if (stats_.width == 0 || stats_.height == 0) return kWaitingAspectRatio;
  return double(stats_.width) / double(stats_.height);
}

QString ViewingSession::path() const { return connection_path_name(stats_.path); }

void ViewingSession::start() {
  if (started_ || !joining_ || !remotes_) return;
  // Set before come_on_show(), since update_drop_target() refuses a session that hasn't started.
  started_ = true;
  if (on_screen_) come_on_show();
  run_detached(follow(), "following a joined session");
  // Files given through use_files() take precedence; otherwise they are made only if the model has
  // device files and the session offers a channel.
  if (!files_ && remotes_->device_files() != nullptr) {
    if (std::optional<bindings::FileHandleImpl> channel = joining_->fileChannel()) {
      auto* files = new SessionFiles(std::make_shared<CoreFileLink>(std::move(*channel)), *remotes_->device_files(), this);
      QQmlEngine::setObjectOwnership(files, QQmlEngine::CppOwnership);
      files_ = files;
      run_detached(files->follow(), "following the session's files");
      emit files_changed();
    }
  }
  if (files_) {
    connect(files_, &SessionFiles::changed, this, &ViewingSession::update_drop_target);
    connect(files_, &SessionFiles::message, this, &ViewingSession::message);
    // The earlier call from come_on_show() came before files_ was made here, so the target is
    // worked out again.
    update_drop_target();
  }
  if (ViewerDisplay* display = remotes_->viewer_display(); display != nullptr && display->loadOriginalSize()) {
    joining_->setPictureSizeOnScreen(0, 0);
    original_size_ = true;
  }
  // Reads once now, so that the screen needn't wait for the first timer tick.
  readStats();
  stats_timer_.start();
}

void ViewingSession::come_on_show() {
  if (original_size_ && joining_) joining_->setPictureSizeOnScreen(0, 0);
  update_drop_target();
}

QCoro::Task<void> ViewingSession::follow() {
  std::weak_ptr<bool> alive = alive_;
  JoiningHandlePtr joining = joining_;
  // Used when the wait ends without throwing; a thrown ShareFailure replaces it.
  ShareFailure failure = ShareFailure::peer_left;
  try {
    QCoro::Task<void> waiting = joining->waitUntilEnded();
    co_await waiting;
  } catch (ShareFailure ended) {
    failure = ended;
  }
  // A tab that is already ending gets neither a message nor a second removal. The alive check is
  // repeated after each signal, because a handler may destroy this object.
  if (alive.expired() || !tab_ || tab_->ending()) co_return;
  emit message(ui::failure_text(failure));
  if (alive.expired()) co_return;
  if (on_screen_) emit backToHome();
  if (alive.expired() || !remotes_ || !tab_) co_return;
  // This removes the screen, and with it this object.
  remotes_->remove(tab_);
}

void ViewingSession::readStats() {
  if (!joining_) return;
  // Kept from before stats_ is replaced, so the notice appears on the change from false to true
  // and not on each reading while the flag stays set.
  const bool admin_before = stats_.admin_windows_unreachable;
  const VideoStats stats = joining_->videoStats();
  const QString offered = joining_->updateOffered();
  const bool clipboard_open = joining_->clipboardOpen();
  // Read four times a second: a still share changes none of it, and then
  // nothing bound to it is evaluated or drawn again.
  if (stats == stats_ && offered == update_offered_ && clipboard_open == clipboard_open_) return;
  stats_ = stats;
  update_offered_ = offered;
  clipboard_open_ = clipboard_open;
  emit changed();
  if (stats_.admin_windows_unreachable && !admin_before) emit adminNotice(admin_notice_text(stats_.service_refuses));
}

void ViewingSession::chooseOriginalSize(bool original) {
  if (!joining_) return;
  // 0 × 0 withdraws the fitted size. Choosing the fitted picture sends nothing here; the next
  // reportSize() does.
  if (original) joining_->setPictureSizeOnScreen(0, 0);
  original_size_ = original;
  emit changed();
  if (remotes_ && remotes_->viewer_display()) remotes_->viewer_display()->saveOriginalSize(original);
}

void ViewingSession::reportSize(int width, int height) {
  // Negative values are dropped before the unsigned conversion, where -1 would become 4294967295.
  if (!joining_ || !on_screen_ || width < 0 || height < 0) return;
  if (original_size_ && stats_.width > 0) return;
  joining_->setPictureSizeOnScreen(std::uint32_t(width), std::uint32_t(height));
}

void ViewingSession::sendKey(const QString& key) {
  const std::optional<SystemKey> system = system_key(key);
  if (joining_ && system) joining_->sendKey(*system);
}

void ViewingSession::askForUpdate() {
  if (joining_) run_detached(ask_update(), "asking for an update");
}

QCoro::Task<void> ViewingSession::ask_update() {
  std::weak_ptr<bool> alive = alive_;
  // A local copy keeps the handle alive through the wait even if the session is destroyed. Success
  // is silent; only a failure gives a message.
  JoiningHandlePtr joining = joining_;
  try {
    QCoro::Task<void> asking = joining->askForUpdate();
    co_await asking;
  } catch (ShareFailure failure) {
    if (!alive.expired()) emit message(ui::failure_text(failure));
  }
}

std::optional<PictureAreaMeasure> ViewingSession::measure() const {
  if (!picture_area_ || picture_area_->window() == nullptr) return std::nullopt;
  QQuickWindow* window = picture_area_->window();
  return PictureAreaMeasure{QSizeF(window->size()), picture_area_->size(), window->effectiveDevicePixelRatio()};
}

void ViewingSession::resizeTo(int width, int height) {
  if (!remotes_ || width <= 0 || height <= 0) return;
  QPointer<ViewingSession> self(this);
  // Once the session is gone this yields nullopt, which ends the passes in resize_for_picture().
  MeasureArea measuring = [self]() -> std::optional<PictureAreaMeasure> {
    if (!self) return std::nullopt;
    return self->measure();
  };
  run_detached(resize_run(self, remotes_->viewer_display(), std::move(measuring), width, height, remotes_),
               "resizing the window");
}

void ViewingSession::end() {
  if (!tab_ || !remotes_) return;
  emit backToHome();
  // Handlers of backToHome() can run before emit returns and clear either pointer, so both are
  // tested again.
  if (tab_ && remotes_) remotes_->endTab(tab_);
}

}  // namespace nivor::ui
