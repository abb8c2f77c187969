#include "messages.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>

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

void Messages::setBarReach(double reach) {
  reach = std::max(0.0, reach);
  if (reach == bar_reach_) return;
  bar_reach_ = reach;
  emit barReachChanged();
}

}  // namespace nivor::ui
