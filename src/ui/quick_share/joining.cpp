/*
 * Carries the viewer's calls to the core bindings and turns text, key bytes and event records from
 * one side's types into the other's. The three start functions at the end await the core and wrap
 * its handle in CoreJoining or CoreOwnWatch. A joined session mostly forwards calls unchanged, but
 * keyboard and text input passes an activity gate first. The watch keeps asking the core for
 * records until own_device_event can turn one into an event. The viewer's window requests go out
 * over the host channels, and its two preferences go to the preference store.
 */
#include "joining.h"

#include <QVariantList>

#include "bindings/core_lib.h"

namespace nivor::ui {

namespace {

namespace b = bindings;

const QString kViewerWindowChannel = QStringLiteral("nivor/window");
// Stored values are found by this exact text, so changing it would leave a mode saved earlier
// unread. The same holds for the key below.
const QString kTouchpadModeKey = QStringLiteral("viewer.touchpadMode");
const QString kOriginalSizeKey = QStringLiteral("viewer.originalSize");

// Both directions go through UTF-8, which QString's std::string conversions use, so text outside
// ASCII survives the round trip.
QString qt_text(const b::Text& text) { return QString::fromStdString(text); }
b::Text core_text(const QString& text) { return text.toStdString(); }
// The range is bounded by size(), so a zero byte inside a key does not cut it short.
b::Bytes core_bytes(const QByteArray& bytes) {
  return b::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                  reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
}

// A kind not listed here gives none, and own_device_event then drops the whole record. A new kind
// therefore needs an entry here as well as in OwnNotice.
std::optional<OwnNotice> own_notice(const std::string& kind) {
  if (kind == "entered") return OwnNotice::entered;
  if (kind == "locked") return OwnNotice::locked;
  if (kind == "totp_locked") return OwnNotice::totpLocked;
  if (kind == "not_me") return OwnNotice::notMe;
  return std::nullopt;
}

class CoreJoining : public JoiningHandle {
 public:
  explicit CoreJoining(b::JoinHandleImpl core) : core_(std::move(core)) {}

  QString joinId() const override { return qt_text(core_.joinId()); }
  PeerInfo sharer() const override { return core_.sharer(); }
  std::uint32_t lockedSeconds() const override { return core_.lockedSeconds(); }
  VideoStats videoStats() const override { return core_.videoStats(); }
  RemoteDisplays displays() const override { return core_.displays(); }
  bool clipboardOpen() const override { return core_.clipboardOpen(); }
  QString updateOffered() const override { return qt_text(core_.updateOffered()); }
  std::optional<b::FileHandleImpl> fileChannel() const override { return core_.files(); }

  QCoro::Task<bool> requestAccess(PeerInfo me) override { return core_.requestAccess(me); }
  QCoro::Task<bool> requestUnattended(PeerInfo me, UnlockSecret secret) override {
    return core_.requestUnattended(me, core_text(secret.ticket), core_text(secret.password));
  }
  QCoro::Task<void> waitUntilEnded() override { return core_.waitUntilEnded(); }
  QCoro::Task<void> askForUpdate() override { return core_.askForUpdate(); }
  QCoro::Task<void> showDisplay(std::uint32_t display) override { return core_.showDisplay(display); }
  QCoro::Task<void> setOnScreen(bool onScreen) override { return core_.setOnScreen(onScreen); }
  QCoro::Task<void> stop() override { return core_.stop(); }

  void setPictureSizeOnScreen(std::uint32_t width, std::uint32_t height) override {
    core_.setPictureSizeOnScreen(width, height);
  }
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) override {
    return core_.pictureCopy(largestWidth);
  }
  void setKeyboardActive(bool active) override { core_.setKeyboardActive(active); }
  // Wheel, touch and mouse input goes straight to the core without noting activity; it counts as
  // activity only if noteActivity is called separately.
  void sendWheel(std::int32_t horizontal, std::int32_t vertical) override { core_.sendWheel(horizontal, vertical); }
  void sendTouch(TouchKind kind, float x, float y) override { core_.sendTouch(kind, x, y); }
  void sendMouseMove(float x, float y) override { core_.sendMouseMove(x, y); }
  void sendMouseButton(PointerButton button, bool down, float x, float y) override {
    core_.sendMouseButton(button, down, x, y);
  }
  // The key itself is sent every time; the gate only thins out the activity note that precedes it.
  void sendKey(SystemKey key) override {
    noteActivity();
    core_.sendKey(key);
  }
  void sendText(const QString& text) override {
    noteActivity();
    core_.sendText(core_text(text));
  }
  void sendKeyboard(std::uint32_t usage, bool down) override {
    noteActivity();
    core_.sendKeyboard(usage, down);
  }
  void noteActivity() override {
    // The gate moves its time stamp only when it lets a note through. Of notes at 0, 3, 5 and 9
    // seconds, those at 0 and 5 reach the core: 3 is too soon, 5 is exactly the interval, and 9 is
    // only 4 seconds after the last one sent.
    if (gate_.note(std::chrono::steady_clock::now())) core_.noteActivity();
  }

 private:
  b::JoinHandleImpl core_;
  ActivityGate gate_;
};

class CoreOwnWatch : public OwnDeviceWatch {
 public:
  explicit CoreOwnWatch(b::OwnWatchImpl core) : core_(std::move(core)) {}

  // Hands core_ by value to a static coroutine, whose frame then holds its own copy. A coroutine
  // member would keep only the this pointer, and a pending wait would then depend on this object
  // staying alive.
  QCoro::Task<OwnDeviceEvent> next() override { return next_run(core_); }
  QCoro::Task<void> decline(QString askId) override { return core_.decline(core_text(askId)); }
  QCoro::Task<void> close() override { return close_run(core_); }

 private:
  static QCoro::Task<OwnDeviceEvent> next_run(b::OwnWatchImpl core) {
    for (;;) {
      QCoro::Task<OwnEvent> waiting = core.nextEvent();
      const OwnEvent record = co_await waiting;
      // A record that maps to no event is dropped and the loop waits for the next. A failure of
      // the core leaves the loop and reaches the caller through the task.
      if (std::optional<OwnDeviceEvent> event = own_device_event(record)) co_return *event;
    }
  }
  static QCoro::Task<void> close_run(b::OwnWatchImpl core) {
    QCoro::Task<void> closing = core.close();
    co_await closing;
    // Disposal comes last, since the close works on this object until its await returns.
    core.dispose();
  }

  b::OwnWatchImpl core_;
};

}  // namespace

std::optional<OwnDeviceEvent> own_device_event(const OwnEvent& record) {
  // The order of the tests decides the kind: an ask id wins over an entry id, and a record with
  // neither is taken as an online list.
  if (record.ask_id) {
    if (!record.from_device_id) return std::nullopt;
    return OwnDeviceAsked{qt_text(*record.ask_id), qt_text(*record.from_device_id)};
  }
  if (record.entry_id) {
    const std::optional<OwnNotice> notice = own_notice(record.notice.value_or(std::string()));
    if (!notice) return std::nullopt;
    // Unlike an ask, a notice may lack its device ids; they become empty strings.
    return OwnDeviceNoticed{qt_text(*record.entry_id), *notice, qt_text(record.from_device_id.value_or(std::string())),
                            qt_text(record.to_device_id.value_or(std::string()))};
  }
  OwnDevicesOnline online;
  // The set merges repeated ids, and a record without a list gives an event with no devices.
  for (const b::Text& id : record.online.value_or(b::List<b::Text>())) online.devices.insert(qt_text(id));
  return online;
}

void NativeViewerDisplay::setFullScreen(bool on) {
  channels_.call(kViewerWindowChannel, QStringLiteral("setFullScreen"), on);
}

void NativeViewerDisplay::setClientSize(int width, int height) {
  channels_.call(kViewerWindowChannel, QStringLiteral("setClientSize"),
                 QVariantList{static_cast<qint64>(width), static_cast<qint64>(height), false});
}

bool NativeViewerDisplay::loadTouchpadMode() const { return preferences_.value(kTouchpadModeKey).toBool(); }
void NativeViewerDisplay::saveTouchpadMode(bool on) { preferences_.set_value(kTouchpadModeKey, on); }
bool NativeViewerDisplay::loadOriginalSize() const { return preferences_.value(kOriginalSizeKey).toBool(); }
void NativeViewerDisplay::saveOriginalSize(bool on) { preferences_.set_value(kOriginalSizeKey, on); }

QCoro::Task<JoiningHandlePtr> start_join(QString target, QString accessToken, QString appVersion) {
  // The core takes token, version and target, an order unlike this function's own. All three are
  // plain text, so a swap would still compile.
  QCoro::Task<b::JoinHandleImpl> joining =
      b::core().startJoin(core_text(accessToken), core_text(appVersion), core_text(target));
  // A failed start throws out of this await, so no wrapper is ever made around a missing session.
  b::JoinHandleImpl core = co_await joining;
  co_return std::make_shared<CoreJoining>(std::move(core));
}

QCoro::Task<JoiningHandlePtr> start_join_own_device(QString deviceId, QString accessToken, QString appVersion,
                                                    QByteArray privateKey, QByteArray targetPublicKey) {
  // This device's private key goes before the target's public key; both are plain bytes, so the
  // compiler would not notice an exchange.
  QCoro::Task<b::JoinHandleImpl> joining =
      b::core().startJoinOwnDevice(core_text(accessToken), core_text(appVersion), core_text(deviceId),
                                   core_bytes(privateKey), core_bytes(targetPublicKey));
  b::JoinHandleImpl core = co_await joining;
  co_return std::make_shared<CoreJoining>(std::move(core));
}

QCoro::Task<OwnDeviceWatchPtr> watch_own_devices(QString accessToken, QString appVersion) {
  QCoro::Task<b::OwnWatchImpl> starting = b::core().startOwnWatch(core_text(accessToken), core_text(appVersion));
  b::OwnWatchImpl core = co_await starting;
  co_return std::make_shared<CoreOwnWatch>(std::move(core));
}

}  // namespace nivor::ui
