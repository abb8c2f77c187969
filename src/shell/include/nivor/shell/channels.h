#pragma once

// Named method channels between the app executable (the host end) and the UI
// program (the UI end), both in this process. A call is a method name and a
// channel value; it is answered asynchronously, exactly once, with a value,
// an error or "not implemented" (what a channel without a handler gives).
//
// Threads: the hub, its handlers and every answer live on the thread the hub
// belongs to (the GUI thread). A call never runs its handler or its answer
// before it returns: both are posted to the event loop.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

#include "nivor/ui/host.h"

namespace nivor::shell {

// The values a channel carries: null, bool, 64-bit integer, double, text,
// bytes, list and text-keyed map of these, nested at most kMaxValueDepth.
inline constexpr int kMaxValueDepth = 32;

// The value in its channel form (every integer as qint64, every float as
// double), or none when it is not a channel value.
std::optional<QVariant> channel_value(const QVariant& value);

// The UI program's end speaks the same replies.
using ChannelError = nivor::ui::ChannelError;
using NotImplemented = nivor::ui::NotImplemented;
using ChannelReply = nivor::ui::ChannelReply;

// The one answer of a call. Move-only; an answer after the first is ignored,
// and a responder dropped without answering answers the error "no_answer",
// so no caller waits for ever.
class Responder {
 public:
  using Done = std::function<void(const ChannelReply&)>;

  explicit Responder(Done done) : done_(std::move(done)) {}
  Responder(Responder&& other) noexcept : done_(std::exchange(other.done_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void value(const QVariant& value = {}) { answer(value); }
  void error(const QString& code, const QString& message = {}, const QVariant& details = {}) {
    answer(ChannelError{code, message, details});
  }
  void not_implemented() { answer(NotImplemented{}); }
  void answer(const ChannelReply& reply);

 private:
  Done done_;
};

using Handler = std::function<void(const QString& method, const QVariant& arguments, Responder responder)>;

enum class End { host, ui };

class ChannelHub : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Sets the handler with which `end` answers calls on `channel` from the
  // other end; a null handler removes it. Host channels are remembered in
  // the order of their first registration.
  void set_handler(End end, const QString& channel, Handler handler);
  bool has_handler(End end, const QString& channel) const;

  // A call from `from` to the other end's handler of `channel`. Arguments
  // that are not a channel value are answered with the error "bad_value"
  // without reaching the handler. `done` may be empty: the answer is dropped.
  void call(End from, const QString& channel, const QString& method, const QVariant& arguments = {},
            Responder::Done done = {});

  const QStringList& host_registrations() const { return host_order_; }

 private:
  QHash<QString, Handler> host_handlers_;
  QHash<QString, Handler> ui_handlers_;
  QStringList host_order_;
};

}  // namespace nivor::shell
