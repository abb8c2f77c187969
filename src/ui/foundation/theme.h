#pragma once

// The app's colour roles (one light and one dark set), the viewer's dark
// chrome, the recurring measures, its text styles and the theme that QML
// reads as the singleton `Theme`: `Theme.colors.<role>`, `Theme.viewer.<role>`,
// `Theme.measures.<name>`, `Theme.dark`, `Theme.titleLarge` and the other
// text styles.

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
  error_text,
  message_background,
  message_text,
  star
};
inline constexpr std::size_t kColorRoles = 39;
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
  Q_PROPERTY(QColor messageBackground READ message_background NOTIFY changed)
  Q_PROPERTY(QColor messageText READ message_text NOTIFY changed)
  Q_PROPERTY(QColor star READ star NOTIFY changed)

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
  QColor message_background() const { return at(ColorRole::message_background); }
  QColor message_text() const { return at(ColorRole::message_text); }
  QColor star() const { return at(ColorRole::star); }

  // Shows `from` blended into `to` by `t` (0..1).
  void show(const ColorSet& from, const ColorSet& to, double t);
  const ColorSet& shown() const { return shown_; }

 signals:
  void changed();

 private:
  ColorSet shown_;
};

// The viewer's chrome: the tab strip, the switcher, the waiting and cover
// layers and the file cards over the remote picture. Dark in both themes,
// since it frames a picture that may be anything.
class ViewerColors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("read through Theme.viewer")
  Q_PROPERTY(QColor ground READ ground CONSTANT)
  Q_PROPERTY(QColor strip READ strip CONSTANT)
  Q_PROPERTY(QColor tabHovered READ tab_hovered CONSTANT)
  Q_PROPERTY(QColor tabSelected READ tab_selected CONSTANT)
  Q_PROPERTY(QColor divider READ divider CONSTANT)
  Q_PROPERTY(QColor buttonHovered READ button_hovered CONSTANT)
  Q_PROPERTY(QColor thumbnail READ thumbnail CONSTANT)
  Q_PROPERTY(QColor panel READ panel CONSTANT)
  Q_PROPERTY(QColor panelBorder READ panel_border CONSTANT)
  Q_PROPERTY(QColor scrim READ scrim CONSTANT)
  Q_PROPERTY(QColor dim READ dim CONSTANT)
  Q_PROPERTY(QColor text READ text CONSTANT)
  Q_PROPERTY(QColor textSoft READ text_soft CONSTANT)
  Q_PROPERTY(QColor textDim READ text_dim CONSTANT)
  Q_PROPERTY(QColor textMuted READ text_muted CONSTANT)
  Q_PROPERTY(QColor live READ live CONSTANT)
  Q_PROPERTY(QColor liveSoft READ live_soft CONSTANT)
  Q_PROPERTY(QColor paused READ paused CONSTANT)
  Q_PROPERTY(QColor card READ card CONSTANT)
  Q_PROPERTY(QColor cardBorder READ card_border CONSTANT)
  Q_PROPERTY(QColor cardTextMuted READ card_text_muted CONSTANT)
  Q_PROPERTY(QColor cardPressed READ card_pressed CONSTANT)

 public:
  using QObject::QObject;

  // Behind the picture, and the page while a remote is on screen.
  static QColor ground() { return QColor(0x00, 0x00, 0x00); }
  static QColor strip() { return QColor(0x17, 0x19, 0x1D); }
  static QColor tab_hovered() { return QColor(0x23, 0x27, 0x2D); }
  static QColor tab_selected() { return QColor(0x2E, 0x33, 0x3B); }
  static QColor divider() { return QColor(0x30, 0x35, 0x3C); }
  static QColor button_hovered() { return QColor(0x3A, 0x3F, 0x47); }
  static QColor thumbnail() { return QColor(0x20, 0x24, 0x2A); }
  // A notice laid over the picture, nearly opaque.
  static QColor panel() { return QColor::fromRgbF(0.08f, 0.09f, 0.11f, 0.92f); }
  static QColor panel_border() { return QColor(0x3A, 0x3F, 0x47); }
  // Darkens the picture under a layer that takes the eye (the drop cover).
  static QColor scrim() { return QColor::fromRgbF(0.f, 0.f, 0.f, 0.6f); }
  // Behind a modal dialog over the viewer.
  static QColor dim() { return QColor::fromRgbF(0.f, 0.f, 0.f, 0.38f); }
  static QColor text() { return QColor(0xFF, 0xFF, 0xFF); }
  static QColor text_soft() { return QColor(0xE6, 0xE9, 0xED); }
  static QColor text_dim() { return QColor(0xD6, 0xDB, 0xE1); }
  static QColor text_muted() { return QColor(0xA3, 0xAB, 0xB5); }
  // A tab on screen, and the lighter mark of a group of displays.
  static QColor live() { return QColor(0x34, 0xC7, 0x59); }
  static QColor live_soft() { return QColor(0x7E, 0xE0, 0x8F); }
  static QColor paused() { return QColor(0xF5, 0xA6, 0x23); }
  static QColor card() { return QColor(0x1C, 0x1F, 0x22, 0xF2); }
  static QColor card_border() { return QColor(0x3A, 0x40, 0x46); }
  static QColor card_text_muted() { return QColor(0xB7, 0xBE, 0xC4); }
  static QColor card_pressed() { return QColor(0xFF, 0xFF, 0xFF, 0x33); }
};

// The measures that recur across the screens, in pixels: the buttons' and
// fields' shapes, the cards', the page's margins and the usual gaps.
class NivorMeasures : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("read through Theme.measures")
  Q_PROPERTY(int touchTarget READ touch_target CONSTANT)
  Q_PROPERTY(int filledButtonHeight READ filled_button_height CONSTANT)
  Q_PROPERTY(int filledButtonRadius READ filled_button_radius CONSTANT)
  Q_PROPERTY(int outlinedButtonHeight READ outlined_button_height CONSTANT)
  Q_PROPERTY(int outlinedButtonRadius READ outlined_button_radius CONSTANT)
  Q_PROPERTY(int mediumRadius READ medium_radius CONSTANT)
  Q_PROPERTY(int fieldPaddingX READ field_padding_x CONSTANT)
  Q_PROPERTY(int fieldPaddingY READ field_padding_y CONSTANT)
  Q_PROPERTY(int cardRadius READ card_radius CONSTANT)
  Q_PROPERTY(int choiceRadius READ choice_radius CONSTANT)
  Q_PROPERTY(int smallRadius READ small_radius CONSTANT)
  Q_PROPERTY(int gap READ gap CONSTANT)
  Q_PROPERTY(int buttonGap READ button_gap CONSTANT)
  Q_PROPERTY(int sectionGap READ section_gap CONSTANT)
  Q_PROPERTY(int contentWidth READ content_width CONSTANT)
  Q_PROPERTY(int wideFrom READ wide_from CONSTANT)
  Q_PROPERTY(int sideMarginWide READ side_margin_wide CONSTANT)
  Q_PROPERTY(int sideMarginNarrow READ side_margin_narrow CONSTANT)

 public:
  using QObject::QObject;

  // The smallest side of anything tapped.
  static int touch_target() { return 44; }
  static int filled_button_height() { return 56; }
  static int filled_button_radius() { return 16; }
  static int outlined_button_height() { return 52; }
  static int outlined_button_radius() { return 14; }
  // Text fields, code boxes, icon tiles, card buttons, the message bar.
  static int medium_radius() { return 12; }
  static int field_padding_x() { return 16; }
  static int field_padding_y() { return 14; }
  // Section cards and the page's card.
  static int card_radius() { return 16; }
  // Choice and warning cards.
  static int choice_radius() { return 14; }
  // Text and quiet buttons, small tiles.
  static int small_radius() { return 10; }
  // Between cards of a grid and the parts of a card.
  static int gap() { return 12; }
  // Between buttons side by side or stacked.
  static int button_gap() { return 10; }
  // Between the sections of a page.
  static int section_gap() { return 16; }
  static int content_width() { return 560; }
  // From this width a page lays its actions beside the content.
  static int wide_from() { return 720; }
  static int side_margin_wide() { return 28; }
  static int side_margin_narrow() { return 20; }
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
  Q_PROPERTY(nivor::ui::ViewerColors* viewer READ viewer CONSTANT)
  Q_PROPERTY(nivor::ui::NivorMeasures* measures READ measures CONSTANT)
  Q_PROPERTY(bool reducedMotion READ reduced_motion NOTIFY reduced_motion_changed)
  Q_PROPERTY(QStringList fontFamilies READ font_families CONSTANT)
  Q_PROPERTY(QFont headlineSmall READ headline_small CONSTANT)
  Q_PROPERTY(QFont titleLarge READ title_large CONSTANT)
  Q_PROPERTY(QFont titleMedium READ title_medium CONSTANT)
  Q_PROPERTY(QFont bodyLarge READ body_large CONSTANT)
  Q_PROPERTY(QFont bodyMedium READ body_medium CONSTANT)
  Q_PROPERTY(QFont bodySmall READ body_small CONSTANT)
  Q_PROPERTY(QFont labelLarge READ label_large CONSTANT)
  Q_PROPERTY(QColor sheetShade READ sheet_shade CONSTANT)

 public:
  static constexpr int kSwitchMs = 200;

  // The one theme of the process.
  static Theme& instance();
  // For the QML engine: the process's theme, which the engine does not own.
  static Theme* create(QQmlEngine* engine, QJSEngine* script_engine);
  // Behind a bottom sheet, over the whole window, in either theme.
  static QColor sheet_shade() { return QColor::fromRgbF(0.f, 0.f, 0.f, 0.5f); }

  // Dark when the setting says dark, or says system and the desktop prefers
  // dark; light without a setting. Reduced motion is the desktop's. Either
  // may be null.
  void follow(AppearanceSetting* setting, DesktopLook* desktop);

  bool dark() const { return dark_; }
  bool reduced_motion() const;
  NivorColors* colors() { return &colors_; }
  ViewerColors* viewer() { return &viewer_; }
  NivorMeasures* measures() { return &measures_; }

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
  ViewerColors viewer_;
  NivorMeasures measures_;
  ColorSet from_;
  QVariantAnimation* switch_ = nullptr;
};

}  // namespace nivor::ui
