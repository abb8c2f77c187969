#include "nivor/shell/sharing_menu.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>

namespace nivor::shell {

namespace {

// A menu entry's or button's text as it stands: "&" would mark a shortcut.
QString literal_label(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QString inert_markup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('<')) {
      out += QChar(0xFF1C);
    } else if (c == QLatin1Char('>')) {
      out += QChar(0xFF1E);
    } else if (c == QLatin1Char('&')) {
      out += QChar(0xFF06);
    } else {
      out += c;
    }
  }
  return out;
}

QLabel* plain_label(const QString& text, int max_width) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, max_width);
  label->setText(shown);
  // Tool tips guess their format: given as rich text, escaped, they show
  // the text as it is.
  if (shown != text) {
    // A cut text takes the whole width, whatever its last characters.
    label->setFixedWidth(max_width);
    label->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
  }
  return label;
}

QIcon tray_icon() {
  // Drawn at 4× for sharp scaling; coordinates in points, y downwards.
  constexpr int kSide = 18;
  constexpr int kScale = 4;
  QPixmap pixmap(kSide * kScale, kSide * kScale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kScale, kScale);
  const QColor ink(0xf2, 0xf2, 0xf2);
  p.setPen(QPen(ink, 1.5));
  p.drawRoundedRect(QRectF(1.75, kSide - 3.75 - 11.0, 14.5, 11.0), 2.5, 2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QRectF(6.0, kSide - 9.4 - 2.2, 1.8, 2.2));
  p.drawEllipse(QRectF(10.4, kSide - 9.4 - 2.2, 1.8, 2.2));
  QPen smile(ink, 1.3);
  smile.setCapStyle(Qt::RoundCap);
  p.setPen(smile);
  p.setBrush(Qt::NoBrush);
  const double r = 2.6;
  // From 205° to 335° through the bottom.
  p.drawArc(QRectF(9.0 - r, kSide - 8.2 - r, 2 * r, 2 * r), 205 * 16, 130 * 16);
  p.end();
  return QIcon(pixmap);
}

SharingMenu::SharingMenu(const SharingBar& bar, Picked picked, bool use_tray, QObject* parent)
    : QObject(parent), bar_(bar), picked_(std::move(picked)) {
  if (use_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { build(*menu_); });
    build(*menu_);
    tray_ = std::make_unique<QSystemTrayIcon>(tray_icon());
    tray_->setContextMenu(menu_.get());
    tray_->setToolTip(inert_markup(bar_.tooltip()));
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) picked_(MenuAction::open);
    });
    tray_->show();
  }
}

SharingMenu::~SharingMenu() = default;

void SharingMenu::build(QMenu& menu) const {
  menu.clear();
  for (const MenuEntry& entry : bar_.menu()) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        menu.addSeparator();
        break;
      case MenuEntry::Kind::text:
        menu.addAction(literal_label(entry.text))->setEnabled(false);
        break;
      case MenuEntry::Kind::action: {
        QAction* action = menu.addAction(literal_label(entry.text));
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        const MenuAction what = entry.action;
        connect(action, &QAction::triggered, this, [this, what] { picked_(what); });
        break;
      }
    }
  }
}

void SharingMenu::refresh() {
  if (tray_) {
    // The host may read the tip as markup, or not: text that means the
    // same either way.
    tray_->setToolTip(inert_markup(bar_.tooltip()));
    return;
  }
  // No tray: the bar window stands in while a share runs.
  if (!bar_.sharing_text()) {
    bar_window_.reset();
    return;
  }
  make_bar_window();
}

void SharingMenu::make_bar_window() {
  bar_window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
  bar_window_->setWindowTitle(QStringLiteral("Nivor sharing"));
  auto* layout = new QHBoxLayout(bar_window_.get());
  for (const MenuEntry& entry : bar_.menu()) {
    if (entry.kind == MenuEntry::Kind::text && entry.text == *bar_.sharing_text()) {
      // The sharing text holds the viewer's name: plain, and never wider
      // than the bar is meant to be.
      layout->addWidget(plain_label(entry.text, kMaxBarTextWidth));
    }
    if (entry.kind != MenuEntry::Kind::action) continue;
    auto* button = new QPushButton(literal_label(entry.text));
    button->setCheckable(entry.checkable);
    button->setChecked(entry.checked);
    const MenuAction what = entry.action;
    connect(button, &QPushButton::clicked, this, [this, what] { picked_(what); });
    layout->addWidget(button);
  }
  bar_window_->adjustSize();
  bar_window_->show();
}

}  // namespace nivor::shell
