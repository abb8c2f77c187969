/*
 * Connects the quick-share screens with the core library and with the host executable's channels.
 * CoreQuickShareApi starts a share in the core, and started_share() wraps the resulting handle in
 * a CoreSharing. Approving a request makes that share the owner of the process-wide
 * SharingBarActions and, when files are possible, creates its file model. Calls from the sharing
 * bar arrive through sharing_bar_handler(), while questions to the executable go through
 * call_channel(), which yields either a reply or a time-out error. approve() has to finish before
 * moveToBackground(), or the bar is told that files are not possible.
 */
#include "quick_share_api.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QSysInfo>
#include <QTimer>
#include <QtDebug>

#include <coroutine>

#include "bindings/core_lib.h"
#include "common_texts.h"
#include "joining.h"
#include "session_files.h"

namespace nivor::ui {

namespace {

namespace b = bindings;

// Both names are a contract with the executable. Requests from here go out on the share channel;
// the window channel runs both ways, with commands going out and the sharing bar's items coming
// in.
const QString kShareChannel = QStringLiteral("nivor/share");
const QString kWindowChannel = QStringLiteral("nivor/window");

QString from_text(const b::Text& text) { return QString::fromStdString(text); }
b::Text to_text(const QString& text) { return text.toStdString(); }
// The end comes from size(), not from a terminator, so zero bytes inside a key or a photo are
// kept.
b::Bytes to_bytes(const QByteArray& bytes) {
  return b::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                  reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
}

// "not_available" -> "notAvailable".
QString camel_case(std::string_view snake) {
  // An underscore is dropped and only marks the next character for upper case: "wss_relay" becomes
  // "wssRelay". Two underscores in a row act as one, and one at the end simply disappears.
  QString out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.append(upper ? QChar(c).toUpper() : QChar(c));
    upper = false;
  }
  return out;
}

// The enumeration value's name after "Type.".
QString value_name(const std::string& text) {
  // For "Type.not_available" the dot is at 4, so the text from 5 on is converted and gives
  // "notAvailable". Without a dot the whole text is converted.
  const auto dot = text.find('.');
  return camel_case(dot == std::string::npos ? std::string_view(text) : std::string_view(text).substr(dot + 1));
}

// Awaits the one answer of a call to the executable, or the time-out.
class ChannelAnswerAwaiter {
 public:
  ChannelAnswerAwaiter(HostChannels& channels, QString channel, QString method, QVariant arguments,
                       std::chrono::milliseconds timeout)
      : channels_(channels),
        channel_(std::move(channel)),
        method_(std::move(method)),
        arguments_(std::move(arguments)),
        timeout_(timeout),
        state_(std::make_shared<State>()) {}

  // The call is made in await_suspend(), so there is never a result before that.
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    // The callback holds the state weakly: an answer that comes after the awaiter is gone finds
    // nothing to lock and is dropped.
    channels_.call(channel_, method_, arguments_,
                   [state = std::weak_ptr<State>(state_)](const ChannelReply& reply) { settle(state, reply); });
    // The callback may have run inside call(). Returning false lets the coroutine go on without
    // suspending, and no timer is made.
    if (state_->reply) return false;  // answered at once
    // Set only after the check above. While it is false, settle() stores the reply but must not
    // resume a coroutine that is still inside await_suspend().
    state_->suspended = true;
    state_->timer = std::unique_ptr<QTimer, TimerDeleter>(new QTimer);
    state_->timer->setSingleShot(true);
    QObject::connect(state_->timer.get(), &QTimer::timeout, [state = std::weak_ptr<State>(state_)] {
      settle(state, ChannelError{QStringLiteral("timeout"), QStringLiteral("no answer in time"), {}});
    });
    state_->timer->start(timeout_);
    return true;
  }
  // Reached only after settle() has stored a reply, either the real one or the time-out error, so
  // the optional is filled.
  ChannelReply await_resume() { return std::move(*state_->reply); }

 private:
  // The timer may be the one whose signal resumed the waiter.
  struct TimerDeleter {
    void operator()(QTimer* timer) const { timer->deleteLater(); }
  };
  // Held strongly by the awaiter alone; the callback and the timer have weak references. A filled
  // `reply` also serves as the mark that the wait is over.
  struct State {
    std::coroutine_handle<> waiting;
    bool suspended = false;
    std::optional<ChannelReply> reply;
    std::unique_ptr<QTimer, TimerDeleter> timer;
  };

  static void settle(const std::weak_ptr<State>& weak, const ChannelReply& reply) {
    // This strong reference keeps the state alive to the end of the function, even if the resumed
    // coroutine finishes and destroys the awaiter.
    const std::shared_ptr<State> state = weak.lock();
    // The first outcome wins: an answer after the time-out, or a second answer, changes nothing.
    if (!state || state->reply) return;
    state->reply = reply;
    if (state->timer) state->timer->stop();
    // The handle is taken out before resuming, so it can be resumed once at most. The reply is
    // stored and the timer stopped by then, because resume() runs the waiter's code right here.
    if (std::coroutine_handle<> h = std::exchange(state->waiting, nullptr); h && state->suspended) h.resume();
  }

  HostChannels& channels_;
  QString channel_;
  QString method_;
  QVariant arguments_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<State> state_;
};

// Logs the failure of a task nobody waits for.
QCoro::Task<void> run_logged(QCoro::Task<void> task, const char* what) {
  // ShareFailure is thrown as a plain value and needs a handler of its own. Nothing leaves this
  // coroutine, since no caller would receive it.
  try {
    co_await task;
  } catch (ShareFailure failure) {
    qWarning("nivor: %s failed with %s", what, qPrintable(share_failure_name(failure)));
  } catch (const std::exception& error) {
    qWarning("nivor: %s failed: %s", what, error.what());
  } catch (...) {
    qWarning("nivor: %s failed", what);
  }
}

// A running share on top of the core's handle. Operations that continue after a wait are static
// coroutines with their own copy of the core handle and, where they need the object, a QPointer to
// it, because the object may be deleted while they are suspended.
class CoreSharing : public SharingHandle {
 public:
  CoreSharing(b::ShareHandleImpl core, HostChannels& channels, QPointer<NativeDeviceFiles> device)
      : core_(std::move(core)), channels_(channels), device_(std::move(device)) {
    if (const b::Optional<std::uint32_t> seconds = core_.secondsLeft()) {
      // The core gives a remaining time, which is turned into a fixed moment once: 600 seconds at
      // 12:00:00 gives 12:10:00. Without a value the share has no expiry to show.
      expires_at_ = QDateTime::currentDateTime().addSecs(*seconds);
    }
    // The executable's calls on the window channel go to the share made last.
    channels_.set_handler(kWindowChannel, sharing_bar_handler([self = QPointer<CoreSharing>(this)] {
                            if (self) self->ask_stop();
                          }));
  }
  // The QObject part still exists here, so the owner pointer in the bar actions still compares
  // equal to `this`. The file model and its bar helper are children and are deleted afterwards, by
  // the QObject destructor.
  ~CoreSharing() override { clear_hooks(); }

  QString link() const override { return from_text(core_.link()); }
  std::optional<QDateTime> expiresAt() const override { return expires_at_; }
  bool clipboardOpen() const override { return clipboard_open_; }
  bool clipboardPossible() const override { return core_.clipboardPossible(); }
  bool stopWasAsked() const override { return stop_asked_; }

  QCoro::Task<QString> requestCode() override { return request_code(core_); }
  QCoro::Task<PeerInfo> waitForRequest() override { return core_.waitForRequest(); }
  QCoro::Task<bool> waitUntilWithdrawn() override { return core_.waitUntilWithdrawn(); }
  std::optional<QString> requesterStaffName() override {
    const b::Optional<b::Text> name = core_.requesterStaffName();
    if (!name) return std::nullopt;
    return from_text(*name);
  }
  QCoro::Task<ConnectionPath> approve(bool control, bool clipboard) override {
    return approve_run(QPointer<CoreSharing>(this), core_, control, clipboard);
  }
  QCoro::Task<void> reject() override { return core_.reject(); }
  QCoro::Task<bool> setClipboard(bool open) override {
    return set_clipboard_run(QPointer<CoreSharing>(this), core_, open);
  }
  void moveToBackground(const QString& barText) override {
    // The window command goes first, then the state of the bar's items: clipboard, then files.
    // Without a file model the bar is told outright that files are not possible.
    channels_.call(kWindowChannel, QStringLiteral("moveToBackground"), barText);
    show_clipboard();
    if (bar_files_) {
      bar_files_->shown();
    } else {
      channels_.call(kWindowChannel, QStringLiteral("sharingBarFiles"),
                     QVariantMap{{QStringLiteral("possible"), false}});
    }
  }
  SessionFiles* files() const override { return files_; }
  QCoro::Task<void> waitForFirstFrame() override { return core_.waitForFirstFrame(); }
  QCoro::Task<void> waitUntilEnded() override { return core_.waitUntilEnded(); }
  bool sendLink() override {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(link());
    return false;
  }
  QCoro::Task<void> stop() override {
    // The bar's actions are dropped before the core is asked to stop, so its clipboard and file
    // items do nothing for this share while the stop is under way.
    clear_hooks();
    return stop_run(core_, channels_);
  }

  bool wantsUnlock() const override { return core_.wantsUnlock(); }
  std::optional<QString> unlockEntryId() const override {
    const b::Optional<b::Text> id = core_.unlockEntryId();
    if (!id) return std::nullopt;
    return from_text(*id);
  }
  QCoro::Task<UnlockOutcome> checkUnlock(UnlockCheck check) override {
    return core_.checkUnlock(to_text(check.access_token), to_text(check.asking_device_id));
  }
  QCoro::Task<void> offerUpdate(QString version) override { return core_.offerUpdate(to_text(version)); }
  QCoro::Task<QString> nextUpdateOrder() override { return next_update_order(core_); }
  QCoro::Task<void> endForUpdate() override { return core_.endForUpdate(); }

 private:
  void ask_stop() {
    // Only the first request emits the signal. The flag is set before that, so a slot that reads
    // stopWasAsked() already gets true.
    if (stop_asked_) return;
    stop_asked_ = true;
    emit stopAsked();
  }
  void clear_hooks() {
    SharingBarActions& actions = sharing_bar_actions();
    // A later share may have taken the actions over; its hooks must survive the stop or the
    // deletion of this one.
    if (actions.owner != this) return;
    actions = {};
  }
  // The session's files over the core's file channel, when it offers one.
  void take_files() {
    std::optional<b::FileHandleImpl> channel = core_.files();
    // No files without a channel from the core or without the application's file service. An
    // existing model is kept, so a second approval does not create another.
    if (!channel || !device_ || files_) return;
    files_ = new SessionFiles(std::make_shared<CoreFileLink>(std::move(*channel)), *device_, this);
    // The model is a child of this handle and is deleted with it, so the QML engine must not
    // collect it.
    QQmlEngine::setObjectOwnership(files_, QQmlEngine::CppOwnership);
    // An offer needs an answer from the user: the window comes forward.
    files_->setOnOffer([channels = &channels_] { channels->call(kWindowChannel, QStringLiteral("bringToFront")); });
    bar_files_ = new SharingBarFiles(channels_, *files_, this);
    // approve_run() has already made this share the owner, so claim() adds the send-files action
    // and keeps the clipboard toggle.
    bar_files_->claim(this);
    run_detached(files_->follow(), "following the session's files");
  }
  void show_clipboard() {
    channels_.call(
        kWindowChannel, QStringLiteral("sharingBarClipboard"),
        QVariantMap{{QStringLiteral("possible"), clipboardPossible()}, {QStringLiteral("open"), clipboard_open_}});
  }
  void set_clipboard_open(bool open) {
    // The signal stands for a real change; setting the same state again emits nothing.
    if (clipboard_open_ == open) return;
    clipboard_open_ = open;
    emit clipboardOpenChanged();
  }

  static QCoro::Task<QString> request_code(b::ShareHandleImpl core) {
    QCoro::Task<b::Text> asking = core.requestCode();
    const b::Text code = co_await asking;
    co_return from_text(code);
  }
  static QCoro::Task<QString> next_update_order(b::ShareHandleImpl core) {
    QCoro::Task<b::Text> waiting = core.nextUpdateOrder();
    const b::Text version = co_await waiting;
    co_return from_text(version);
  }
  static QCoro::Task<ConnectionPath> approve_run(QPointer<CoreSharing> self, b::ShareHandleImpl core, bool control,
                                                 bool clipboard) {
    QCoro::Task<ConnectionPath> approving = core.approve(control, clipboard);
    const ConnectionPath path = co_await approving;
    // The share may have been deleted during the wait. The caller still gets the path, but no
    // hooks are set for a dead object.
    if (self) {
      // The state is read back from the core, since what was requested need not be what applies.
      self->set_clipboard_open(core.clipboardOpen());
      SharingBarActions& actions = sharing_bar_actions();
      // Actions of another owner are cleared as a whole, so its send-files action cannot remain
      // beside this share's toggle. That clears the owner too, which is why it is set afterwards.
      if (actions.owner != self.data()) actions = {};
      actions.owner = self.data();
      actions.clipboard_toggle = [self] {
        if (!self) return;
        // The toggle asks for the opposite of the state known at the time of the click, not at the
        // time the action was installed.
        QCoro::Task<bool> toggling = self->setClipboard(!self->clipboard_open_);
        run_detached(ignore_result(std::move(toggling)), "switching the shared clipboard");
      };
      self->take_files();
    }
    co_return path;
  }
  static QCoro::Task<void> ignore_result(QCoro::Task<bool> task) { co_await task; }
  static QCoro::Task<bool> set_clipboard_run(QPointer<CoreSharing> self, b::ShareHandleImpl core, bool open) {
    QCoro::Task<bool> setting = core.setClipboard(open);
    const bool now_open = co_await setting;
    if (self) {
      // The core's answer counts, not the requested value. The bar is told even when nothing
      // changed, so that it shows the actual state after a refused switch.
      self->set_clipboard_open(now_open);
      self->show_clipboard();
    }
    co_return now_open;
  }
  // The sharing bar is cleared also when the core's stop fails.
  static QCoro::Task<void> stop_run(b::ShareHandleImpl core, HostChannels& channels) {
    // The failure is held back so that "comeBack" is sent first, and is then thrown on to the
    // caller.
    std::optional<ShareFailure> failure;
    try {
      QCoro::Task<void> stopping = core.stop();
      co_await stopping;
    } catch (ShareFailure f) {
      failure = f;
    }
    channels.call(kWindowChannel, QStringLiteral("comeBack"));
    if (failure) throw *failure;
  }

  b::ShareHandleImpl core_;
  HostChannels& channels_;
  QPointer<NativeDeviceFiles> device_;
  std::optional<QDateTime> expires_at_;
  // The last state the core reported, changed only through set_clipboard_open() so that the signal
  // goes with it.
  bool clipboard_open_ = false;
  bool stop_asked_ = false;
  // Both are children of this handle; the QPointers only watch them and are null until
  // take_files() has created them.
  QPointer<SessionFiles> files_;
  QPointer<SharingBarFiles> bar_files_;
};

// Dropping the last pointer only schedules the deletion. The destructor, and with it
// clear_hooks(), runs once control is back in the event loop.
struct DeleteLater {
  void operator()(SharingHandle* handle) const { handle->deleteLater(); }
};

QCoro::Task<SharingHandlePtr> started_share(QCoro::Task<b::ShareHandleImpl> starting, HostChannels& channels,
                                            QPointer<NativeDeviceFiles> device) {
  // If the start fails, the exception leaves here before a CoreSharing exists, so an earlier share
  // keeps the window channel's handler.
  b::ShareHandleImpl core = co_await starting;
  co_return share_handle(new CoreSharing(std::move(core), channels, std::move(device)));
}

}  // namespace

SharingHandle::~SharingHandle() = default;

SharingBarActions& sharing_bar_actions() {
  static SharingBarActions actions;
  return actions;
}

ChannelHandler sharing_bar_handler(std::function<void()> on_stop) {
  return [on_stop = std::move(on_stop)](const QString& method, const QVariant&, ChannelAnswer answer) {
    // Each call is answered before its action runs, so the executable does not wait for the
    // action. An unknown method gets the same empty answer and is otherwise ignored.
    answer(QVariant());
    if (method == QLatin1String("sharingBarStop")) {
      if (on_stop) on_stop();
    } else if (method == QLatin1String("sharingBarClipboard")) {
      // A copy: the action may replace itself.
      if (std::function<void()> toggle = sharing_bar_actions().clipboard_toggle) toggle();
    } else if (method == QLatin1String("sharingBarSendFiles")) {
      if (std::function<void()> send = sharing_bar_actions().send_files) send();
    }
  };
}

// ---- SharingBarFiles

SharingBarFiles::SharingBarFiles(HostChannels& channels, SessionFiles& files, QObject* parent)
    : QObject(parent), channels_(channels), files_(&files) {
  // Changes before shown() are not sent; shown() reports the current state itself. With `this` as
  // context the connection ends with this object.
  connect(&files, &SessionFiles::changed, this, [this] {
    if (shown_) tell_bar();
  });
}

void SharingBarFiles::shown() {
  shown_ = true;
  // An empty optional equals neither true nor false, so the next tell_bar() is sure to send, even
  // if the state is the same as before.
  told_.reset();
  tell_bar();
}

void SharingBarFiles::tell_bar() {
  const bool open = files_ && files_->isOpen();
  // Repeated change signals are filtered here: after true was sent, another change with the
  // channel still open sends nothing, and closing it sends false once.
  if (told_ == open) return;
  told_ = open;
  channels_.call(kWindowChannel, QStringLiteral("sharingBarFiles"), QVariantMap{{QStringLiteral("possible"), open}});
}

void SharingBarFiles::send() {
  // Before the window went behind the bar, the page has its own button.
  if (!shown_ || !files_) return;
  // The window comes forward first, because the choice of files follows at once.
  channels_.call(kWindowChannel, QStringLiteral("bringToFront"));
  run_detached(send_run(files_), "sending files from the sharing bar");
}

void SharingBarFiles::claim(QObject* owner) {
  SharingBarActions& actions = sharing_bar_actions();
  // With the same owner the clipboard toggle stays in place; only a change of owner clears both
  // actions.
  if (actions.owner != owner) actions = {};
  actions.owner = owner;
  actions.send_files = [self = QPointer<SharingBarFiles>(this)] {
    if (self) self->send();
  };
}

QCoro::Task<void> SharingBarFiles::send_run(QPointer<SessionFiles> files) {
  // QCoro starts a task at once, so the null check in send() still holds for this call. After the
  // wait the model may be gone and is checked again.
  QCoro::Task<std::optional<QString>> sending = files->pickAndSend();
  std::optional<QString> text = co_await sending;
  if (text && files) files->setNotice(std::move(text));
}

// Discarding a QCoro task does not cancel it; the coroutine runs on and frees itself at the end.
// `what` is kept as a bare pointer until then, so pass a string literal.
void run_detached(QCoro::Task<void> task, const char* what) { run_logged(std::move(task), what); }

SharingHandlePtr share_handle(SharingHandle* handle) { return SharingHandlePtr(handle, DeleteLater{}); }

// Stored names are found by these keys; changing one makes the names already saved under it
// unreachable.
QString name_role_key(NameRole role) {
  return role == NameRole::sharing ? QStringLiteral("name.sharing") : QStringLiteral("name.remoting");
}

QString share_failure_name(ShareFailure failure) { return value_name(b::enum_text(failure)); }

QString connection_path_name(ConnectionPath path) { return value_name(b::enum_text(path)); }

QString peer_name(const QString& name) { return ui::clean_name(name); }

// The keys are what QML reads, so renaming one breaks its readers. Only the two names are cleaned
// here; the other texts pass through as received.
QVariantMap peer_map(const PeerInfo& peer) {
  return QVariantMap{
      {QStringLiteral("typedName"), peer_name(from_text(peer.typed_name))},
      {QStringLiteral("deviceKind"), from_text(peer.device_kind)},
      {QStringLiteral("os"), from_text(peer.operating_system)},
      {QStringLiteral("appVersion"), from_text(peer.app_version)},
      {QStringLiteral("deviceName"), peer_name(from_text(peer.device_name))},
      {QStringLiteral("photo"), QByteArray(reinterpret_cast<const char*>(peer.photo.data()), qsizetype(peer.photo.size()))},
      {QStringLiteral("staffBadge"), from_text(peer.staff_badge)},
  };
}

PeerInfo this_device(const QString& typed_name, const QString& app_version, const DeviceDetails& details) {
  PeerInfo info;
  info.typed_name = to_text(peer_name(typed_name));
  info.device_kind = kComputerDeviceKind;
  info.operating_system = kThisOperatingSystem;
  info.app_version = to_text(app_version);
  info.device_name = to_text(peer_name(details.device_name));
  info.photo = to_bytes(details.photo);
  info.staff_badge = to_text(details.staff_badge);
  return info;
}

QString suggested_name(const PreferenceStore& preferences, NameRole role, const QString& host_name) {
  const QVariant stored = preferences.value(name_role_key(role));
  // A stored value wins even when its text is empty. Otherwise "desk-7.lan.example" gives
  // "desk-7", and a host name without a dot is used whole.
  if (stored.isValid() && !stored.isNull()) return stored.toString();
  return host_name.section(QLatin1Char('.'), 0, 0);
}

void remember_name(PreferenceStore& preferences, NameRole role, const QString& name) {
  if (!preferences.set_value(name_role_key(role), name)) qWarning("nivor: the typed name could not be stored");
}

QCoro::Task<ChannelReply> call_channel(HostChannels& channels, QString channel, QString method, QVariant arguments,
                                       std::chrono::milliseconds timeout) {
  // The awaiter lives in this coroutine's frame and so lasts through the wait. It refers to
  // `channels`, which must outlive the call. Errors come back as values in the reply and are not
  // thrown.
  ChannelAnswerAwaiter answer(channels, std::move(channel), std::move(method), std::move(arguments), timeout);
  ChannelReply reply = co_await answer;
  co_return reply;
}

CoreQuickShareApi::CoreQuickShareApi(HostChannels& channels, PreferenceStore& preferences,
                                     std::function<QString()> app_version, std::function<QString()> host_name)
    : channels_(channels),
      preferences_(preferences),
      app_version_(std::move(app_version)),
      host_name_(std::move(host_name)) {
  // Empty functions are replaced here, so the methods below can call both without a check; calling
  // an empty std::function would throw.
  if (!app_version_) app_version_ = [] { return from_text(b::core().appVersion()); };
  if (!host_name_) host_name_ = [] { return QSysInfo::machineHostName(); };
}

QCoro::Task<SharingHandlePtr> CoreQuickShareApi::startShare(PeerInfo me) {
  // The file service is passed as it is at this moment: a share already starting does not notice a
  // later setDeviceFiles().
  return started_share(b::core().startShare(me), channels_, device_files_);
}

QCoro::Task<SharingHandlePtr> CoreQuickShareApi::startShareForAsk(PeerInfo me, QString accessToken, QString askId,
                                                                  QByteArray privateKey, QByteArray askingPublicKey) {
  return started_share(b::core().startShareForAsk(to_text(accessToken), me, to_text(askId), to_bytes(privateKey),
                                                  to_bytes(askingPublicKey)),
                       channels_, device_files_);
}

QCoro::Task<JoiningHandlePtr> CoreQuickShareApi::startJoin(QString target, QString accessToken) {
  return start_join(std::move(target), std::move(accessToken), app_version_());
}

QCoro::Task<JoiningHandlePtr> CoreQuickShareApi::startJoinOwnDevice(QString deviceId, QString accessToken,
                                                                    QByteArray privateKey, QByteArray targetPublicKey) {
  return start_join_own_device(std::move(deviceId), std::move(accessToken), app_version_(), std::move(privateKey),
                               std::move(targetPublicKey));
}

QCoro::Task<OwnDeviceWatchPtr> CoreQuickShareApi::watchOwnDevices(QString accessToken) {
  return watch_own_devices(std::move(accessToken), app_version_());
}

PeerInfo CoreQuickShareApi::thisDevice(const QString& typedName, const DeviceDetails& details) const {
  return this_device(typedName, app_version_(), details);
}

QString CoreQuickShareApi::suggestedName(NameRole role) const {
  return suggested_name(preferences_, role, host_name_());
}

void CoreQuickShareApi::rememberName(NameRole role, const QString& name) { remember_name(preferences_, role, name); }

QCoro::Task<ControlCheck> CoreQuickShareApi::checkControl() {
  QCoro::Task<ChannelReply> asking = call_channel(channels_, kShareChannel, QStringLiteral("controlReady"));
  const ChannelReply reply = co_await asking;
  // An executable without the check cannot be asked: input is taken as is.
  if (std::holds_alternative<NotImplemented>(reply)) co_return ControlCheck::Ready;
  const QVariant* answer = std::get_if<QVariant>(&reply);
  // The type is checked first because toBool() also converts other types: the text "no" or the
  // number 1 would count as true. A time-out or another error leaves `answer` null and gives Off.
  const bool ready = answer != nullptr && answer->metaType().id() == QMetaType::Bool && answer->toBool();
  co_return ready ? ControlCheck::Ready : ControlCheck::Off;
}

namespace {

bool answered_true(const ChannelReply& reply) {
  const QVariant* answer = std::get_if<QVariant>(&reply);
  return answer != nullptr && answer->metaType().id() == QMetaType::Bool && answer->toBool();
}

// A refusal, an error, a time-out and an unimplemented method all give false, so the caller cannot
// tell them apart. checkControl() does not use this, as it treats the unimplemented case as Ready.
QCoro::Task<bool> ask_share_channel(HostChannels& channels, QString method, QVariant arguments = {}) {
  QCoro::Task<ChannelReply> asking = call_channel(channels, kShareChannel, std::move(method), std::move(arguments));
  const ChannelReply reply = co_await asking;
  co_return answered_true(reply);
}

}  // namespace

// The three questions are asked one after the other, each with its own limit of 5000 ms, so an
// executable that stays silent holds the result back for about 15 seconds.
QCoro::Task<MacPermissions> ask_mac_permissions(HostChannels& channels) {
  MacPermissions permissions;
  QCoro::Task<bool> screen = ask_share_channel(channels, QStringLiteral("screenReady"));
  permissions.screen_recording = co_await screen;
  QCoro::Task<bool> control = ask_share_channel(channels, QStringLiteral("controlReady"));
  permissions.control = co_await control;
  // Asked even when both permissions are there, because `settings` comes from this reply as well.
  // Any reply but a map leaves the problem codes empty and `settings` false.
  QCoro::Task<ChannelReply> asking = call_channel(channels, kShareChannel, QStringLiteral("displayReadiness"));
  const ChannelReply reply = co_await asking;
  if (const QVariant* answer = std::get_if<QVariant>(&reply); answer && answer->metaType().id() == QMetaType::QVariantMap) {
    const QVariantMap map = answer->toMap();
    // Codes only: anything longer is not one the screens know.
    const auto code = [&map](const char* key) {
      const QString text = map.value(QString::fromLatin1(key)).toString();
      // A code of 32 characters is kept, one of 33 is replaced by an empty text.
      return text.size() <= 32 ? text : QString();
    };
    // A problem is recorded only for a permission that is missing, so a code sent for a ready one
    // is ignored.
    if (!permissions.screen_recording) permissions.screen_problem = code("screen");
    if (!permissions.control) permissions.control_problem = code("control");
    permissions.settings = map.value(QStringLiteral("settings")).toBool();
  }
  co_return permissions;
}

QString display_problem_text(const QString& code) {
  // QT_TRANSLATE_NOOP only marks the texts for extraction; the lookup happens here on each call,
  // in the language then installed. The context must be the same in both places, or the
  // translation is not found.
  const auto tr = [](const char* text) { return QCoreApplication::translate("DisplayReadiness", text); };
  if (code == QLatin1String("wayland"))
    return tr(QT_TRANSLATE_NOOP("DisplayReadiness", "This is a Wayland session: Nivor can see and control the screen only in an X11 session."));
  if (code == QLatin1String("noDisplay"))
    return tr(QT_TRANSLATE_NOOP("DisplayReadiness", "Nivor cannot reach the X display of this session."));
  if (code == QLatin1String("noMitShm"))
    return tr(QT_TRANSLATE_NOOP("DisplayReadiness", "The X display has no MIT-SHM, which Nivor needs to see the screen."));
  if (code == QLatin1String("noXtest"))
    return tr(QT_TRANSLATE_NOOP("DisplayReadiness", "The X display has no XTEST, which Nivor needs to use the mouse and keyboard."));
  // An unknown code gives an empty text, just as an empty one does; a new code of the executable
  // needs a branch above to be shown.
  return {};
}

QString display_fix_text() {
  return QCoreApplication::translate(
      "DisplayReadiness",
      "Log out, choose an X11 session on the login screen (such as \"GNOME on Xorg\"), log in and open Nivor again.");
}

QCoro::Task<MacPermissions> CoreQuickShareApi::macPermissions() { return ask_mac_permissions(channels_); }

QCoro::Task<bool> CoreQuickShareApi::resetMacPermission(MacPermission permission) {
  // Two texts are possible as argument: "ScreenCapture" for screen recording and "Accessibility"
  // for the other value. The result is true only if the executable answers with a bool that is
  // true.
  return ask_share_channel(
      channels_, QStringLiteral("resetPermission"),
      permission == MacPermission::screenRecording ? QStringLiteral("ScreenCapture") : QStringLiteral("Accessibility"));
}

void CoreQuickShareApi::openMacSettings(MacPermission permission) {
  // Both ways to the control settings end in the same channel call, so a change to
  // openControlSettings() applies here too.
  if (permission == MacPermission::accessibility) {
    openControlSettings();
    return;
  }
  channels_.call(kShareChannel, QStringLiteral("openScreenSettings"));
}

// Sent without a callback, like the calls that open the settings: neither an answer nor a failure
// is seen here.
void CoreQuickShareApi::relaunch() { channels_.call(kShareChannel, QStringLiteral("relaunch")); }

void CoreQuickShareApi::openControlSettings() { channels_.call(kShareChannel, QStringLiteral("openControlSettings")); }

}  // namespace nivor::ui
