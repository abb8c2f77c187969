/*
 * Feed reads and waits for an update order both suspend on a small record held jointly by the
 * coroutine and the fake. The test settles the oldest open record, which resumes its coroutine at
 * once on the test's own stack, so the effects up to its next suspension are there when the call
 * returns. Settled records stay in their queues, so the queue length is the number of calls made.
 * The banner's model takes no part in this: it only holds properties for QML to write and read.
 */
#pragma once

// An update feed whose reads the test answers in any order, a share that a
// remote update follows, recording what it was sent, and the banner's model
// in a state the scene sets.

#include <QObject>
#include <QStringList>
#include <QtQml/qqml.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

#include "remote_update.h"
#include "updates.h"

namespace nivor::ui::testing {

class FakeFeed : public UpdateFeed {
 public:
  struct Read {
    // The outer optional says whether an answer was given, the inner one whether that answer holds
    // a document. An answer of nullopt therefore settles the read, with nothing in it.
    std::optional<std::optional<FeedJson>> document;  // set: answered
    bool failed = false;
    std::coroutine_handle<> waiting;
  };
  struct Awaiter {
    std::shared_ptr<Read> read;
    bool await_ready() const noexcept { return read->document || read->failed; }
    void await_suspend(std::coroutine_handle<> h) { read->waiting = h; }
    void await_resume() const {}
  };

  // The record is queued before the coroutine suspends, so the test can answer as soon as this
  // call has returned its task.
  QCoro::Task<std::optional<FeedJson>> read() override {
    auto read = std::make_shared<Read>();
    reads.push_back(read);
    Awaiter waiting{read};
    co_await waiting;
    // Checked first because a failed read leaves `document` unset, and dereferencing it below
    // would be undefined.
    if (read->failed) throw UpdateFeedError("unreachable");
    co_return *read->document;
  }
  // Answers the oldest open read; false when none is open.
  bool answer(std::optional<FeedJson> document) {
    // Moving out of the captured argument is fine because settle runs the function at most once.
    return settle([&](Read& read) { read.document = std::move(document); });
  }
  bool fail() {
    return settle([](Read& read) { read.failed = true; });
  }
  int open() const {
    int n = 0;
    // Each open read adds 1: of three reads with one answered and one failed, the result is 1.
    for (const auto& read : reads) n += !(read->document || read->failed);
    return n;
  }

  std::deque<std::shared_ptr<Read>> reads;

 private:
  template <class F>
  bool settle(F f) {
    for (const auto& read : reads) {
      if (read->document || read->failed) continue;
      f(*read);
      // The record is filled before the resume, since the coroutine reads it straight away. The
      // handle is cleared first so that it cannot be resumed twice. The loop must end here: the
      // resumed code may call read() again, and that push_back invalidates the deque's iterators.
      if (auto h = std::exchange(read->waiting, nullptr)) h.resume();
      return true;
    }
    return false;
  }
};

// A feed document with this platform's entry.
inline FeedJson feed_with(const std::string& version) {
  FeedJson entry = {{"version", version},
                    {"url", "https://nivor.app/download/nivor-linux.tar.gz"},
                    {"bytes", 1048576},
                    {"sha256", "00"},
                    {"ed25519", "AA=="}};
  // The mac entry has a version above the usual ones and nothing else, so code that picks the
  // wrong platform shows 9.9.9 instead of `version`.
  return FeedJson{{"files", {{"linux", entry}, {"mac", {{"version", "9.9.9"}}}}}};
}

class FakeUpdateShare : public UpdateShare {
 public:
  ShareStage stage() const override { return stage_; }
  bool control() const override { return control_; }
  bool hasHandle() const override { return handle_; }

  QCoro::Task<void> offerUpdate(QString version) override {
    offers.push_back(version);
    co_return;
  }
  QCoro::Task<QString> nextUpdateOrder() override {
    ++waits;
    auto order = std::make_shared<Order>();
    pending.push_back(order);
    OrderAwaiter waiting{order};
    co_await waiting;
    // An ended wait has no version to give; the exception is how the order loop learns that it is
    // over.
    if (order->ended) throw ShareFailure::cancelled;
    co_return order->version;
  }
  QCoro::Task<void> endForUpdate() override {
    ++ends;
    co_return;
  }

  // The three values change together under one signal, so a listener never sees half of the
  // change. `handle` defaults to true here, though a new share starts without one.
  void set(ShareStage stage, bool control, bool handle = true) {
    stage_ = stage;
    control_ = control;
    handle_ = handle;
    emit changed();
  }
  // Hands `version` to the waiting order loop; false when none waits.
  bool order(const QString& version) {
    return settle([&](Order& o) { o.version = version; });
  }
  bool end_orders() {
    // Each settle resumes one loop, which may ask again at once; that new wait is ended too. A
    // caller that always asks again after the cancel would keep this running.
    bool any = false;
    while (settle([](Order& o) { o.ended = true; })) any = true;
    return any;
  }
  int waiting() const {
    int n = 0;
    for (const auto& o : pending) n += !o->settled;
    return n;
  }

  QStringList offers;
  int waits = 0;
  int ends = 0;

 private:
  struct Order {
    QString version;
    bool ended = false;
    // A flag of its own, because an empty version could not tell an open order from an answered
    // one.
    bool settled = false;
    std::coroutine_handle<> waiting;
  };
  struct OrderAwaiter {
    std::shared_ptr<Order> order;
    bool await_ready() const noexcept { return order->settled; }
    void await_suspend(std::coroutine_handle<> h) { order->waiting = h; }
    void await_resume() const {}
  };
  template <class F>
  bool settle(F f) {
    for (const auto& o : pending) {
      if (o->settled) continue;
      f(*o);
      o->settled = true;
      if (auto h = std::exchange(o->waiting, nullptr)) h.resume();
      return true;
    }
    return false;
  }

  ShareStage stage_ = ShareStage::Starting;
  bool control_ = false;
  bool handle_ = false;
  std::deque<std::shared_ptr<Order>> pending;
};

// The banner's model with its state written in QML ("installing: true;
// progress: 0.4"); an offer of 1.0.5 unless set. Its buttons change nothing.
class FakeUpdates : public nivor::ui::UpdatesBase {
  Q_OBJECT
  Q_PROPERTY(bool hasOffer MEMBER has_offer_ NOTIFY changed)
  Q_PROPERTY(QString offerVersion MEMBER offer_version_ NOTIFY changed)
  Q_PROPERTY(bool closed MEMBER closed_ NOTIFY changed)
  Q_PROPERTY(bool installing MEMBER installing_ NOTIFY changed)
  Q_PROPERTY(double progress MEMBER progress_ NOTIFY changed)
  Q_PROPERTY(bool failed MEMBER failed_ NOTIFY changed)

 public:
  using UpdatesBase::UpdatesBase;

  // Once, before the first scene: the type is FakeUpdates in the module.
  static void register_type() {
    // A function-local static is initialised once, so later calls do not register the type again.
    static const int type = qmlRegisterType<FakeUpdates>("Nivor.Ui", 1, 0, "FakeUpdates");
    (void)type;
  }

  bool has_offer() const override { return has_offer_; }
  QString offer_version() const override { return offer_version_; }
  bool closed() const override { return closed_; }
  bool installing() const override { return installing_; }
  double progress_value() const override { return progress_; }
  bool failed() const override { return failed_; }
  void install() override {}
  void close() override {}

 private:
  bool has_offer_ = true;
  QString offer_version_ = QStringLiteral("1.0.5");
  bool closed_ = false;
  bool installing_ = false;
  double progress_ = 0;
  bool failed_ = false;
};

}  // namespace nivor::ui::testing
