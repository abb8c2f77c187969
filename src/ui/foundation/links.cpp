/*
 * Recognises join links and holds the newest until it is taken. Links come as calls on the channel
 * or as the reply to the initial question; both pass through arrived, which brings them to the web
 * form, stores them and signals, after which a listener calls take.
 */
#include "links.h"

#include <QPointer>
#include <QRegularExpression>

#include "nivor/bridge/link_prefix.h"

namespace nivor::ui {

namespace {

const QString kLinksChannel = QStringLiteral("nivor/links");
constexpr QLatin1StringView kCustomLinkPrefix("nivor://j/");

QLatin1StringView site_prefix() {
  return QLatin1StringView(nivor::bridge::kLinkPrefix.data(), static_cast<qsizetype>(nivor::bridge::kLinkPrefix.size()));
}

bool is_link_word(const QString& text) {
  static const QRegularExpression word(QStringLiteral("^[0-9A-Za-z_-]+$"));
  return word.match(text).hasMatch();
}

}  // namespace

std::optional<QString> shareLinkFrom(const QString& text) {
  const QString link = text.trimmed();
  // The first # divides id and token; a second one would be part of the token and fail the word
  // test.
  const qsizetype hash = link.indexOf(u'#');
  if (hash < 0) return std::nullopt;
  const QStringView head = QStringView(link).left(hash);
  const QString token = link.mid(hash + 1);
  QStringView id;
  if (head.startsWith(site_prefix())) {
    id = head.mid(site_prefix().size());
  } else if (head.startsWith(kCustomLinkPrefix)) {
    id = head.mid(kCustomLinkPrefix.size());
  } else {
    return std::nullopt;
  }
  if (id.endsWith(u'/')) id.chop(1);
  const QString share_id = id.toString();
  if (!is_link_word(share_id) || !is_link_word(token)) return std::nullopt;
  return site_prefix() + share_id + u'#' + token;
}

IncomingLinks::IncomingLinks(HostChannels& channels, QObject* parent) : QObject(parent), channels_(channels) {}

void IncomingLinks::start() {
  // The callbacks can outlive this object; the guarded pointer is null then.
  const QPointer<IncomingLinks> self(this);
  // Installed before the question below, so a link that comes in between is not missed.
  channels_.set_handler(kLinksChannel, [self](const QString& method, const QVariant& arguments, ChannelAnswer answer) {
    if (self && method == QLatin1String("link") && arguments.metaType().id() == QMetaType::QString) {
      self->arrived(arguments.toString());
    }
    // Answered in each case, also when the call was ignored.
    answer(QVariant());
  });
  // No handler or a platform error: no initial link; later links still come.
  channels_.call(kLinksChannel, QStringLiteral("initial"), {}, [self](const ChannelReply& reply) {
    const QVariant* value = std::get_if<QVariant>(&reply);
    if (self && value != nullptr && value->metaType().id() == QMetaType::QString) self->arrived(value->toString());
  });
}

void IncomingLinks::arrived(const QString& text) {
  std::optional<QString> link = shareLinkFrom(text);
  if (!link) return;
  // Stored before the signal, so a slot can call take at once.
  pending_ = std::move(link);
  emit linkArrived();
}

std::optional<QString> IncomingLinks::take() { return std::exchange(pending_, std::nullopt); }

}  // namespace nivor::ui
