/*
 * Carries method calls between the host and the UI inside one process. call() turns the arguments
 * into a small set of plain types, then posts the call to the event loop, where the other end's
 * handler gets it with a Responder. The answer is posted as well, so neither a handler nor an
 * answer ever runs inside call(). A Responder that is dropped unanswered replies "no_answer", so a
 * forgetful handler does not leave the caller waiting.
 */
#include "nivor/shell/channels.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMetaType>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <memory>

namespace nivor::shell {

namespace {

// Gives none when the value or anything nested in it has no channel form. Each list or map adds
// one level of depth, which also bounds the recursion.
std::optional<QVariant> normalise(const QVariant& value, int depth) {
  if (depth > kMaxValueDepth) return std::nullopt;
  // Only an invalid value becomes null here; a null QString is still valid and stays a string.
  if (value.isNull() && !value.isValid()) return QVariant();
  switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return QVariant();
    case QMetaType::Bool:
      return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      // Integers travel as signed 64-bit: 9223372036854775807 passes, while one more is refused
      // because it would turn negative.
      if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return QVariant(static_cast<qint64>(v));
    }
    case QMetaType::Float:
    case QMetaType::Double:
      return QVariant(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return value;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QVariantList out;
      for (const QVariant& item : value.toList()) {
        auto normalised = normalise(item, depth + 1);
        // One bad item refuses the whole list; leaving it out would shift the items after it.
        if (!normalised) return std::nullopt;
        out.push_back(*normalised);
      }
      return QVariant(out);
    }
    case QMetaType::QVariantMap:
    // A hash comes out as a map, so receivers only ever meet one of the two types.
    case QMetaType::QVariantHash: {
      QVariantMap out;
      const QVariantMap in = value.toMap();
      for (auto it = in.cbegin(); it != in.cend(); ++it) {
        auto normalised = normalise(it.value(), depth + 1);
        if (!normalised) return std::nullopt;
        out.insert(it.key(), *normalised);
      }
      return QVariant(out);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<QVariant> channel_value(const QVariant& value) { return normalise(value, 0); }

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held until now would be lost by the overwrite, so it is answered first.
    if (done_) answer(ChannelError{QStringLiteral("no_answer"), {}, {}});
    done_ = std::exchange(other.done_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (done_) answer(ChannelError{QStringLiteral("no_answer"), {}, {}});
}

void Responder::answer(const ChannelReply& reply) {
  if (!done_) return;
  // done_ is emptied before the call, so a second answer does nothing, even one made from inside
  // `done`.
  Done done = std::exchange(done_, nullptr);
  done(reply);
}

void ChannelHub::set_handler(End end, const QString& channel, Handler handler) {
  auto& handlers = end == End::host ? host_handlers_ : ui_handlers_;
  // An empty handler unregisters the channel. Its place in host_order_ stays, so registering it
  // again neither moves nor doubles it.
  if (!handler) {
    handlers.remove(channel);
    return;
  }
  handlers.insert(channel, std::move(handler));
  if (end == End::host && !host_order_.contains(channel)) host_order_.push_back(channel);
}

bool ChannelHub::has_handler(End end, const QString& channel) const {
  return (end == End::host ? host_handlers_ : ui_handlers_).contains(channel);
}

void ChannelHub::call(End from, const QString& channel, const QString& method, const QVariant& arguments,
                      Responder::Done done) {
  // The answer is posted as well, so a handler that answers at once still
  // answers after call() returned.
  QPointer<ChannelHub> self(this);
  auto deliver = [self, done = std::move(done)](const ChannelReply& reply) {
    // `done` may be empty for callers that want no answer. Once the hub is gone, the answer is
    // dropped.
    if (!done || !self) return;
    QMetaObject::invokeMethod(
        self.data(), [done, reply] { done(reply); }, Qt::QueuedConnection);
  };
  // Converted before posting, but a refused value is still reported from the queued step, so
  // errors arrive as late as any other answer.
  std::optional<QVariant> value = channel_value(arguments);
  QMetaObject::invokeMethod(
      this,
      [this, from, channel, method, value = std::move(value), deliver = std::move(deliver)]() mutable {
        // Made only when the queued step runs. If the hub is destroyed before that, Qt drops the
        // step and `done` is not called.
        Responder responder(std::move(deliver));
        if (!value) {
          responder.error(QStringLiteral("bad_value"), QStringLiteral("not a channel value"));
          return;
        }
        // A call goes to the handlers of the opposite end: one from the UI is looked up among the
        // host's.
        const auto& handlers = from == End::ui ? host_handlers_ : ui_handlers_;
        auto it = handlers.constFind(channel);
        if (it == handlers.constEnd()) {
          responder.not_implemented();
          return;
        }
        // A copy: the handler may replace itself while it runs.
        Handler handler = it.value();
        handler(method, *value, std::move(responder));
      },
      Qt::QueuedConnection);
}

}  // namespace nivor::shell
