/*
 * Checks the form of join links and passes them to the UI. Until the UI asks for "initial",
 * deliver keeps just the latest link; after that, links go straight out.
 */
#include "nivor/shell/links.h"

#include <QRegularExpression>

namespace nivor::shell {

bool is_join_link(const QString& text) {
  if (text.size() > kMaxLinkLength) return false;
  static const QRegularExpression form(QStringLiteral("^nivor://j/([0-9A-Za-z_-]+)/?#([0-9A-Za-z_-]+)$"));
  return form.match(text).hasMatch();
}

void LinkChannel::deliver(const QString& link) {
  if (ui_listens_) {
    channels_.call(End::host, QStringLiteral("nivor/links"), QStringLiteral("link"), link);
  } else {
    waiting_ = link;
  }
}

void LinkChannel::handle(const QString& method, const QVariant&, Responder responder) {
  if (method != QLatin1String("initial")) {
    responder.not_implemented();
    return;
  }
  ui_listens_ = true;
  // The exchange empties the slot, so a second "initial" gets null, not the same link again.
  responder.value(waiting_ ? QVariant(*std::exchange(waiting_, std::nullopt)) : QVariant());
}

}  // namespace nivor::shell
