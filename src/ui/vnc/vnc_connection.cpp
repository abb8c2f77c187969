/*
 * Runs VNC sessions for the UI on top of the core's coroutines. CoreVncApi checks a device, starts
 * a session through VncCore and hands it out wrapped in a CoreVncConnection, which forwards input
 * and picture queries to it. BindingsVncCore and BoundVncSession are the adapters to the bindings,
 * where Qt strings become UTF-8 and back. Connecting and the key store calls go through
 * vnc_bounded, which races the core's task against a timer and throws VncTimeout when the timer
 * wins. The core's task is not cancelled then, so whatever it yields afterwards must be dealt with
 * separately.
 */
#include "vnc_connection.h"

#include <QTimer>
#include <QtDebug>

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

#include "bindings/core_lib.h"
#include "bindings/handles.h"
#include "quick_share_api.h"

namespace nivor::ui {
namespace {

namespace b = bindings;
// The value of a finished wait that has none (QCoro's own tasks use monostate).
struct NoValue {};

// ---- A wait for the core with a bound: the task runs on; a result that
// comes after the bound goes to `late` (so a late session can be stopped).

struct VncTimerDeleter {
  // Deletion waits for the event loop, so a race released while its timer's timeout is still being
  // delivered does not destroy the sender under the signal.
  void operator()(QTimer* timer) const { timer->deleteLater(); }
};

// Shared by the runner, the awaiter and, weakly, the timer's handler. At most one of settled and
// timed_out becomes true, and whichever side sets its flag first decides the outcome. `waiting` is
// emptied before it is resumed, so the waiting coroutine cannot be resumed twice.
template <class T>
struct Race {
  std::optional<T> value;
  std::exception_ptr error;
  bool settled = false;
  bool timed_out = false;
  std::coroutine_handle<> waiting;
  std::unique_ptr<QTimer, VncTimerDeleter> timer;
  std::function<void(T)> late;
};

// Runs the task to its end whether or not anyone still waits. Exceptions are caught here because
// nobody awaits this coroutine; they reach the caller through race->error.
template <class T>
QCoro::Task<void> run_vnc_race(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  std::optional<T> value;
  std::exception_ptr error;
  try {
    auto& running = task;
    value.emplace(co_await running);
  } catch (...) {
    error = std::current_exception();
  }
  // The caller has already been given a VncTimeout. A late value goes to `late` if there is one; a
  // late error is dropped.
  if (race->timed_out) {
    if (value && race->late) race->late(std::move(*value));
    co_return;
  }
  // The result must be in place before the resume at the end, since that runs the waiting
  // coroutine at once and it reads these fields in await_resume.
  race->value = std::move(value);
  race->error = error;
  race->settled = true;
  if (race->timer) race->timer->stop();
  if (auto waiting = std::exchange(race->waiting, {})) waiting.resume();
}

// The waiting side of a race. It starts the timer on suspending, so the thread needs a running Qt
// event loop for the limit to take effect. `what` is kept as a bare pointer and has to outlive the
// wait; the callers pass literals.
template <class T>
class RaceAwaiter {
 public:
  RaceAwaiter(std::shared_ptr<Race<T>> race, std::chrono::milliseconds limit, const char* what)
      : race_(std::move(race)), limit_(limit), what_(what) {}
  // The task may have finished while it was being started; then there is no suspension and no
  // timer is made.
  bool await_ready() const noexcept { return race_->settled; }
  void await_suspend(std::coroutine_handle<> waiting) {
    race_->waiting = waiting;
    race_->timer = std::unique_ptr<QTimer, VncTimerDeleter>(new QTimer);
    race_->timer->setSingleShot(true);
    // The race owns the timer and the timer owns this handler, so a strong pointer here would form
    // a cycle and keep both alive.
    QObject::connect(race_->timer.get(), &QTimer::timeout, [weak = std::weak_ptr<Race<T>>(race_)] {
      const auto race = weak.lock();
      if (!race || race->settled) return;
      race->timed_out = true;
      if (auto resumed = std::exchange(race->waiting, {})) resumed.resume();
    });
    race_->timer->start(limit_);
  }
  // Moves the value out, so a race can be read once. An error of the task is rethrown unchanged,
  // which lets callers tell it from a VncTimeout.
  T await_resume() {
    if (race_->timed_out) throw VncTimeout(std::string(what_) + " took too long");
    if (race_->error) std::rethrow_exception(race_->error);
    return std::move(*race_->value);
  }

 private:
  std::shared_ptr<Race<T>> race_;
  std::chrono::milliseconds limit_;
  const char* what_;
};

// Awaits `task` for at most `limit`. T must not be void, because the race stores an optional<T>;
// void tasks go through vnc_as_value first.
template <class T>
QCoro::Task<T> vnc_bounded(QCoro::Task<T> task, std::chrono::milliseconds limit, const char* what,
                       std::function<void(T)> late = {}) {
  auto race = std::make_shared<Race<T>>();
  race->late = std::move(late);
  // The returned task is dropped on purpose: the coroutine starts at once and goes on by itself,
  // holding its own reference to the race.
  run_vnc_race(std::move(task), race);
  RaceAwaiter<T> answer(race, limit, what);
  T value = co_await answer;
  co_return value;
}

QCoro::Task<NoValue> vnc_as_value(QCoro::Task<void> task) {
  auto& running = task;
  co_await running;
  co_return NoValue{};
}

// Takes the pointer by value so that the session stays alive in this coroutine's frame until the
// stop is through, even if the connection that held it is gone.
QCoro::Task<void> stop_vnc_session(std::shared_ptr<VncSession> session) {
  QCoro::Task<void> stopping = session->stop();
  co_await stopping;
}

// ---- The bindings

class BoundVncSession : public VncSession {
 public:
  explicit BoundVncSession(b::VncHandleImpl handle) : handle_(std::move(handle)) {}

  std::uint32_t screenWidth() const override { return handle_.screenWidth(); }
  std::uint32_t screenHeight() const override { return handle_.screenHeight(); }
  bool waitingForPicture() const override { return handle_.waitingForPicture(); }
  std::uint32_t updatesShown() const override { return handle_.updatesShown(); }
  std::uint32_t cursorSerial() const override { return handle_.cursorSerial(); }
  std::optional<VncCursor> cursor() const override { return handle_.cursor(); }
  QString remoteName() const override { return QString::fromStdString(handle_.remoteName()); }
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const override {
    return handle_.pictureCopy(largestWidth);
  }
  void setOnScreen(bool onScreen) override { handle_.setOnScreen(onScreen); }
  // The handle takes the buttons last, unlike this interface.
  void sendPointer(std::uint8_t buttons, float x, float y) override { handle_.sendPointer(x, y, buttons); }
  void sendWheel(std::int32_t steps) override { handle_.sendWheel(steps); }
  void sendKeyboard(std::uint32_t usage, bool down) override { handle_.sendKeyboard(usage, down); }
  // No typed text is passed on as nullopt, distinct from an empty text.
  void sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& typed) override {
    handle_.sendKeyboardTyped(usage, down, typed ? std::optional(typed->toStdString()) : std::nullopt);
  }
  void setKeyboardActive(bool active) override { handle_.setKeyboardActive(active); }
  void releaseKeys() override { handle_.releaseKeys(); }
  void sendText(const QString& text) override { handle_.sendText(text.toStdString()); }
  void nextLanguage() override { handle_.nextLanguage(); }
  QCoro::Task<void> stop() override { return handle_.stop(); }
  QCoro::Task<void> waitUntilEnded() override { return handle_.waitUntilEnded(); }

 private:
  b::VncHandleImpl handle_;
};

// Keeps a missing user name or password apart from an empty one.
std::optional<std::string> vnc_text_of(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

class BindingsVncCore : public VncCore {
 public:
  QCoro::Task<std::shared_ptr<VncSession>> startVnc(QString address, std::uint16_t port,
                                                    std::optional<QString> userName, std::optional<QString> password,
                                                    bool screenSharing) override {
    // These copies live in the coroutine's frame and so last across the co_await below.
    const std::string address_text = address.toStdString();
    const std::optional<std::string> user_text = vnc_text_of(userName);
    const std::optional<std::string> password_text = vnc_text_of(password);
    QCoro::Task<b::VncHandleImpl> starting =
        b::core().startVnc(address_text, port, user_text, password_text, screenSharing);
    b::VncHandleImpl handle = co_await starting;
    co_return std::make_shared<BoundVncSession>(std::move(handle));
  }
  VncAddressCheck checkVncAddress(const QString& address) override {
    return b::core().checkVncAddress(address.toStdString());
  }
  bool canRememberVncPassword() override { return b::core().canRememberVncPassword(); }
  QCoro::Task<bool> rememberVncPassword(QString key, QString password) override {
    return b::core().rememberVncPassword(key.toStdString(), password.toStdString());
  }
  QCoro::Task<void> forgetVncPassword(QString key) override { return b::core().forgetVncPassword(key.toStdString()); }
  QCoro::Task<std::optional<QString>> savedVncPassword(QString key) override {
    QCoro::Task<std::optional<std::string>> reading = b::core().savedVncPassword(key.toStdString());
    const std::optional<std::string> saved = co_await reading;
    if (!saved) co_return std::nullopt;
    co_return QString::fromStdString(*saved);
  }
};

// For objects that may be released from within one of their own signals, where a direct delete
// would pull the object away under its caller.
struct VncDeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// Drops the yes or no of the answer but lets exceptions through. It also gives remembering the
// same Task<void> type as forgetting, which keepPassword needs to choose between them in one
// expression.
QCoro::Task<void> vnc_ignore_answer(QCoro::Task<bool> task) {
  auto& running = task;
  co_await running;
}

}  // namespace

std::unique_ptr<VncCore> bindings_vnc_core() { return std::make_unique<BindingsVncCore>(); }

// ---- The connection

CoreVncConnection::CoreVncConnection(std::shared_ptr<VncSession> session, QObject* parent)
    : VncConnection(parent), session_(std::move(session)) {}

// The cut is one million, well inside int: 1'000'000 is kept, 1'000'001 gives 0. Each side is
// judged alone, so one can be 0 while the other is not.
QSize CoreVncConnection::screenSize() const {
  // Sides beyond int are not a screen: they read as 0.
  const auto side = [](std::uint32_t value) { return value > 1'000'000 ? 0 : static_cast<int>(value); };
  return {side(session_->screenWidth()), side(session_->screenHeight())};
}
bool CoreVncConnection::waitingForPicture() const { return session_->waitingForPicture(); }
std::uint32_t CoreVncConnection::updatesShown() const { return session_->updatesShown(); }
std::uint32_t CoreVncConnection::cursorSerial() const { return session_->cursorSerial(); }
std::optional<VncCursor> CoreVncConnection::cursor() const { return session_->cursor(); }
QString CoreVncConnection::remoteName() const { return session_->remoteName(); }
std::optional<PictureCopy> CoreVncConnection::pictureCopy(std::uint32_t largestWidth) const {
  return session_->pictureCopy(largestWidth);
}
void CoreVncConnection::setOnScreen(bool onScreen) { session_->setOnScreen(onScreen); }
void CoreVncConnection::sendPointer(std::uint8_t buttons, double x, double y) {
  // The position is recorded in full precision before it is narrowed to float for the session.
  setPointer(QPointF(x, y));
  session_->sendPointer(buttons, static_cast<float>(x), static_cast<float>(y));
}
void CoreVncConnection::sendWheel(int steps) { session_->sendWheel(steps); }
void CoreVncConnection::sendKeyboard(std::uint32_t usage, bool down) { session_->sendKeyboard(usage, down); }
void CoreVncConnection::sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& character) {
  session_->sendKeyboardTyped(usage, down, character);
}
void CoreVncConnection::setKeyboardActive(bool on) { session_->setKeyboardActive(on); }
void CoreVncConnection::releaseKeys() { session_->releaseKeys(); }
void CoreVncConnection::sendText(const QString& text) { session_->sendText(text); }
void CoreVncConnection::nextLanguage() { session_->nextLanguage(); }
QCoro::Task<void> CoreVncConnection::stop() { return stop_vnc_session(session_); }
QCoro::Task<std::optional<VncFailure>> CoreVncConnection::waitUntilEnded() {
  // An own reference, because the connection may be deleted while this wait is still suspended;
  // session_ must not be touched after the co_await.
  std::shared_ptr<VncSession> session = session_;
  try {
    QCoro::Task<void> ending = session->waitUntilEnded();
    co_await ending;
  } catch (VncFailure failure) {
    // Only a VncFailure becomes an answer; any other exception goes on to the caller. An end
    // without an exception gives nullopt.
    co_return failure;
  }
  co_return std::nullopt;
}

// ---- The service

CoreVncApi::CoreVncApi(PreferenceStore& preferences, HostChannels& channels, VncCore& core, VncLimits limits)
    : store_(preferences), channels_(channels), core_(core), limits_(limits) {}

QCoro::Task<QList<VncDevice>> CoreVncApi::devices() { co_return store_.devices(); }

QCoro::Task<void> CoreVncApi::saveDevice(VncDevice device) {
  store_.saveDevice(device);
  co_return;
}

// The password goes first: if forgetting it fails or takes too long, the co_await throws and the
// device stays in the list, so deleting can be tried again. The other order could leave a stored
// password without its device.
QCoro::Task<void> CoreVncApi::deleteDevice(QString id) {
  QCoro::Task<NoValue> forgetting =
      vnc_bounded(vnc_as_value(core_.forgetVncPassword(id)), limits_.key_store, "forgetting a VNC password");
  co_await forgetting;
  store_.deleteDevice(id);
}

// Refusals are thrown as VncFailure values before the core is asked to start anything. A
// connection that takes too long is reported as could_not_connect; other errors from the core pass
// through unchanged.
QCoro::Task<VncConnectionPtr> CoreVncApi::connect(VncDevice device, QString password,
                                                  std::optional<QString> userName) {
  // The core checks the address again when it connects; refusing here
  // keeps a public address from ever being resolved or dialled.
  switch (core_.checkVncAddress(device.address)) {
    case VncAddressCheck::blocked_public:
      throw VncFailure::blocked_public;
    case VncAddressCheck::empty:
    case VncAddressCheck::blocked_not_a_host:
      throw VncFailure::blocked_not_a_host;
    case VncAddressCheck::allowed:
    case VncAddressCheck::allowed_vpn:
    case VncAddressCheck::name_to_resolve:
      break;
  }
  // Has to come before the cast to 16 bits below, which would wrap: 70000 would turn into port
  // 4464.
  if (device.port < 1 || device.port > 65535) throw VncFailure::could_not_connect;
  // A session that opens after the limit has no connection to own it, so it is stopped here in a
  // detached task; otherwise nothing would ask it to stop.
  std::function<void(std::shared_ptr<VncSession>)> late = [](std::shared_ptr<VncSession> session) {
    run_detached(stop_vnc_session(std::move(session)), "stopping a VNC session that opened too late");
  };
  QCoro::Task<std::shared_ptr<VncSession>> starting =
      vnc_bounded(core_.startVnc(device.address, static_cast<std::uint16_t>(device.port), std::move(userName),
                             std::move(password), device.isMac),
              limits_.connect, "connecting to a VNC server", std::move(late));
  std::shared_ptr<VncSession> session;
  try {
    session = co_await starting;
  } catch (const VncTimeout&) {
    qWarning("nivor: a VNC connection did not open in time");
    throw VncFailure::could_not_connect;
  }
  // The connection has no QObject parent, so the returned pointer is its owner.
  co_return VncConnectionPtr(new CoreVncConnection(std::move(session)), VncDeleteLater{});
}

QCoro::Task<void> CoreVncApi::keepAwake(bool on) {
  QCoro::Task<ChannelReply> calling =
      call_channel(channels_, QStringLiteral("nivor/screen"), QStringLiteral("keepAwake"), on, limits_.channel_answer);
  const ChannelReply reply = co_await calling;
  // Only a ChannelError counts as failure; any other reply is taken as success and its content is
  // ignored.
  if (const auto* error = std::get_if<ChannelError>(&reply)) {
    throw VncChannelError(error->code, "keepAwake failed: " + error->message.toStdString());
  }
}

VncAddressCheck CoreVncApi::checkAddress(const QString& address) { return core_.checkVncAddress(address); }

bool CoreVncApi::canRememberPassword() { return core_.canRememberVncPassword(); }

// nullopt stands for three cases: passwords cannot be remembered here, none is saved, or the key
// store was too slow. Errors other than the timeout still reach the caller.
QCoro::Task<std::optional<QString>> CoreVncApi::savedPassword(QString id) {
  if (!core_.canRememberVncPassword()) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> reading =
      vnc_bounded(core_.savedVncPassword(std::move(id)), limits_.key_store, "reading a VNC password");
  try {
    std::optional<QString> saved = co_await reading;
    co_return saved;
  } catch (const VncTimeout& timeout) {
    qWarning("nivor: %s", timeout.what());
  }
  co_return std::nullopt;
}

QCoro::Task<void> CoreVncApi::keepPassword(QString id, QString password, bool remember) {
  if (!core_.canRememberVncPassword()) co_return;
  // Unticking `remember` or giving an empty password removes what was stored under this id, so an
  // old password does not linger. Both branches end as Task<NoValue> and share the handling of a
  // timeout below.
  QCoro::Task<NoValue> keeping =
      remember && !password.isEmpty()
          ? vnc_bounded(vnc_as_value(vnc_ignore_answer(core_.rememberVncPassword(id, password))), limits_.key_store,
                    "remembering a VNC password")
          : vnc_bounded(vnc_as_value(core_.forgetVncPassword(id)), limits_.key_store, "forgetting a VNC password");
  try {
    co_await keeping;
  } catch (const VncTimeout& timeout) {
    // The session is open already; a slow key store does not undo it.
    qWarning("nivor: %s", timeout.what());
  }
}

}  // namespace nivor::ui
