/*
 * The service half gives scripted answers: connect takes the next queued Answer, waits at its
 * gate, then throws the failure or returns the connection. An answer must therefore be queued
 * before a screen connects. Saving and deleting work on a real list, so a later read shows their
 * effect. The connection half records input in the order it came, and its end is a single settled
 * value that both stop and the test can give.
 */
#pragma once

// Fakes of the VNC service and of one open connection for the VNC screens:
// answers the test gives when it wants, and every call kept.

#include <QElapsedTimer>
#include <QHash>
#include <QSize>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "quick_share/settled.h"
#include "vnc/vnc_connection.h"

namespace nivor::ui::testing {

class FakeVncSessionLink : public VncConnection {
 public:
  QSize screenSize() const override { return size; }
  bool waitingForPicture() const override { return waiting; }
  std::uint32_t updatesShown() const override {
    // Elapsed time is in milliseconds and the division rounds down. With updates 10 and 30 per
    // second, 1500 ms give 10 + 45 = 55, while the first 33 ms add nothing.
    if (updates_per_second == 0) return updates;
    return updates + std::uint32_t(since_start.elapsed() * updates_per_second / 1000);
  }
  std::uint32_t cursorSerial() const override { return 0; }
  std::optional<VncCursor> cursor() const override { return std::nullopt; }
  QString remoteName() const override { return QStringLiteral("office-desk:0"); }
  std::optional<PictureCopy> pictureCopy(std::uint32_t) const override { return std::nullopt; }
  void setOnScreen(bool) override {}
  void sendPointer(std::uint8_t buttons, double x, double y) override {
    setPointer(QPointF(x, y));
    pointers.push_back({buttons, x, y});
  }
  void sendWheel(int steps) override { wheels.push_back(steps); }
  // The last field keeps the two key paths apart: false for this plain one, true for
  // sendKeyboardTyped, whose character may also be absent.
  void sendKeyboard(std::uint32_t usage, bool down) override { keys.push_back({usage, down, std::nullopt, false}); }
  void sendKeyboardTyped(std::uint32_t usage, bool down, const std::optional<QString>& character) override {
    keys.push_back({usage, down, character, true});
  }
  void setKeyboardActive(bool on) override { active.push_back(on); }
  void releaseKeys() override { ++releases; }
  void sendText(const QString&) override {}
  void nextLanguage() override { ++languages; }
  QCoro::Task<void> stop() override {
    ++stops;
    ended.succeed();
    co_return;
  }
  // end_failure is read after the wait, so the test may set it up to the moment it settles
  // `ended`. Left unset, the session ends without a failure, as it does after a plain stop.
  QCoro::Task<std::optional<VncFailure>> waitUntilEnded() override {
    auto waiter = ended.waiter();
    co_await waiter;
    std::optional<VncFailure> copy = end_failure;
    co_return copy;
  }

  struct Pointer {
    int buttons;
    double x, y;
    friend bool operator==(const Pointer&, const Pointer&) = default;
  };
  struct Key {
    std::uint32_t usage;
    bool down;
    std::optional<QString> character;
    bool typed;
  };
  QSize size{1920, 1080};
  bool waiting = false;
  std::uint32_t updates = 0;
  // Non-zero: the count grows this fast from the connection's start.
  std::uint32_t updates_per_second = 0;
  // Started during construction, because the elapsed time of a timer that was never started is
  // undefined.
  QElapsedTimer since_start = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  std::vector<Pointer> pointers;
  std::vector<int> wheels;
  std::vector<Key> keys;
  std::vector<bool> active;
  int releases = 0;
  int languages = 0;
  int stops = 0;
  // Settled when the session ends (by stop, or by the test).
  Settled<Nothing> ended;
  std::optional<VncFailure> end_failure;
};

// Deletion is left to the event loop, so the last pointer may be dropped while one of the
// connection's own signals is still being handled.
inline std::shared_ptr<FakeVncSessionLink> fake_vnc_link() {
  return std::shared_ptr<FakeVncSessionLink>(new FakeVncSessionLink, [](FakeVncSessionLink* c) { c->deleteLater(); });
}

class FakeVncApi : public VncApi {
 public:
  struct Connect {
    VncDevice device;
    QString password;
    std::optional<QString> user;
  };
  // One answer of connect: given later through `gate`.
  struct Answer {
    std::shared_ptr<Settled<Nothing>> gate = std::make_shared<Settled<Nothing>>();
    VncConnectionPtr connection;
    std::optional<VncFailure> failure;
  };
  struct Kept {
    QString id, password;
    bool remember;
  };

  QCoro::Task<QList<VncDevice>> devices() override {
    ++reads;
    if (read_fails) throw *read_fails;
    // A copy: g++ 12 moves from a member named in co_return.
    QList<VncDevice> copy = list;
    co_return copy;
  }
  QCoro::Task<void> saveDevice(VncDevice device) override {
    saves.push_back(device);
    // A known id is replaced in its place, which keeps the order of the list; a new one goes to
    // the end.
    for (VncDevice& each : list) {
      if (each.id == device.id) {
        each = device;
        co_return;
      }
    }
    list.push_back(device);
  }
  QCoro::Task<void> deleteDevice(QString id) override {
    deletes.push_back(id);
    list.removeIf([&](const VncDevice& d) { return d.id == id; });
    co_return;
  }
  QCoro::Task<VncConnectionPtr> connect(VncDevice device, QString password, std::optional<QString> user) override {
    connects.push_back({device, password, user});
    // Taking front() of an empty queue is undefined, so each connect needs its queued answer. It
    // is copied and removed before the wait, so a second connect started meanwhile takes the next
    // one.
    Answer answer = answers.front();
    answers.pop_front();
    auto waiter = answer.gate->waiter();
    co_await waiter;
    // A failure wins, even when a connection was queued with it.
    if (answer.failure) throw *answer.failure;
    co_return answer.connection;
  }
  QCoro::Task<void> keepAwake(bool on) override {
    awake.push_back(on);
    co_return;
  }
  VncAddressCheck checkAddress(const QString& address) override {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return VncAddressCheck::empty;
    return checks.value(trimmed, VncAddressCheck::name_to_resolve);
  }
  bool canRememberPassword() override { return can_remember; }
  QCoro::Task<std::optional<QString>> savedPassword(QString) override {
    auto waiter = saved_gate.waiter();
    co_await waiter;
    std::optional<QString> copy = saved;
    co_return copy;
  }
  QCoro::Task<void> keepPassword(QString id, QString password, bool remember) override {
    kept.push_back({id, password, remember});
    co_return;
  }

  // Queues an answer of connect and gives it for the test to settle.
  Answer& answer(VncConnectionPtr connection, std::optional<VncFailure> failure = std::nullopt) {
    // The returned reference lasts until connect removes the entry. Keep a copy of `gate` to
    // settle it after that, and change the other fields before connect takes its copy.
    answers.push_back({std::make_shared<Settled<Nothing>>(), std::move(connection), failure});
    return answers.back();
  }

  QList<VncDevice> list;
  QHash<QString, VncAddressCheck> checks{
      {QStringLiteral("192.0.2.10"), VncAddressCheck::allowed},
      {QStringLiteral("10.0.0.5"), VncAddressCheck::allowed},
      {QStringLiteral("100.64.1.2"), VncAddressCheck::allowed_vpn},
      {QStringLiteral("8.8.8.8"), VncAddressCheck::blocked_public},
      {QStringLiteral("203.0.113.7"), VncAddressCheck::blocked_public},
      {QStringLiteral("192.0.2.255"), VncAddressCheck::blocked_not_a_host},
  };
  bool can_remember = true;
  // One gate for all savedPassword calls, whatever the id; `saved` is read only after it opens.
  Settled<Nothing> saved_gate;
  std::optional<QString> saved;
  std::deque<Answer> answers;

  int reads = 0;
  // Set: reading the list fails so.
  std::optional<VncFailure> read_fails;
  std::vector<VncDevice> saves;
  std::vector<QString> deletes;
  std::vector<Connect> connects;
  std::vector<bool> awake;
  std::vector<Kept> kept;
};

}  // namespace nivor::ui::testing
