/*
 * Lists the items of a window in paint order, then judges the texts among them against the
 * rendered picture and against what was painted after them. audit_texts() picks the roots, lets
 * the walk collect all of them and audits last, because whether a text is covered depends on later
 * entries of the list. The recorder works apart from this: it remembers translation requests while
 * the program runs, and label_pieces() turns them into the fragments by which an elided label is
 * told from elided user data.
 */
#include "text_audit.h"

#include <QColor>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nivor::ui::gallery {

namespace {

// The comparison is strict, so a ratio of exactly 4.5 passes.
constexpr double kMinContrast = 4.5;
// Compared with the opacity multiplied down the tree: two nested items at 0.8 give 0.64 and are
// still checked, two at 0.75 give 0.56 and are not.
constexpr double kDimmed = 0.6;

// Known exceptions, by the objectName of an item or one of its ancestors.
// The LINE sign-in button keeps the provider's own colours.
const QStringList kContrastExempt = {QStringLiteral("sign-in-line")};

// Turns an sRGB value between 0 and 1 into linear light, as the WCAG contrast formula needs it.
// 128 of 255 comes out near 0.216, not 0.5.
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(QRgb c) {
  return 0.2126 * channel(qRed(c) / 255.0) + 0.7152 * channel(qGreen(c) / 255.0) + 0.0722 * channel(qBlue(c) / 255.0);
}

// The order of the colours does not matter. The result runs from 1 for equal colours to 21 for
// black on white, 1.05 / 0.05; the added 0.05 also keeps the divisor above zero.
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Straight distance in RGB, from 0 to about 442 between black and white. Alpha plays no part.
double distance(QRgb a, QRgb b) {
  const double dr = qRed(a) - qRed(b);
  const double dg = qGreen(a) - qGreen(b);
  const double db = qBlue(a) - qBlue(b);
  return std::sqrt(dr * dr + dg * dg + db * db);
}

// The ink's own alpha is not read here, so the caller must have multiplied it into `alpha`. Black
// at 0.5 on white gives 127.5, rounded to 128 in each channel.
QRgb blend(const QColor& ink, double alpha, QRgb ground) {
  const auto mix = [alpha](int top, int under) { return static_cast<int>(std::lround(top * alpha + under * (1 - alpha))); };
  return qRgb(mix(ink.red(), qRed(ground)), mix(ink.green(), qGreen(ground)), mix(ink.blue(), qBlue(ground)));
}

// The limit of three counts names, not steps: unnamed items are passed over on the way up.
QString where(const QQuickItem* item) {
  QStringList names;
  for (const QQuickItem* at = item; at != nullptr && names.size() < 3; at = at->parentItem()) {
    if (!at->objectName().isEmpty()) names << at->objectName();
  }
  return names.join(QStringLiteral(" < "));
}

bool exempt(const QQuickItem* item, const QStringList& names) {
  for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
    if (names.contains(at->objectName())) return true;
  }
  return false;
}

// Pieces are searched for inside the text because the shown text has its placeholders filled in
// and no longer equals the translation. With no pieces nothing is a label, and no elision is
// reported.
bool is_label(const QString& text, const QStringList& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const QString& piece) { return text.contains(piece); });
}

// Holds references to the picture and the pieces, so both must outlive it. The picture must have
// 32-bit pixels, as its lines are read as QRgb.
struct Walk {
  const QImage& picture;
  const QStringList& pieces;
  QList<TextFinding> findings;

  // `hidden` and `opacity` bear on the contrast check alone; a covered or dimmed text is still
  // reported when it is elided or too wide.
  void text(QQuickItem* item, const QRectF& shown, double opacity, bool hidden) {
    const QString content = item->property("text").toString();
    if (content.trimmed().isEmpty()) return;
    const bool plain_text = item->inherits("QQuickText");
    const bool input = item->inherits("QQuickTextInput");
    if (plain_text && item->property("truncated").toBool() && is_label(content, pieces)) {
      findings.append({QStringLiteral("elided"), content, {}, where(item)});
    }
    // A field scrolls its text; only laid-out texts must fit.
    const double content_width = item->property("contentWidth").toDouble();
    // One pixel of slack takes up rounding: 120.8 in a box of 120 passes, 121.5 does not.
    if (!input && content_width > item->width() + 1) {
      findings.append({QStringLiteral("overflow"), content,
                       QStringLiteral("%1 px in a box of %2").arg(content_width, 0, 'f', 0).arg(item->width(), 0, 'f', 0),
                       where(item)});
    }
    // Disabled texts, and texts dimmed to half strength with the part they
    // belong to, say "not now": no contrast is asked of them.
    if (!hidden && item->isEnabled() && opacity > kDimmed && !exempt(item, kContrastExempt)) {
      check_contrast(item, content, shown, opacity);
    }
  }

  void check_contrast(QQuickItem* item, const QString& content, const QRectF& shown, double opacity) {
    const QColor ink = item->property("color").value<QColor>();
    const double alpha = ink.alphaF() * opacity;
    if (alpha < 0.05) return;
    // Scene coordinates serve as pixel positions, so the picture needs one pixel per scene unit.
    // Cutting the box to the picture keeps the line reads below in range.
    const QRect box = shown.toAlignedRect().intersected(picture.rect());
    if (box.width() < 2 || box.height() < 2) return;
    // The ground: the commonest colour in the box that is not the ink.
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      for (int x = box.left(); x <= box.right(); ++x) {
        const QRgb pixel = line[x] | 0xff000000u;
        if (distance(pixel, ink.rgb()) > 24) ++counts[pixel];
      }
    }
    // Every pixel is close to the ink, so there is no ground to measure against.
    if (counts.isEmpty()) return;
    const QRgb ground = std::max_element(counts.constKeyValueBegin(), counts.constKeyValueEnd(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; })
                            ->first;
    // The ink as it should look on this ground. The name hides the member list `drawn` inside this
    // method.
    const QRgb drawn = blend(ink, alpha, ground);
    // Something else lies over the text where no pixel comes near its ink.
    const double apart = distance(drawn, ground);
    // Smoothed thin strokes seldom reach the full ink, so a pixel within 40% of the way from ink
    // to ground is enough: for black on white, closer than about 177 of 442.
    bool seen = false;
    for (int y = box.top(); y <= box.bottom() && !seen; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      for (int x = box.left(); x <= box.right() && !seen; ++x) seen = distance(line[x] | 0xff000000u, drawn) < 0.4 * apart;
    }
    if (!seen) return;
    const double ratio = contrast(drawn, ground);
    if (ratio < kMinContrast) {
      findings.append({QStringLiteral("contrast"), content,
                       QStringLiteral("%1:1, %2 on %3")
                           .arg(ratio, 0, 'f', 2)
                           .arg(QColor(drawn).name(), QColor(ground).name()),
                       where(item)});
    }
  }

  // Every shown item in the order it is painted, with what of it the
  // clips leave and whether it hides what lies under it.
  struct Drawn {
    QQuickItem* item;
    QRectF shown;
    double opacity;
    bool opaque;
  };
  // The order is what covered() relies on: a higher index means painted later.
  std::vector<Drawn> drawn;

  // Errs towards "does not hide": a gradient may have see-through stops, so a rectangle with one
  // is not counted. The 0.99 leaves room for rounding in the multiplied opacity.
  static bool hides(const QQuickItem* item, double opacity) {
    if (!item->inherits("QQuickRectangle") || opacity < 0.99) return false;
    if (item->property("color").value<QColor>().alpha() < 255) return false;
    const QJSValue gradient = item->property("gradient").value<QJSValue>();
    return gradient.isUndefined() || gradient.isNull();
  }

  // Clip and opacity are passed by value, so what one branch narrows does not reach its siblings.
  // An invisible item ends its whole branch.
  void collect(QQuickItem* item, QRectF clip, double opacity) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    opacity *= item->opacity();
    const QRectF own = item->mapRectToScene(item->boundingRect());
    const QRectF shown = own.intersected(clip);
    // Set after `shown` is taken: an item's clip cuts its children, not itself.
    if (item->clip()) clip = clip.intersected(own);
    QList<QQuickItem*> children = item->childItems();
    // Qt Quick paints children with a negative z before their parent and the rest after it,
    // siblings of equal z in their given order. Hence the stable sort and the entry for the item
    // between the two loops.
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    auto child = children.begin();
    for (; child != children.end() && (*child)->z() < 0; ++child) collect(*child, clip, opacity);
    drawn.push_back({item, shown, opacity, hides(item, opacity)});
    for (; child != children.end(); ++child) collect(*child, clip, opacity);
  }

  // Half of it or more lies under something opaque painted later (a bar,
  // actions kept in sight over a scrolling body).
  bool covered(std::size_t index) const {
    const QRectF box = drawn[index].shown;
    const double area = box.width() * box.height();
    for (std::size_t later = index + 1; later < drawn.size(); ++later) {
      if (!drawn[later].opaque) continue;
      const QRectF over = drawn[later].shown.intersected(box);
      // One cover must reach half by itself; shares of several are not added up. For a text of 100
      // by 20, a bar over 12 of its rows hides 1200 of 2000 and counts.
      if (over.width() * over.height() >= 0.5 * area) return true;
    }
    return false;
  }

  void audit() {
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      QQuickItem* item = drawn[i].item;
      if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit") && !item->inherits("QQuickTextInput")) continue;
      text(item, drawn[i].shown, drawn[i].opacity, drawn[i].shown.isEmpty() || covered(i));
    }
  }
};

// A modal popup dims everything behind it: only the popups are audited then.
QList<QQuickItem*> audited_roots(QQuickWindow& window) {
  QQuickItem* root = window.contentItem();
  for (QQuickItem* child : root->childItems()) {
    if (!child->inherits("QQuickOverlay") || !child->isVisible()) continue;
    const QList<QQuickItem*> layers = child->childItems();
    // A visible layer of the overlay that is not a popup is taken for the dimmer. Popups without
    // one leave the whole window to be audited.
    const bool dimmed = std::any_of(layers.begin(), layers.end(), [](QQuickItem* layer) {
      return layer->isVisible() && !layer->inherits("QQuickPopupItem");
    });
    if (dimmed) return {child};
  }
  return {root};
}

}  // namespace

QString TranslationRecorder::translate(const char* context, const char* source, const char* disambiguation,
                                       int n) const {
  // The empty answer sends Qt on to the next translator. While label_pieces() runs, its own
  // lookups arrive here too; recording them would change the set it is looping over.
  if (!quiet_ && source != nullptr) seen_.insert({context, source, disambiguation, n});
  return {};
}

QStringList TranslationRecorder::label_pieces() const {
  static const QRegularExpression kPlaceholder(QStringLiteral("%L?\\d+|%n"));
  // Three letters at least: a shorter piece would turn up in almost any text and make it a label.
  // "Locked out for %1 seconds" leaves "Locked out for " and " seconds".
  static const QRegularExpression kLetter(QStringLiteral("\\p{L}.*\\p{L}.*\\p{L}"));
  quiet_ = true;
  QSet<QString> pieces;
  for (const Key& key : std::as_const(seen_)) {
    const QString shown = QCoreApplication::translate(key.context.constData(), key.source.constData(),
                                                      key.disambiguation.isNull() ? nullptr : key.disambiguation.constData(),
                                                      key.n);
    for (const QString& piece : shown.split(kPlaceholder, Qt::SkipEmptyParts)) {
      if (piece.contains(kLetter)) pieces.insert(piece);
    }
  }
  quiet_ = false;
  return QStringList(pieces.begin(), pieces.end());
}

QList<TextFinding> audit_texts(QQuickWindow& window, const QImage& picture, const QStringList& label_pieces) {
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  Walk walk{argb, label_pieces, {}};
  // The window is the outermost clip, so a text wholly outside it ends with an empty box and
  // counts as hidden.
  const QRectF whole(QPointF(0, 0), window.size());
  for (QQuickItem* root : audited_roots(window)) walk.collect(root, whole, 1.0);
  walk.audit();
  return walk.findings;
}

}  // namespace nivor::ui::gallery
