#pragma once

// The texts of the host's own menus and panels, in the user's language. The
// UI program sends them on "nivor/texts"; until then the English defaults
// stand. GUI thread only.

#include <QHash>
#include <QString>

#include "nivor/shell/channels.h"

namespace nivor::shell {

class NativeTexts {
 public:
  NativeTexts();

  // The text of `key`, or the key itself when there is none.
  QString get(const QString& key) const;
  // Replaces or adds each entry; other keys keep their texts.
  void merge(const QHash<QString, QString>& texts);

  // "nivor/texts": "set" with a map of texts to texts.
  void handle(const QString& method, const QVariant& arguments, Responder responder);

 private:
  QHash<QString, QString> texts_;
};

// The map of texts to texts in `value`, or none when it is anything else.
std::optional<QHash<QString, QString>> text_map(const QVariant& value);

}  // namespace nivor::shell
