/*
 * Holds the light and dark palettes and the text styles, and moves the shown colours from one
 * palette to the other when the app's setting or the desktop's look changes. Theme::follow
 * connects both sources to Theme::update, which works out dark and reduced motion, then jumps to
 * the new palette or starts an animation whose ticks go through NivorColors::show. Fonts stand
 * apart from this state, as static look-ups by style name. The application object must exist
 * before the first Theme::instance(), which makes it the parent.
 */
#include "theme.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QVariantAnimation>

#include "appearance.h"

namespace nivor::ui {

namespace {

// Found by position: entry i belongs to the ColorRole of value i, so a new role takes the same
// place in the enum, both palettes and kRoleNames. A missing entry still compiles and leaves a
// zero at the end. The values carry no alpha; QColor::fromRgb in NivorColors::at makes them
// opaque.
constexpr ColorSet kLightSet{
    0x0B7A84,  // accent
    0x0B7A84,  // primary
    0x075E66,  // accentStrong
    0xE3F3F4,  // accentSoft
    0xB5DEE2,  // accentSoftBorder
    0xFFFFFF,  // onAccent
    0xD3EEF0,  // onAccentMuted
    0x064148,  // accentDeep
    0xE6EEEF,  // secondaryContainer
    0x1E3A3E,  // onSecondaryContainer
    0xC2410C,  // warning
    0x9A3412,  // warningStrong
    0xFFF1E8,  // warningSoft
    0x15803D,  // success
    0x8A9499,  // neutral
    0xB42318,  // dangerText
    0xB42318,  // danger
    0xF5F6F7,  // background
    0xFFFFFF,  // surface
    0xFFFFFF,  // surfaceRaised
    0xEEF6F7,  // surfaceTinted
    0xEEF0F2,  // surfaceMuted
    0xE3E6E8,  // hairline
    0xC9CFD3,  // outline
    0x9AA4A9,  // outlineStrong
    0x9AA3A8,  // textFaint
    0x111B1F,  // text
    0x3B474C,  // textSecondary
    0x5F6B71,  // textMuted
    0xEAF4FB,  // noticeBackground
    0xBFDCF0,  // noticeBorder
    0x1D4F73,  // noticeText
    0x166534,  // successText
    0xFEF0EE,  // errorBackground
    0xF5C2BC,  // errorBorder
    0x9B1C14,  // errorText
    0x2B2F36,  // messageBackground
    0xFFFFFF,  // messageText
    0xE3A008,  // star
};

// accent and primary share one colour in the light set but differ here, as do dangerText and
// danger, so a mix-up within a pair shows only in the dark theme.
constexpr ColorSet kDarkSet{
    0x4AABB4,  // accent
    0x0A5A61,  // primary
    0x7CCBD2,  // accentStrong
    0x12343A,  // accentSoft
    0x1F4E55,  // accentSoftBorder
    0xF2FAFB,  // onAccent
    0xCBE9EC,  // onAccentMuted
    0x063B40,  // accentDeep
    0x1C2A2E,  // secondaryContainer
    0xCFE3E6,  // onSecondaryContainer
    0xD9794F,  // warning
    0xF0A27F,  // warningStrong
    0x2E1C14,  // warningSoft
    0x43A86A,  // success
    0x6B777C,  // neutral
    0xF08A80,  // dangerText
    0x9A2016,  // danger
    0x0E1416,  // background
    0x151D20,  // surface
    0x1B2528,  // surfaceRaised
    0x1A2A2E,  // surfaceTinted
    0x1A2124,  // surfaceMuted
    0x243034,  // hairline
    0x3A484D,  // outline
    0x5B6A70,  // outlineStrong
    0x66737A,  // textFaint
    0xE8EEF0,  // text
    0xC2CCD0,  // textSecondary
    0x93A0A6,  // textMuted
    0x14242E,  // noticeBackground
    0x24405A,  // noticeBorder
    0xA9CFEA,  // noticeText
    0x6FCF94,  // successText
    0x2C1614,  // errorBackground
    0x5A2621,  // errorBorder
    0xF2A49B,  // errorText
    0x1B2528,  // messageBackground
    0xE8EEF0,  // messageText
    0xE3A008,  // star
};

constexpr std::array<const char*, kColorRoles> kRoleNames{
    "accent",
    "primary",
    "accentStrong",
    "accentSoft",
    "accentSoftBorder",
    "onAccent",
    "onAccentMuted",
    "accentDeep",
    "secondaryContainer",
    "onSecondaryContainer",
    "warning",
    "warningStrong",
    "warningSoft",
    "success",
    "neutral",
    "dangerText",
    "danger",
    "background",
    "surface",
    "surfaceRaised",
    "surfaceTinted",
    "surfaceMuted",
    "hairline",
    "outline",
    "outlineStrong",
    "textFaint",
    "text",
    "textSecondary",
    "textMuted",
    "noticeBackground",
    "noticeBorder",
    "noticeText",
    "successText",
    "errorBackground",
    "errorBorder",
    "errorText",
    "messageBackground",
    "messageText",
    "star",
};

QRgb blend_rgb(QRgb from, QRgb to, double t) {
  // Adding 0.5 before the cast rounds to nearest for t in 0..1: from 11 to 74 at t = 0.5 gives
  // 42.5 + 0.5, so 43.
  const auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
  return qRgb(mix(qRed(from), qRed(to)), mix(qGreen(from), qGreen(to)), mix(qBlue(from), qBlue(to)));
}

struct NamedStyle {
  const char* name;
  TextStyle style;
};

// Theme's getters find rows by these strings, so a misspelt name raises no error and gets the
// fallback of style_named.
constexpr std::array<NamedStyle, 10> kTextStyles{{
    {"headlineSmall", {24, QFont::Bold, 1.35}},
    {"titleLarge", {18, QFont::Bold, 1.4}},
    {"titleMedium", {16, QFont::DemiBold, 1.4}},
    {"bodyLarge", {17, QFont::Normal, 1.5}},
    {"bodyMedium", {15, QFont::Normal, 1.6}},
    {"bodySmall", {13, QFont::Normal, 1.5}},
    {"labelLarge", {16, QFont::DemiBold, 1.4}},
    // Button labels: filled, outlined, text.
    {"buttonFilled", {18, QFont::DemiBold, 1.4}},
    {"buttonOutlined", {16, QFont::DemiBold, 1.4}},
    {"buttonText", {15, QFont::DemiBold, 1.4}},
}};

const TextStyle& style_named(const QString& name) {
  for (const NamedStyle& s : kTextStyles) {
    if (name == QLatin1String(s.name)) return s.style;
  }
  // bodyMedium by position: keep it fifth when adding or moving rows.
  return kTextStyles[4].style;
}

}  // namespace

const ColorSet& light_colors() { return kLightSet; }
const ColorSet& dark_colors() { return kDarkSet; }
const char* color_role_name(ColorRole role) { return kRoleNames.at(static_cast<std::size_t>(role)); }

NivorColors::NivorColors(QObject* parent) : QObject(parent), shown_(kLightSet) {}

void NivorColors::show(const ColorSet& from, const ColorSet& to, double t) {
  ColorSet next;
  // At the end the target is copied as it is, since blend_rgb would set the alpha byte, which the
  // comparison below counts as a difference.
  for (std::size_t i = 0; i < kColorRoles; ++i) next[i] = t >= 1.0 ? to[i] : blend_rgb(from[i], to[i], t);
  if (next == shown_) return;
  shown_ = next;
  emit changed();
}

Theme& Theme::instance() {
  // Owned by the application object, so it goes before Qt does.
  static QPointer<Theme> theme;
  if (!theme) theme = new Theme(QCoreApplication::instance());
  return *theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
  Theme* theme = &instance();
  // Without this the engine would take ownership and could delete an object that instance() still
  // hands out.
  QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

Theme::Theme(QObject* parent) : QObject(parent), from_(kLightSet) {
  switch_ = new QVariantAnimation(this);
  switch_->setStartValue(0.0);
  switch_->setEndValue(1.0);
  switch_->setDuration(kSwitchMs);
  // The target is chosen from dark_ at each tick, so update() sets dark_ before it starts the
  // animation.
  connect(switch_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
    colors_.show(from_, dark_ ? kDarkSet : kLightSet, t.toDouble());
  });
}

void Theme::follow(AppearanceSetting* setting, DesktopLook* desktop) {
  // Dropping the old connections first keeps a replaced source from calling update(), and a
  // repeated call from connecting twice.
  disconnect(setting_connection_);
  disconnect(desktop_connection_);
  setting_ = setting;
  desktop_ = desktop;
  if (setting != nullptr) setting_connection_ = connect(setting, &AppearanceSetting::value_changed, this, &Theme::update);
  if (desktop != nullptr) desktop_connection_ = connect(desktop, &DesktopLook::changed, this, &Theme::update);
  update();
}

bool Theme::reduced_motion() const { return reduced_motion_; }

void Theme::update() {
  // A null or destroyed setting counts as System, which leaves the choice to the desktop.
  const AppAppearance appearance = setting_ ? setting_->value() : AppAppearance::System;
  const bool desktop_dark = desktop_ && desktop_->prefers_dark();
  const bool dark = appearance == AppAppearance::Dark || (appearance == AppAppearance::System && desktop_dark);
  const bool reduced = desktop_ && desktop_->reduced_motion();
  // Settled before the dark check, so a switch in the same call already obeys the new value.
  if (reduced != reduced_motion_) {
    reduced_motion_ = reduced;
    emit reduced_motion_changed();
  }
  if (dark == dark_) return;
  dark_ = dark;
  // start() does nothing on a running animation, so a reversal has to stop it first.
  switch_->stop();
  // A copy of what is on screen, not the old palette: a reversal halfway sets out from the mixed
  // colours without a jump and takes the full kSwitchMs.
  from_ = colors_.shown();
  if (reduced_motion_) {
    colors_.show(from_, dark_ ? kDarkSet : kLightSet, 1.0);
  } else {
    switch_->start();
  }
  emit dark_changed();
}

QStringList Theme::font_families() {
  return {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Thai"), QStringLiteral("Noto Sans Lao")};
}

void Theme::use_fonts() {
  QFont font = QGuiApplication::font();
  font.setFamilies(font_families());
  QGuiApplication::setFont(font);
}

QFont Theme::font(const QString& style) {
  const TextStyle& s = style_named(style);
  QFont font;
  font.setFamilies(font_families());
  font.setPixelSize(s.pixel_size);
  font.setWeight(s.weight);
  return font;
}

QFont Theme::styledFont(const QString& style, bool bold, int pixel_size) {
  // Without bold the style keeps its own weight: titleLarge stays bold, while bodySmall with bold
  // and size 0 gives 13 pixels in bold.
  QFont f = font(style);
  if (bold) f.setWeight(QFont::Bold);
  if (pixel_size > 0) f.setPixelSize(pixel_size);
  return f;
}

double Theme::lineHeight(const QString& style) { return style_named(style).line_height; }

}  // namespace nivor::ui
