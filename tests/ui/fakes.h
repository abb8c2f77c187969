#pragma once

// Doubles of what the app executable gives the UI program: its channels
// (calls are recorded and answered when the test says so, in any order) and
// an in-memory preferences store.

#include <QHash>
#include <QList>

#include <deque>

#include "nivor/ui/host.h"

namespace nivor::ui::testing {

// The executable's file channel.
inline const QString kFiles = QStringLiteral("nivor/files");

class FakeChannels : public HostChannels {
 public:
  struct Call {
    QString channel;
    QString method;
    QVariant arguments;
    ChannelDone done;
  };

  void call(const QString& channel, const QString& method, const QVariant& arguments, ChannelDone done) override {
    calls.push_back({channel, method, arguments, std::move(done)});
  }
  void set_handler(const QString& channel, ChannelHandler handler) override {
    if (handler) {
      handlers.insert(channel, std::move(handler));
    } else {
      handlers.remove(channel);
    }
  }

  // Answers the oldest unanswered call of `channel`/`method`; false when none.
  bool answer(const QString& channel, const QString& method, const ChannelReply& reply) {
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      if (it->channel == channel && it->method == method && it->done) {
        auto done = std::exchange(it->done, nullptr);
        done(reply);
        return true;
      }
    }
    return false;
  }
  // Calls made on `channel`/`method`, answered or not.
  QList<QVariant> arguments_of(const QString& channel, const QString& method) const {
    QList<QVariant> found;
    for (const Call& c : calls) {
      if (c.channel == channel && c.method == method) found.push_back(c.arguments);
    }
    return found;
  }
  // A call from the executable into the UI's handler; the answer, or none
  // when the handler did not answer (yet), or NotImplemented without one.
  std::optional<ChannelReply> from_host(const QString& channel, const QString& method, const QVariant& arguments = {}) {
    auto it = handlers.find(channel);
    if (it == handlers.end()) return NotImplemented{};
    std::optional<ChannelReply> reply;
    (*it)(method, arguments, [&reply](const ChannelReply& r) { reply = r; });
    return reply;
  }

  std::deque<Call> calls;
  QHash<QString, ChannelHandler> handlers;
};

class FakePreferences : public PreferenceStore {
 public:
  QVariant value(const QString& key) const override { return values.value(key); }
  bool set_value(const QString& key, const QVariant& value) override {
    if (fail_writes) return false;
    values.insert(key, value);
    return true;
  }
  void remove(const QString& key) override { values.remove(key); }

  QHash<QString, QVariant> values;
  bool fail_writes = false;
};

}  // namespace nivor::ui::testing
