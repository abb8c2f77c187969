/*
 * Passes the title and text of a "show" call to the notifier, after answering the caller; a
 * missing title becomes "Nivor" and a missing text stays empty.
 */
#include "nivor/shell/notices.h"

#include "nivor/shell/native_texts.h"

namespace nivor::shell {

void EntryNotices::handle(const QString& method, const QVariant& arguments, Responder responder) {
  auto texts = method == QLatin1String("show") ? text_map(arguments) : std::nullopt;
  if (!texts) {
    responder.not_implemented();
    return;
  }
  responder.value();
  notifier_.show(texts->value(QStringLiteral("title"), QStringLiteral("Nivor")),
                 texts->value(QStringLiteral("text")));
}

}  // namespace nivor::shell
