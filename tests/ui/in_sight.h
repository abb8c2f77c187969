#pragma once

// What a person sees of a window without scrolling: whether an item lies
// wholly inside the window and inside every clipping item around it, and
// how much of the window a modal popup's shade covers.

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace nivor::ui::testing {

inline QRectF scene_rect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Shown, and not cut by the window's edges or a scrolling view's.
inline bool in_sight(const QQuickItem* item) {
  if (item == nullptr || !item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
  const QRectF rect = scene_rect(item).adjusted(0.5, 0.5, -0.5, -0.5);
  if (!QRectF(QPointF(0, 0), item->window()->size()).contains(rect)) return false;
  for (const QQuickItem* at = item->parentItem(); at != nullptr; at = at->parentItem()) {
    if (at->clip() && !scene_rect(at).contains(rect)) return false;
  }
  return true;
}

// The union of the shade layers a modal popup laid over the window.
inline QRectF shaded(QQuickWindow& window) {
  QRectF shade;
  const auto add = [&shade](const auto& self, const QQuickItem* item) -> void {
    if (!item->isVisible()) return;
    shade = shade.united(scene_rect(item));
    for (const QQuickItem* child : item->childItems()) self(self, child);
  };
  for (const QQuickItem* layer : window.contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (const QQuickItem* child : layer->childItems()) {
      if (!child->inherits("QQuickPopupItem")) add(add, child);
    }
  }
  return shade;
}

}  // namespace nivor::ui::testing
