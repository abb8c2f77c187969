#pragma once

// The viewing side of the facade: one joined session, the watch of the
// account's own devices and its events, and the viewer's window requests.
// GUI thread only; operations that fail throw the ShareFailure value.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

#include "bindings/handles.h"
#include "nivor/bridge/entry/values.h"
#include "nivor/ui/host.h"
#include "quick_share_api.h"

namespace nivor::ui {

using nivor::bridge::OwnEvent;
using nivor::bridge::PictureCopy;
using nivor::bridge::PointerButton;
using nivor::bridge::RemoteDisplays;
using nivor::bridge::SystemKey;
using nivor::bridge::TouchKind;
using nivor::bridge::VideoStats;

// The core hears of the viewer's activity at most this often.
inline constexpr std::chrono::microseconds kActivityNoteInterval{5'000'000};

// Whether activity noted now goes to the core: the first time, and then
// once kActivityNoteInterval has passed since the last time that went.
class ActivityGate {
 public:
  bool note(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < kActivityNoteInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

class JoiningHandle {
 public:
  virtual ~JoiningHandle() = default;

  virtual QString joinId() const = 0;
  virtual PeerInfo sharer() const = 0;
  virtual std::uint32_t lockedSeconds() const = 0;
  virtual VideoStats videoStats() const = 0;
  virtual RemoteDisplays displays() const = 0;
  virtual bool clipboardOpen() const = 0;
  virtual QString updateOffered() const = 0;
  // The session's file channel once access was granted; none without one.
  virtual std::optional<bindings::FileHandleImpl> fileChannel() const = 0;

  // True when the sharer granted control, false for view only.
  virtual QCoro::Task<bool> requestAccess(PeerInfo me) = 0;
  virtual QCoro::Task<bool> requestUnattended(PeerInfo me, UnlockSecret secret) = 0;
  virtual QCoro::Task<void> waitUntilEnded() = 0;
  virtual QCoro::Task<void> askForUpdate() = 0;
  virtual QCoro::Task<void> showDisplay(std::uint32_t display) = 0;
  virtual QCoro::Task<void> setOnScreen(bool onScreen) = 0;
  virtual QCoro::Task<void> stop() = 0;

  virtual void setPictureSizeOnScreen(std::uint32_t width, std::uint32_t height) = 0;
  virtual std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) = 0;
  virtual void setKeyboardActive(bool active) = 0;
  virtual void sendWheel(std::int32_t horizontal, std::int32_t vertical) = 0;
  virtual void sendTouch(TouchKind kind, float x, float y) = 0;
  virtual void sendMouseMove(float x, float y) = 0;
  virtual void sendMouseButton(PointerButton button, bool down, float x, float y) = 0;
  // These three note activity first.
  virtual void sendKey(SystemKey key) = 0;
  virtual void sendText(const QString& text) = 0;
  virtual void sendKeyboard(std::uint32_t usage, bool down) = 0;
  virtual void noteActivity() = 0;
};

// Events of the own-devices watch.
enum class OwnNotice { entered, locked, totpLocked, notMe };
struct OwnDevicesOnline {
  QSet<QString> devices;
};
struct OwnDeviceNoticed {
  QString entry_id;
  OwnNotice notice;
  QString from_device_id;
  QString to_device_id;
};
struct OwnDeviceAsked {
  QString ask_id;
  QString from_device_id;
};
using OwnDeviceEvent = std::variant<OwnDevicesOnline, OwnDeviceNoticed, OwnDeviceAsked>;

// The event a core record tells; none for a notice of another kind, or an
// ask without its asking device.
std::optional<OwnDeviceEvent> own_device_event(const OwnEvent& record);

class OwnDeviceWatch {
 public:
  virtual ~OwnDeviceWatch() = default;
  // The next event the UI program knows; records of other kinds are skipped.
  virtual QCoro::Task<OwnDeviceEvent> next() = 0;
  virtual QCoro::Task<void> decline(QString askId) = 0;
  // Ends the watch and lets the core's object go.
  virtual QCoro::Task<void> close() = 0;
};

// The viewer's window: full screen, its size, and two viewer preferences.
class ViewerDisplay {
 public:
  virtual ~ViewerDisplay() = default;
  virtual void setFullScreen(bool on) = 0;
  // Physical pixels; the window keeps its top-left corner.
  virtual void setClientSize(int width, int height) = 0;
  virtual bool loadTouchpadMode() const = 0;
  virtual void saveTouchpadMode(bool on) = 0;
  virtual bool loadOriginalSize() const = 0;
  virtual void saveOriginalSize(bool on) = 0;
};

class NativeViewerDisplay : public ViewerDisplay {
 public:
  NativeViewerDisplay(HostChannels& channels, PreferenceStore& preferences)
      : channels_(channels), preferences_(preferences) {}

  void setFullScreen(bool on) override;
  void setClientSize(int width, int height) override;
  bool loadTouchpadMode() const override;
  void saveTouchpadMode(bool on) override;
  bool loadOriginalSize() const override;
  void saveOriginalSize(bool on) override;

 private:
  HostChannels& channels_;
  PreferenceStore& preferences_;
};

// The facade's starts of the viewing side, over the bindings: each sends
// the endpoint, the access token, the platform word and the app version.
QCoro::Task<JoiningHandlePtr> start_join(QString target, QString accessToken, QString appVersion);
QCoro::Task<JoiningHandlePtr> start_join_own_device(QString deviceId, QString accessToken, QString appVersion,
                                                    QByteArray privateKey, QByteArray targetPublicKey);
QCoro::Task<OwnDeviceWatchPtr> watch_own_devices(QString accessToken, QString appVersion);

}  // namespace nivor::ui
