#pragma once

// The gallery's text audit: after each shot, every shown text of the window
// is measured against the picture. A finding is a translated label that is
// elided, a text wider than its box, or enabled text under 4.5:1 against
// the background it was drawn on.

#include <QList>
#include <QSet>
#include <QString>
#include <QTranslator>

class QImage;
class QQuickWindow;

namespace nivor::ui::gallery {

// Sees every text the program asks to have translated and answers none, so
// the translators installed before it still do the work. Install it last
// (again after each language switch) so it is asked first.
class TranslationRecorder : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override;
  // The literal pieces (between %1, %n …) of every recorded text as the
  // installed translators give it now; pieces without letters are left out.
  QStringList label_pieces() const;

 private:
  struct Key {
    QByteArray context, source, disambiguation;
    int n;
    friend bool operator==(const Key&, const Key&) = default;
    friend size_t qHash(const Key& key, size_t seed) {
      return qHashMulti(seed, key.context, key.source, key.disambiguation, key.n);
    }
  };
  mutable QSet<Key> seen_;
  mutable bool quiet_ = false;
};

struct TextFinding {
  QString kind;  // "elided", "overflow", "contrast"
  QString text;
  QString detail;
  QString where;  // the nearest named items, innermost first
};

QList<TextFinding> audit_texts(QQuickWindow& window, const QImage& picture, const QStringList& label_pieces);

}  // namespace nivor::ui::gallery
