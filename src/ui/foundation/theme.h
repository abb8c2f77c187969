#pragma once

// The app's colour roles (one light and one dark set), its text styles and the
// theme that QML reads as the singleton `Theme`: `Theme.colors.<role>`,
// `Theme.dark`, `Theme.titleLarge` and the other text styles.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <array>

class QQmlEngine;
class QJSEngine;
class QVariantAnimation;

namespace nivor::ui {

class AppearanceSetting;
class DesktopLook;

enum class ColorRole {
  accent,
  primary,
  accent_strong,
  accent_soft,
  accent_soft_border,
  on_accent,
  on_accent_muted,
  accent_deep,
  secondary_container,
  on_secondary_container,
  warning,
  warning_strong,
  warning_soft,
  success,
  neutral,
  danger_text,
  danger,
  background,
  surface,
  surface_raised,
  surface_tinted,
  surface_muted,
  hairline,
  outline,
  outline_strong,
  text_faint,
  text,
  text_secondary,
  text_muted,
  notice_background,
  notice_border,
  notice_text,
  success_text,
  error_background,
  error_border,
  error_text
};
inline constexpr std::size_t kColorRoles = 36;
using ColorSet = std::array<QRgb, kColorRoles>;

const ColorSet& light_colors();
const ColorSet& dark_colors();
// The role's name as QML reads it ("accentSoft").
const char* color_role_name(ColorRole role);

// The colours the UI draws with now; during a switch of theme they pass from
// one set to the other.
class NivorColors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("read through Theme.colors")
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor accentStrong READ accent_strong NOTIFY changed)
  Q_PROPERTY(QColor accentSoft READ accent_soft NOTIFY changed)
  Q_PROPERTY(QColor accentSoftBorder READ accent_soft_border NOTIFY changed)
  Q_PROPERTY(QColor onAccent READ on_accent NOTIFY changed)
  Q_PROPERTY(QColor onAccentMuted READ on_accent_muted NOTIFY changed)
  Q_PROPERTY(QColor accentDeep READ accent_deep NOTIFY changed)
  Q_PROPERTY(QColor secondaryContainer READ secondary_container NOTIFY changed)
  Q_PROPERTY(QColor onSecondaryContainer READ on_secondary_container NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(QColor warningStrong READ warning_strong NOTIFY changed)
  Q_PROPERTY(QColor warningSoft READ warning_soft NOTIFY changed)
  Q_PROPERTY(QColor success READ success NOTIFY changed)
  Q_PROPERTY(QColor neutral READ neutral NOTIFY changed)
  Q_PROPERTY(QColor dangerText READ danger_text NOTIFY changed)
  Q_PROPERTY(QColor danger READ danger NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor surfaceRaised READ surface_raised NOTIFY changed)
  Q_PROPERTY(QColor surfaceTinted READ surface_tinted NOTIFY changed)
  Q_PROPERTY(QColor surfaceMuted READ surface_muted NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor outline READ outline NOTIFY changed)
  Q_PROPERTY(QColor outlineStrong READ outline_strong NOTIFY changed)
  Q_PROPERTY(QColor textFaint READ text_faint NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor textSecondary READ text_secondary NOTIFY changed)
  Q_PROPERTY(QColor textMuted READ text_muted NOTIFY changed)
  Q_PROPERTY(QColor noticeBackground READ notice_background NOTIFY changed)
  Q_PROPERTY(QColor noticeBorder READ notice_border NOTIFY changed)
  Q_PROPERTY(QColor noticeText READ notice_text NOTIFY changed)
  Q_PROPERTY(QColor successText READ success_text NOTIFY changed)
  Q_PROPERTY(QColor errorBackground READ error_background NOTIFY changed)
  Q_PROPERTY(QColor errorBorder READ error_border NOTIFY changed)
  Q_PROPERTY(QColor errorText READ error_text NOTIFY changed)

 public:
  explicit NivorColors(QObject* parent = nullptr);

  QColor at(ColorRole role) const { return QColor::fromRgb(shown_[static_cast<std::size_t>(role)]); }
  QColor accent() const { return at(ColorRole::accent); }
  QColor primary() const { return at(ColorRole::primary); }
  QColor accent_strong() const { return at(ColorRole::accent_strong); }
  QColor accent_soft() const { return at(ColorRole::accent_soft); }
  QColor accent_soft_border() const { return at(ColorRole::accent_soft_border); }
  QColor on_accent() const { return at(ColorRole::on_accent); }
  QColor on_accent_muted() const { return at(ColorRole::on_accent_muted); }
  QColor accent_deep() const { return at(ColorRole::accent_deep); }
  QColor secondary_container() const { return at(ColorRole::secondary_container); }
  QColor on_secondary_container() const { return at(ColorRole::on_secondary_container); }
  QColor warning() const { return at(ColorRole::warning); }
  QColor warning_strong() const { return at(ColorRole::warning_strong); }
  QColor warning_soft() const { return at(ColorRole::warning_soft); }
  QColor success() const { return at(ColorRole::success); }
  QColor neutral() const { return at(ColorRole::neutral); }
  QColor danger_text() const { return at(ColorRole::danger_text); }
  QColor danger() const { return at(ColorRole::danger); }
  QColor background() const { return at(ColorRole::background); }
  QColor surface() const { return at(ColorRole::surface); }
  QColor surface_raised() const { return at(ColorRole::surface_raised); }
  QColor surface_tinted() const { return at(ColorRole::surface_tinted); }
  QColor surface_muted() const { return at(ColorRole::surface_muted); }
  QColor hairline() const { return at(ColorRole::hairline); }
  QColor outline() const { return at(ColorRole::outline); }
  QColor outline_strong() const { return at(ColorRole::outline_strong); }
  QColor text_faint() const { return at(ColorRole::text_faint); }
  QColor text() const { return at(ColorRole::text); }
  QColor text_secondary() const { return at(ColorRole::text_secondary); }
  QColor text_muted() const { return at(ColorRole::text_muted); }
  QColor notice_background() const { return at(ColorRole::notice_background); }
  QColor notice_border() const { return at(ColorRole::notice_border); }
  QColor notice_text() const { return at(ColorRole::notice_text); }
  QColor success_text() const { return at(ColorRole::success_text); }
  QColor error_background() const { return at(ColorRole::error_background); }
  QColor error_border() const { return at(ColorRole::error_border); }
  QColor error_text() const { return at(ColorRole::error_text); }

  // Shows `from` blended into `to` by `t` (0..1).
  void show(const ColorSet& from, const ColorSet& to, double t);
  const ColorSet& shown() const { return shown_; }

 signals:
  void changed();

 private:
  ColorSet shown_;
};

// A text style: font (size in pixels, weight) and line height (proportional).
struct TextStyle {
  int pixel_size;
  QFont::Weight weight;
  double line_height;
};

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY dark_changed)
  Q_PROPERTY(nivor::ui::NivorColors* colors READ colors CONSTANT)
  Q_PROPERTY(bool reducedMotion READ reduced_motion NOTIFY reduced_motion_changed)
  Q_PROPERTY(QStringList fontFamilies READ font_families CONSTANT)
  Q_PROPERTY(QFont headlineSmall READ headline_small CONSTANT)
  Q_PROPERTY(QFont titleLarge READ title_large CONSTANT)
  Q_PROPERTY(QFont titleMedium READ title_medium CONSTANT)
  Q_PROPERTY(QFont bodyLarge READ body_large CONSTANT)
  Q_PROPERTY(QFont bodyMedium READ body_medium CONSTANT)
  Q_PROPERTY(QFont bodySmall READ body_small CONSTANT)
  Q_PROPERTY(QFont labelLarge READ label_large CONSTANT)

 public:
  static constexpr int kSwitchMs = 200;

  // The one theme of the process.
  static Theme& instance();
  // For the QML engine: the process's theme, which the engine does not own.
  static Theme* create(QQmlEngine* engine, QJSEngine* script_engine);

  // Dark when the setting says dark, or says system and the desktop prefers
  // dark; light without a setting. Reduced motion is the desktop's. Either
  // may be null.
  void follow(AppearanceSetting* setting, DesktopLook* desktop);

  bool dark() const { return dark_; }
  bool reduced_motion() const;
  NivorColors* colors() { return &colors_; }

  // Latin first, then the Thai and Lao faces: each glyph comes from the
  // first family that has it.
  static QStringList font_families();
  // The application font with those families; once at start-up.
  static void use_fonts();

  // headlineSmall, titleLarge, titleMedium, bodyLarge, bodyMedium,
  // bodySmall, labelLarge, and the button labels buttonFilled,
  // buttonOutlined, buttonText; an unknown name gives bodyMedium.
  Q_INVOKABLE static QFont font(const QString& style);
  // The style's font, bold when asked and at `pixel_size` when above 0: a
  // text that changed `font.*` itself would lose the style's families.
  Q_INVOKABLE static QFont styledFont(const QString& style, bool bold, int pixel_size);
  Q_INVOKABLE static double lineHeight(const QString& style);

  QFont headline_small() const { return font(QStringLiteral("headlineSmall")); }
  QFont title_large() const { return font(QStringLiteral("titleLarge")); }
  QFont title_medium() const { return font(QStringLiteral("titleMedium")); }
  QFont body_large() const { return font(QStringLiteral("bodyLarge")); }
  QFont body_medium() const { return font(QStringLiteral("bodyMedium")); }
  QFont body_small() const { return font(QStringLiteral("bodySmall")); }
  QFont label_large() const { return font(QStringLiteral("labelLarge")); }

 signals:
  void dark_changed();
  void reduced_motion_changed();

 private:
  explicit Theme(QObject* parent);
  void update();

  QPointer<AppearanceSetting> setting_;
  QPointer<DesktopLook> desktop_;
  QMetaObject::Connection setting_connection_;
  QMetaObject::Connection desktop_connection_;
  bool dark_ = false;
  bool reduced_motion_ = false;
  NivorColors colors_;
  ColorSet from_;
  QVariantAnimation* switch_ = nullptr;
};

}  // namespace nivor::ui
