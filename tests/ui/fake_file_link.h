/*
 * Lets a test decide when each asynchronous file operation finishes. send() and nextUpdate()
 * create a shared Pending and return a task waiting on it; the test later completes or fails that
 * Pending, which resumes the waiting coroutine on the spot. The other calls answer immediately
 * from public fields, and their arguments are kept in lists.
 */
#pragma once

// The session's file channel for tests: its results are completed by the
// test, in any order, and every call is recorded.

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "session_files.h"

namespace nivor::ui::testing {

// A result the test completes when it likes.
template <class T>
struct Pending {
  std::optional<T> value;
  std::exception_ptr error;
  std::coroutine_handle<> waiting;

  void resume() {
    // The handle is cleared before resuming, so a second complete() cannot resume a coroutine that
    // has moved on. With nobody waiting this does nothing, and the stored result is picked up by
    // await_ready.
    if (std::coroutine_handle<> h = std::exchange(waiting, nullptr)) h.resume();
  }
  void complete(T v) {
    value = std::move(v);
    resume();
  }
  template <class E>
  void fail(E e) {
    error = std::make_exception_ptr(e);
    resume();
  }
};

template <class T>
struct PendingAwaiter {
  std::shared_ptr<Pending<T>> pending;
  bool await_ready() const noexcept { return pending->value || pending->error; }
  // There is room for one waiter; a second one would overwrite the first, which would then never
  // resume.
  void await_suspend(std::coroutine_handle<> h) { pending->waiting = h; }
  T await_resume() {
    if (pending->error) std::rethrow_exception(pending->error);
    // Moves the value out, so a Pending can be awaited for its result once.
    return std::move(*pending->value);
  }
};

// The shared_ptr is taken by value and so lives in the coroutine frame, keeping the Pending alive
// even when the test or the link drops its own.
template <class T>
QCoro::Task<T> awaitPending(std::shared_ptr<Pending<T>> pending) {
  PendingAwaiter<T> result{pending};
  co_return co_await result;
}

class FakeFileLink : public FileLink {
 public:
  struct Accept {
    std::uint32_t offerId;
    QString folder;
    QStringList names;
  };
  struct Sent {
    std::vector<PickedLocalFile> files;
    std::shared_ptr<Pending<std::uint32_t>> answer;
  };

  bool isOpen() const override { return open; }
  qint64 maxFileSize() const override { return max; }
  QCoro::Task<std::uint32_t> send(std::vector<PickedLocalFile> files) override {
    auto pending = std::make_shared<Pending<std::uint32_t>>();
    // The test answers through the same Pending, as in sends[0].answer->complete(7), and may
    // answer later sends first.
    sends.push_back({std::move(files), pending});
    return awaitPending(pending);
  }
  QCoro::Task<std::optional<FileUpdate>> nextUpdate() override {
    next = std::make_shared<Pending<std::optional<FileUpdate>>>();
    return awaitPending(next);
  }
  void decline(std::uint32_t offerId, FileDeclineReason reason) override { declines.push_back({offerId, reason}); }
  bool acceptIntoFolder(std::uint32_t offerId, const QString& folder, const QStringList& names) override {
    accepts.push_back({offerId, folder, names});
    return acceptWorks;
  }
  std::optional<qint64> freeSpace(const QString& path) override {
    freeSpaceAsked.push_back(path);
    return free;
  }
  void cancel(std::uint32_t offerId, bool incoming) override { cancels.push_back({offerId, incoming}); }

  // The next file-channel event; the follower must be waiting for one.
  void deliver(FileUpdate update) {
    ASSERT_TRUE(next && next->waiting) << "nobody waits for an update";
    // `next` is emptied before completing, because the resumed follower may call nextUpdate() at
    // once and store a new Pending there. Clearing it afterwards would throw that one away.
    std::exchange(next, nullptr)->complete(std::move(update));
  }
  void close() {
    ASSERT_TRUE(next && next->waiting);
    // An empty optional in place of an update tells the follower that the channel has ended.
    std::exchange(next, nullptr)->complete(std::nullopt);
  }

  bool open = true;
  qint64 max = 1000;
  std::optional<qint64> free;
  bool acceptWorks = true;
  std::vector<Sent> sends;
  std::shared_ptr<Pending<std::optional<FileUpdate>>> next;
  std::vector<std::pair<std::uint32_t, FileDeclineReason>> declines;
  std::vector<Accept> accepts;
  std::vector<QString> freeSpaceAsked;
  std::vector<std::pair<std::uint32_t, bool>> cancels;
};

}  // namespace nivor::ui::testing
