#pragma once

// The UI program's owners of the core's long-lived objects. Each wrapper
// owns one counted reference in the core; copies share it, and it is
// released once: by dispose(), or when the last copy goes. Passing a wrapper
// to a call adds a reference that the core takes over for that call, so a
// call in flight keeps its object alive whatever happens to the wrapper.
//
// A default-constructed or disposed wrapper refuses every call with a
// BridgeStateError naming its type, before anything reaches the core.
// Methods run on the GUI thread; a wrapper may be destroyed on any thread.

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "bindings/core_library.h"
#include "bindings/values.h"

namespace nivor::ui::bindings {

class CoreLibApi;

// One counted reference, shared by the copies of a wrapper.
class HandleRef {
 public:
  HandleRef(std::shared_ptr<CoreLibApi> core, HandleKind kind, std::uint64_t value, std::uint32_t size_hint)
      : core_(std::move(core)), kind_(kind), value_(value), size_hint_(size_hint) {}
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  ~HandleRef() { release(); }

  // Decrements once; later calls do nothing.
  void release() noexcept;
  // 0 once released.
  std::uint64_t value() const { return value_.load(std::memory_order_acquire); }
  std::uint32_t size_hint() const { return size_hint_; }
  CoreLibApi& core() const { return *core_; }

 private:
  std::shared_ptr<CoreLibApi> core_;
  HandleKind kind_;
  std::atomic<std::uint64_t> value_;
  std::uint32_t size_hint_;
};

class HandleWrapper {
 public:
  bool isDisposed() const { return !ref_ || ref_->value() == 0; }
  // Releases the reference now; a second dispose does nothing.
  void dispose() {
    if (ref_) ref_->release();
  }
  // The core's handle value (0 when disposed) and the size hint of the reply.
  quint64 handleValue() const { return ref_ ? ref_->value() : 0; }
  quint32 sizeHint() const { return ref_ ? ref_->size_hint() : 0; }
  HandleKind kind() const { return kind_; }

  // The handle value for a call; throws BridgeStateError when disposed.
  std::uint64_t live_value() const;

 protected:
  explicit HandleWrapper(HandleKind kind) : kind_(kind) {}
  HandleWrapper(HandleKind kind, std::shared_ptr<HandleRef> ref) : kind_(kind), ref_(std::move(ref)) {}
  // The bindings this wrapper was received from; throws when disposed.
  CoreLibApi& api() const;

 private:
  HandleKind kind_;
  std::shared_ptr<HandleRef> ref_;
};

class FileHandleImpl : public HandleWrapper {
 public:
  FileHandleImpl() : HandleWrapper(HandleKind::FileHandle) {}
  explicit FileHandleImpl(std::shared_ptr<HandleRef> ref) : HandleWrapper(HandleKind::FileHandle, std::move(ref)) {}

  bool acceptIntoFolder(std::uint32_t offerId, const Text& folder, const List<Text>& names) const;
  void cancel(std::uint32_t offerId, bool incoming) const;
  void decline(std::uint32_t offerId, FileDeclineReason reason) const;
  bool isOpen() const;
  quint64 maxFileSize() const;
  // None: the file channel has closed.
  QCoro::Task<Optional<FileUpdate>> nextUpdate() const;
  // Throws FileOfferFailure.
  QCoro::Task<std::uint32_t> send(const List<PickedFile>& files) const;
};

class JoinHandleImpl : public HandleWrapper {
 public:
  JoinHandleImpl() : HandleWrapper(HandleKind::JoinHandle) {}
  explicit JoinHandleImpl(std::shared_ptr<HandleRef> ref) : HandleWrapper(HandleKind::JoinHandle, std::move(ref)) {}

  // Asynchronous ones throw ShareFailure.
  QCoro::Task<void> askForUpdate() const;
  bool clipboardOpen() const;
  RemoteDisplays displays() const;
  std::optional<FileHandleImpl> files() const;
  Text joinId() const;
  std::uint32_t lockedSeconds() const;
  void noteActivity() const;
  // largestWidth 0: no limit.
  Optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const;
  QCoro::Task<bool> requestAccess(const PeerInfo& viewer) const;
  QCoro::Task<bool> requestUnattended(const PeerInfo& viewer, const Text& ticket, const Text& password) const;
  void sendKey(SystemKey key) const;
  void sendKeyboard(std::uint32_t usage, bool down) const;
  void sendMouseButton(PointerButton button, bool down, float x, float y) const;
  void sendMouseMove(float x, float y) const;
  void sendText(const Text& text) const;
  void sendTouch(TouchKind kind, float x, float y) const;
  void sendWheel(std::int32_t horizontal, std::int32_t vertical) const;
  void setKeyboardActive(bool active) const;
  QCoro::Task<void> setOnScreen(bool onScreen) const;
  void setPictureSizeOnScreen(std::uint32_t width, std::uint32_t height) const;
  PeerInfo sharer() const;
  QCoro::Task<void> showDisplay(std::uint32_t displayId) const;
  QCoro::Task<void> stop() const;
  Text updateOffered() const;
  VideoStats videoStats() const;
  QCoro::Task<void> waitUntilEnded() const;
};

class OwnWatchImpl : public HandleWrapper {
 public:
  OwnWatchImpl() : HandleWrapper(HandleKind::OwnWatch) {}
  explicit OwnWatchImpl(std::shared_ptr<HandleRef> ref) : HandleWrapper(HandleKind::OwnWatch, std::move(ref)) {}

  QCoro::Task<void> close() const;
  QCoro::Task<void> decline(const Text& askId) const;  // throws ShareFailure
  QCoro::Task<OwnEvent> nextEvent() const;            // throws ShareFailure
};

class ShareHandleImpl : public HandleWrapper {
 public:
  ShareHandleImpl() : HandleWrapper(HandleKind::ShareHandle) {}
  explicit ShareHandleImpl(std::shared_ptr<HandleRef> ref) : HandleWrapper(HandleKind::ShareHandle, std::move(ref)) {}

  // Asynchronous ones throw ShareFailure.
  bool adminServiceRefuses() const;
  bool adminWindowsReachable() const;
  QCoro::Task<ConnectionPath> approve(bool control, bool clipboard) const;
  // Sends the built-in verification key first.
  QCoro::Task<UnlockOutcome> checkUnlock(const Text& accessToken, const Text& askingDeviceId) const;
  bool clipboardOpen() const;
  bool clipboardPossible() const;
  QCoro::Task<void> endForUpdate() const;
  std::optional<FileHandleImpl> files() const;
  Text link() const;
  QCoro::Task<Text> nextUpdateOrder() const;
  QCoro::Task<void> offerUpdate(const Text& version) const;
  QCoro::Task<void> reject() const;
  QCoro::Task<Text> requestCode() const;
  // Verified with the built-in verification key.
  Optional<Text> requesterStaffName() const;
  Optional<std::uint32_t> secondsLeft() const;
  QCoro::Task<bool> setClipboard(bool open) const;
  QCoro::Task<void> stop() const;
  Optional<Text> unlockEntryId() const;
  QCoro::Task<void> waitForFirstFrame() const;
  QCoro::Task<PeerInfo> waitForRequest() const;
  QCoro::Task<void> waitUntilEnded() const;
  QCoro::Task<bool> waitUntilWithdrawn() const;
  bool wantsUnlock() const;
};

class VncHandleImpl : public HandleWrapper {
 public:
  VncHandleImpl() : HandleWrapper(HandleKind::VncHandle) {}
  explicit VncHandleImpl(std::shared_ptr<HandleRef> ref) : HandleWrapper(HandleKind::VncHandle, std::move(ref)) {}

  Optional<VncCursor> cursor() const;
  std::uint32_t cursorSerial() const;
  void nextLanguage() const;
  Optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) const;
  void releaseKeys() const;
  Text remoteName() const;
  std::uint32_t screenHeight() const;
  std::uint32_t screenWidth() const;
  void sendKeyboard(std::uint32_t usage, bool down) const;
  void sendKeyboardTyped(std::uint32_t usage, bool down, const Optional<Text>& typed) const;
  void sendPointer(float x, float y, std::uint8_t buttonMask) const;
  void sendText(const Text& text) const;
  void sendWheel(std::int32_t notches) const;
  void setKeyboardActive(bool active) const;
  void setOnScreen(bool onScreen) const;
  QCoro::Task<void> stop() const;
  std::uint32_t updatesShown() const;
  QCoro::Task<void> waitUntilEnded() const;  // throws VncFailure
  bool waitingForPicture() const;
};

// The wrapper type of a core handle type.
template <class H>
struct WrapperOf;
#define NIVOR_BRIDGE_HANDLE(type)          \
  template <>                              \
  struct WrapperOf<nivor::bridge::type> {  \
    using Type = type##Impl;               \
  };
#include "nivor/bridge/entry/bridge_table.def"

}  // namespace nivor::ui::bindings
