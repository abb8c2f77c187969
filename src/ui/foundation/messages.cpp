#include "messages.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace nivor::ui {

Messages& Messages::instance() {
  static Messages* one = new Messages();
  return *one;
}

Messages* Messages::create(QQmlEngine*, QJSEngine*) {
  Messages* one = &instance();
  QJSEngine::setObjectOwnership(one, QJSEngine::CppOwnership);
  return one;
}

void Messages::show(const QString& text, int ms) {
  if (text.isEmpty()) return;
  emit shown(text, ms);
}

void Messages::hide() { emit hidden(); }

}  // namespace nivor::ui
