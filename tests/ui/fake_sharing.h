/*
 * The share's open questions share one scheme: a call adds an unsettled answer to the list of its
 * kind and returns a task waiting on it. The test then settles that list entry, which lets the
 * matching caller go on, so answers can come in any order. This relies on copies of a Settled
 * having one common outcome, as the list keeps one copy and the task another. Plain state, such as
 * expiry or the clipboard flag, is read straight from public fields.
 */
#pragma once

// A running share whose every answer the test gives, and the small task
// helpers its answers are made with.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quick_share/quick_share_api.h"
#include "quick_share/settled.h"

namespace nivor::ui::testing {

// The answer is taken by value so that the coroutine keeps its own copy; a reference into one of
// the lists would dangle once a later call made the vector grow.
template <class T>
QCoro::Task<T> awaited(Settled<T> result) {
  auto waiter = result.waiter();
  T value = co_await waiter;
  co_return value;
}

template <class T>
Settled<T> settled_with(T value) {
  Settled<T> result;
  result.succeed(std::move(value));
  return result;
}

inline QCoro::Task<void> awaited_nothing(Settled<Nothing> result) {
  auto waiter = result.waiter();
  co_await waiter;
}

// The throw happens inside a coroutine, so the failure is kept in the task and reaches whoever
// awaits it, not the code that merely calls.
inline QCoro::Task<void> finished(std::optional<ShareFailure> failure) {
  if (failure) throw *failure;
  co_return;
}

inline PeerInfo peer(std::string typed, std::string device = {}) {
  PeerInfo info;
  info.typed_name = std::move(typed);
  info.device_kind = kComputerDeviceKind;
  info.operating_system = "Windows";
  info.app_version = "2.0.1";
  info.device_name = std::move(device);
  info.photo = {1, 2, 3};
  return info;
}

// A running share whose every answer the test gives.
class FakeSharing : public SharingHandle {
 public:
  explicit FakeSharing(QString link) : link_(std::move(link)) {}

  QString link() const override { return link_; }
  std::optional<QDateTime> expiresAt() const override { return expires; }
  bool clipboardOpen() const override { return clipboard_open; }
  bool clipboardPossible() const override { return true; }
  bool stopWasAsked() const override { return stop_asked; }

  QCoro::Task<QString> requestCode() override { return awaited(codes.emplace_back()); }
  QCoro::Task<PeerInfo> waitForRequest() override { return awaited(requests.emplace_back()); }
  QCoro::Task<bool> waitUntilWithdrawn() override { return awaited(withdrawals.emplace_back()); }
  std::optional<QString> requesterStaffName() override { return staff; }
  // Both lists grow by one in each call, so approved_with[i] holds the choices that approvals[i]
  // answers.
  QCoro::Task<ConnectionPath> approve(bool control, bool clipboard) override {
    approved_with.emplace_back(control, clipboard);
    return awaited(approvals.emplace_back());
  }
  QCoro::Task<void> reject() override { return awaited_nothing(rejects.emplace_back()); }
  QCoro::Task<bool> setClipboard(bool open) override {
    clipboard_open = open;
    return awaited(settled_with(open));
  }
  void moveToBackground(const QString& text) override { bar_texts.push_back(text); }
  QCoro::Task<void> waitForFirstFrame() override { return awaited_nothing(first_frames.emplace_back()); }
  QCoro::Task<void> waitUntilEnded() override { return awaited_nothing(ends.emplace_back()); }
  bool sendLink() override { return false; }
  // Stops answer at once: ok, or with stop_failure.
  QCoro::Task<void> stop() override {
    // Counted before the outcome is made, so a stop that fails counts too.
    ++stops;
    return finished(stop_failure);
  }
  bool wantsUnlock() const override { return false; }
  std::optional<QString> unlockEntryId() const override { return std::nullopt; }
  QCoro::Task<UnlockOutcome> checkUnlock(UnlockCheck) override { return awaited(Settled<UnlockOutcome>()); }
  QCoro::Task<void> offerUpdate(QString) override { return finished(std::nullopt); }
  QCoro::Task<QString> nextUpdateOrder() override { return awaited(Settled<QString>()); }
  QCoro::Task<void> endForUpdate() override { return finished(std::nullopt); }
  SessionFiles* files() const override { return files_model; }

  // Every answer still open fails, so no waiter stays behind.
  void fail_open(ShareFailure failure) {
    // Entries are never taken out of the lists, so answers given earlier are also told to fail
    // here.
    for (auto& r : codes) r.fail(failure);
    for (auto& r : requests) r.fail(failure);
    for (auto& r : withdrawals) r.fail(failure);
    for (auto& r : approvals) r.fail(failure);
    for (auto* list : {&rejects, &first_frames, &ends}) {
      for (auto& r : *list) r.fail(failure);
    }
  }

  void ask_stop() {
    // Set before the signal, so a directly connected slot already reads stopWasAsked() as true.
    stop_asked = true;
    emit stopAsked();
  }

  QString link_;
  std::optional<QDateTime> expires;
  bool clipboard_open = false;
  bool stop_asked = false;
  std::optional<QString> staff;
  // Stays in force for later stops until the test resets it.
  std::optional<ShareFailure> stop_failure;
  int stops = 0;
  std::vector<Settled<QString>> codes;
  std::vector<Settled<PeerInfo>> requests;
  std::vector<Settled<bool>> withdrawals;
  std::vector<std::pair<bool, bool>> approved_with;
  std::vector<Settled<ConnectionPath>> approvals;
  std::vector<Settled<Nothing>> rejects;
  std::vector<Settled<Nothing>> first_frames;
  std::vector<Settled<Nothing>> ends;
  std::vector<QString> bar_texts;
  // Borrowed: whoever sets it keeps the ownership.
  SessionFiles* files_model = nullptr;
};

}  // namespace nivor::ui::testing
