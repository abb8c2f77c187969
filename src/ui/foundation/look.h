#pragma once

// Language, appearance and theme as start-up sets them up.

#include "appearance.h"
#include "frame_texture.h"
#include "language.h"
#include "nivor/ui/host.h"

namespace nivor::ui {

struct Look {
  LanguageSetting* language;
  AppearanceSetting* appearance;
  DesktopLook* desktop;
  LanguageSwitch* language_switch;
  FrameTexture* frame_texture;
};

// Loads both settings, sends the appearance to the window (and again on
// every change), lets the theme follow the setting and `desktop` (the
// settings portal when null) and the translator follow the language. All of
// it lives as long as the engine.
Look start_look(UiHost& host, DesktopLook* desktop = nullptr);

}  // namespace nivor::ui
