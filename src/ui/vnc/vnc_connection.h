#pragma once

// The UI program's VNC service: the saved devices, opening a connection
// through the core's VNC client, the remembered passwords and keeping the
// display awake. The core's VNC calls sit behind VncCore so that tests can
// answer them. GUI thread only.

#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "nivor/bridge/entry/values.h"
#include "nivor/ui/host.h"
#include "remote_keyboard.h"
#include "vnc_store.h"

namespace nivor::ui {

using nivor::bridge::PictureCopy;
using nivor::bridge::VncAddressCheck;
using nivor::bridge::VncCursor;
using nivor::bridge::VncFailure;

// The core bounds its own handshake; these are the UI's backstops.
inline constexpr std::chrono::milliseconds kVncConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kVncKeyStoreTimeout{10'000};

// A wait for the core that did not end within its bound.
class VncTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A channel error of the executable other than a missing handler.
class VncChannelError : public std::runtime_error {
 public:
  VncChannelError(QString code, const std::string& what) : std::runtime_error(what), code_(std::move(code)) {}
  const QString& code() const { return code_; }

 private:
  QString code_;
};

// One open session of the core's VNC client.
class VncSession {
 public:
  virtual ~VncSession() = default;
  virtual std::uint32_t screenWidth() const = 0;
  virtual std::uint32_t screenHeight() const = 0;
  virtual bool waitingForPicture() const = 0;
  virtual std::uint32_t updatesShown() const = 0;
  virtual std::uint32_t cursorSerial() const = 0;
  virtual std::optional<VncCursor> cursor() const = 0;
  virtual QString remoteName() const = 0;
  virtual std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const = 0;
  virtual void setOnScreen(bool onScreen) = 0;
  virtual void sendPointer(std::uint8_t buttons, float x, float y) = 0;
  virtual void sendWheel(std::int32_t steps) = 0;
  virtual void sendKeyboard(std::uint32_t usage, bool down) = 0;
  virtual void sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& typed) = 0;
  virtual void setKeyboardActive(bool active) = 0;
  virtual void releaseKeys() = 0;
  virtual void sendText(const QString& text) = 0;
  virtual void nextLanguage() = 0;
  virtual QCoro::Task<void> stop() = 0;
  // Completes on an end without failure; throws the VncFailure otherwise.
  virtual QCoro::Task<void> waitUntilEnded() = 0;
};

// The core's VNC calls. Failures of startVnc are thrown as VncFailure.
class VncCore {
 public:
  virtual ~VncCore() = default;
  virtual QCoro::Task<std::shared_ptr<VncSession>> startVnc(QString address, std::uint16_t port,
                                                            std::optional<QString> userName,
                                                            std::optional<QString> password, bool screenSharing) = 0;
  virtual VncAddressCheck checkVncAddress(const QString& address) = 0;
  virtual bool canRememberVncPassword() = 0;
  virtual QCoro::Task<bool> rememberVncPassword(QString key, QString password) = 0;
  virtual QCoro::Task<void> forgetVncPassword(QString key) = 0;
  virtual QCoro::Task<std::optional<QString>> savedVncPassword(QString key) = 0;
};

// The core's VNC calls through the bindings.
std::unique_ptr<VncCore> bindings_vnc_core();

// An open connection as the VNC screens see it. Whoever ends the tab that
// shows it calls stop().
class VncConnection : public QObject, public RemoteKeyboard {
  Q_OBJECT
  Q_PROPERTY(QPointF pointerPosition READ pointerPosition NOTIFY pointerPositionChanged)
  Q_PROPERTY(bool hasPointerPosition READ hasPointerPosition NOTIFY pointerPositionChanged)

 public:
  using QObject::QObject;

  virtual QSize screenSize() const = 0;
  virtual bool waitingForPicture() const = 0;
  virtual std::uint32_t updatesShown() const = 0;
  virtual std::uint32_t cursorSerial() const = 0;
  virtual std::optional<VncCursor> cursor() const = 0;
  virtual QString remoteName() const = 0;
  virtual std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const = 0;
  virtual void setOnScreen(bool onScreen) = 0;
  // x and y: fractions 0..1 of the remote screen; stored before sending.
  virtual void sendPointer(std::uint8_t buttons, double x, double y) = 0;
  virtual void sendWheel(int steps) = 0;
  virtual void sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& character) = 0;
  virtual void setKeyboardActive(bool on) = 0;
  virtual void releaseKeys() = 0;
  virtual void sendText(const QString& text) = 0;
  virtual void nextLanguage() = 0;
  virtual QCoro::Task<void> stop() = 0;
  // None when the session ended without a failure, else the VncFailure;
  // other errors are thrown.
  virtual QCoro::Task<std::optional<VncFailure>> waitUntilEnded() = 0;

  // The last pointer position sent; none before the first.
  std::optional<QPointF> lastPointer() const { return pointer_; }
  QPointF pointerPosition() const { return pointer_.value_or(QPointF()); }
  bool hasPointerPosition() const { return pointer_.has_value(); }

 signals:
  void pointerPositionChanged();

 protected:
  void setPointer(QPointF position) {
    if (pointer_ == position) return;
    pointer_ = position;
    emit pointerPositionChanged();
  }

 private:
  std::optional<QPointF> pointer_;
};

using VncConnectionPtr = std::shared_ptr<VncConnection>;

// The connection over one session of the core; the session is released with it.
class CoreVncConnection : public VncConnection {
  Q_OBJECT

 public:
  explicit CoreVncConnection(std::shared_ptr<VncSession> session, QObject* parent = nullptr);

  QSize screenSize() const override;
  bool waitingForPicture() const override;
  std::uint32_t updatesShown() const override;
  std::uint32_t cursorSerial() const override;
  std::optional<VncCursor> cursor() const override;
  QString remoteName() const override;
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const override;
  void setOnScreen(bool onScreen) override;
  void sendPointer(std::uint8_t buttons, double x, double y) override;
  void sendWheel(int steps) override;
  void sendKeyboard(std::uint32_t usage, bool down) override;
  void sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& character) override;
  void setKeyboardActive(bool on) override;
  void releaseKeys() override;
  void sendText(const QString& text) override;
  void nextLanguage() override;
  QCoro::Task<void> stop() override;
  QCoro::Task<std::optional<VncFailure>> waitUntilEnded() override;

 private:
  std::shared_ptr<VncSession> session_;
};

// What the VNC screens and the home screen use.
class VncApi {
 public:
  virtual ~VncApi() = default;

  virtual QCoro::Task<QList<VncDevice>> devices() = 0;
  virtual QCoro::Task<void> saveDevice(VncDevice device) = 0;
  // Forgets the password remembered under the id first.
  virtual QCoro::Task<void> deleteDevice(QString id) = 0;
  // `password` exactly as typed; `userName` for a Mac only. Throws the
  // core's VncFailure; writes nothing to the list.
  virtual QCoro::Task<VncConnectionPtr> connect(VncDevice device, QString password,
                                                std::optional<QString> userName) = 0;
  // Asks the executable to keep the display awake; a missing handler is
  // not an error.
  virtual QCoro::Task<void> keepAwake(bool on) = 0;

  virtual VncAddressCheck checkAddress(const QString& address) = 0;
  virtual bool canRememberPassword() = 0;
  virtual QCoro::Task<std::optional<QString>> savedPassword(QString id) = 0;
  // After a successful connection: remembers a non-empty password when the
  // user asked to, else forgets the one kept; nothing when the core cannot
  // keep passwords.
  virtual QCoro::Task<void> keepPassword(QString id, QString password, bool remember) = 0;
};

struct VncLimits {
  std::chrono::milliseconds connect = kVncConnectTimeout;
  std::chrono::milliseconds key_store = kVncKeyStoreTimeout;
  std::chrono::milliseconds channel_answer{5000};
};

class CoreVncApi : public VncApi {
 public:
  CoreVncApi(PreferenceStore& preferences, HostChannels& channels, VncCore& core, VncLimits limits = {});

  QCoro::Task<QList<VncDevice>> devices() override;
  QCoro::Task<void> saveDevice(VncDevice device) override;
  QCoro::Task<void> deleteDevice(QString id) override;
  QCoro::Task<VncConnectionPtr> connect(VncDevice device, QString password, std::optional<QString> userName) override;
  QCoro::Task<void> keepAwake(bool on) override;
  VncAddressCheck checkAddress(const QString& address) override;
  bool canRememberPassword() override;
  QCoro::Task<std::optional<QString>> savedPassword(QString id) override;
  QCoro::Task<void> keepPassword(QString id, QString password, bool remember) override;

 private:
  VncDeviceStore store_;
  HostChannels& channels_;
  VncCore& core_;
  VncLimits limits_;
};

}  // namespace nivor::ui
