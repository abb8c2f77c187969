/*
 * Stands in for live remote connections so that tests can check the order of calls across several
 * of them. Lifecycle calls go into a log that the fakes can share, each joined session's lines
 * prefixed with its name, while pointer, keyboard and size calls go into that session's own
 * `input`. Access requests and screen switches return tasks that stay open until the test settles
 * the matching queue entry. Other operations finish at once.
 */
#pragma once

// A joined session and a VNC connection whose every answer the test gives,
// in any order; each records what it was asked into a shared log.

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

#include "joining.h"
#include "remotes.h"
#include "settled.h"

namespace nivor::ui::testing {

// The task holds a copy of the result while the test settles the entry left in the deque, so this
// relies on both copies sharing one state.
template <class T>
QCoro::Task<T> settled_task(Settled<T> result) {
  auto waiter = result.waiter();
  T value = co_await waiter;
  co_return value;
}

inline QCoro::Task<void> settled_void(Settled<Nothing> result) {
  auto waiter = result.waiter();
  co_await waiter;
}

inline PeerInfo sharer_named(std::string name) {
  PeerInfo info;
  info.typed_name = std::move(name);
  info.device_kind = kComputerDeviceKind;
  info.operating_system = "Windows";
  info.app_version = "2.0.1";
  return info;
}

class FakeJoining : public JoiningHandle {
 public:
  FakeJoining(QString name, std::shared_ptr<QStringList> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  QString joinId() const override { return name_; }
  PeerInfo sharer() const override {
    // Starts from the common sharer and replaces its system with the field, so a test can play
    // another platform without building a whole PeerInfo.
    PeerInfo info = sharer_named(name_.toStdString());
    info.operating_system = operating_system;
    return info;
  }
  std::uint32_t lockedSeconds() const override { return locked_seconds; }
  VideoStats videoStats() const override { return stats; }
  RemoteDisplays displays() const override {
    // Counts the reads so that a test can tell whether the displays were fetched again. The
    // counter is mutable because this method is const.
    ++display_reads;
    return displays_now;
  }
  bool clipboardOpen() const override { return false; }
  QString updateOffered() const override { return update_offered; }
  std::optional<bindings::FileHandleImpl> fileChannel() const override { return std::nullopt; }

  QCoro::Task<bool> requestAccess(PeerInfo me) override {
    // For a session named "a" and a typed name "Anong" the shared log gets "a access Anong".
    log(QStringLiteral("access ") + QString::fromStdString(me.typed_name));
    // Access and unattended requests share one queue in call order, so the second request of
    // either kind is requests[1].
    return settled_task(requests.emplace_back());
  }
  QCoro::Task<bool> requestUnattended(PeerInfo, UnlockSecret secret) override {
    log(QStringLiteral("unattended ") + secret.ticket + QLatin1Char('/') + secret.password);
    return settled_task(requests.emplace_back());
  }
  QCoro::Task<void> waitUntilEnded() override { return settled_void(ended); }
  QCoro::Task<void> askForUpdate() override { return settled_void(done()); }
  QCoro::Task<void> showDisplay(std::uint32_t display) override {
    log(QStringLiteral("display %1").arg(display));
    return settled_void(done());
  }
  // The switch is logged when it is asked for, not when it is answered. Unless
  // answer_switches_at_once is set, the task stays open until answer_switch() reaches it, which
  // lets a test act while a switch is under way.
  QCoro::Task<void> setOnScreen(bool onScreen) override {
    log(onScreen ? QStringLiteral("on") : QStringLiteral("off"));
    if (answer_switches_at_once) return settled_void(done());
    return settled_void(switches.emplace_back());
  }
  QCoro::Task<void> stop() override {
    log(QStringLiteral("stop"));
    return settled_void(done());
  }
  void setPictureSizeOnScreen(std::uint32_t width, std::uint32_t height) override {
    input.push_back(QStringLiteral("size %1 %2").arg(width).arg(height));
  }
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) override {
    // Goes to the shared log and not to `input`, so its order against the on and off switches can
    // be checked. The width is only recorded; the answer is `picture` whatever was asked.
    log(QStringLiteral("copy %1").arg(largestWidth));
    return picture;
  }
  void setKeyboardActive(bool active) override { input.push_back(active ? "keyboard on" : "keyboard off"); }
  void sendWheel(std::int32_t horizontal, std::int32_t vertical) override {
    input.push_back(QStringLiteral("wheel %1 %2").arg(horizontal).arg(vertical));
  }
  void sendTouch(TouchKind kind, float x, float y) override {
    input.push_back(QStringLiteral("touch %1 %2 %3").arg(int(kind)).arg(x).arg(y));
  }
  void sendMouseMove(float x, float y) override { input.push_back(QStringLiteral("move %1 %2").arg(x).arg(y)); }
  void sendMouseButton(PointerButton button, bool down, float x, float y) override {
    // Indexed by the enum's number, so the order here has to follow PointerButton. A value past
    // the third would read beyond the array.
    const char* names[] = {"left", "right", "middle"};
    input.push_back(QStringLiteral("%1 %2 %3 %4")
                        .arg(QLatin1String(names[int(button)]), down ? QStringLiteral("down") : QStringLiteral("up"))
                        .arg(x)
                        .arg(y));
  }
  void sendKey(SystemKey key) override {
    // Follows the order of SystemKey in the same way; a key added to the enum needs its name here.
    const char* names[] = {"back", "home", "recents", "nextLanguage", "ctrlAltDel"};
    input.push_back(QStringLiteral("system ") + QLatin1String(names[int(key)]));
  }
  void sendText(const QString&) override {}
  void sendKeyboard(std::uint32_t usage, bool down) override {
    // The usage is written in hexadecimal without a prefix: 40 pressed gives "key 28 down".
    input.push_back(QStringLiteral("key %1 %2").arg(usage, 0, 16).arg(down ? "down" : "up"));
  }
  void noteActivity() override {}

  // The oldest unanswered switch; false when none.
  bool answer_switch(std::optional<ShareFailure> failure = std::nullopt) {
    // Answered switches stay in the deque and are skipped. With three queued and the first one
    // done, the next call settles the second.
    for (auto& each : switches) {
      if (each.done()) continue;
      if (failure) {
        each.fail(*failure);
      } else {
        each.succeed();
      }
      // Leaves the loop straight after settling, since a waiter that runs then may queue another
      // switch, and growing a deque invalidates its iterators.
      return true;
    }
    return false;
  }

  // The input and size calls, in order ("left down 0.5 0.25", "wheel 0 -36").
  QStringList input;
  std::string operating_system = "Windows";
  VideoStats stats{};
  QString update_offered;
  Settled<Nothing> ended;
  // Growing a deque at its end leaves references to its entries valid, so a test can keep one to
  // an early request while others arrive.
  std::deque<Settled<bool>> requests;
  std::deque<Settled<Nothing>> switches;
  RemoteDisplays displays_now;
  mutable int display_reads = 0;
  std::uint32_t locked_seconds = 0;
  std::optional<PictureCopy> picture;
  bool answer_switches_at_once = false;

 private:
  // A fresh result that is already settled, for operations whose timing the tests do not steer.
  static Settled<Nothing> done() {
    Settled<Nothing> result;
    result.succeed();
    return result;
  }
  void log(const QString& what) {
    // Without a log the line is dropped, but `input` is still filled.
    if (log_) log_->push_back(name_ + QLatin1Char(' ') + what);
  }
  QString name_;
  std::shared_ptr<QStringList> log_;
};

class FakeVncConnection : public VncTabConnection {
 public:
  explicit FakeVncConnection(std::shared_ptr<QStringList> log = {}) : log_(std::move(log)) {}
  void setOnScreen(bool onScreen) override {
    if (log_) log_->push_back(onScreen ? QStringLiteral("vnc on") : QStringLiteral("vnc off"));
  }
  QCoro::Task<void> stop() override {
    if (log_) log_->push_back(QStringLiteral("vnc stop"));
    // Ends without suspending, so the task is complete as soon as it is returned.
    co_return;
  }
  std::optional<PictureCopy> pictureCopy(std::uint32_t) override { return std::nullopt; }

 private:
  std::shared_ptr<QStringList> log_;
};

}  // namespace nivor::ui::testing
