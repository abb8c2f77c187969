#pragma once

// The UI program's start-up, callable without the shared library's entry (the
// UI tests link the static module).

#include "nivor/ui/host.h"

namespace nivor::ui {

// Registers the Nivor.Ui module's types and import path with `engine`; once
// per engine.
void register_module(QQmlEngine& engine);

class UiApp;

// Starts the UI program; `done` tells how start-up ended. The app lives as
// long as the engine.
UiApp* start(UiHost host, std::function<void(bool ok, const QString& error)> done);

}  // namespace nivor::ui
