/*
 * Builds the settings, theme and texture objects and wires them in order of need: both settings
 * load before the window and the theme begin to follow them.
 */
#include "look.h"

#include <QQmlEngine>

#include "theme.h"

namespace nivor::ui {

Look start_look(UiHost& host, DesktopLook* desktop) {
  QQmlEngine& engine = host.engine;
  Look look{};
  look.language = new LanguageSetting(host.preferences, &engine);
  look.appearance = new AppearanceSetting(host.preferences, &engine);
  look.language->load();
  look.appearance->load();
  keep_window_appearance(host.channels, *look.appearance);
  // Only the fallback made here is tied to the engine; a `desktop` passed in is used as it is.
  look.desktop = desktop != nullptr ? desktop : new PortalDesktopLook(&engine);
  Theme::use_fonts();
  Theme::instance().follow(look.appearance, look.desktop);
  look.language_switch = new LanguageSwitch(*look.language, engine, &engine);
  look.frame_texture = new FrameTexture(host.channels, &engine);
  return look;
}

}  // namespace nivor::ui
