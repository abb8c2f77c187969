#pragma once

// App facts for the UI program and the core: the version, the install facts
// that every rendezvous greeting carries, diagnostic notes, the time zone.

#include <string>
#include <string_view>

#include "nivor/transport/signal.h"

namespace nivor::bridge::services {

inline constexpr std::string_view kAppVersion = "1.0.4";

// The start-up call: the bridge's process set-up, then the note "app started".
void init_app();

// One debug-log line: a tab, "own-ask: " and the text.
void ask_note(std::string_view text);

// Replaces the three install facts together.
void set_install_facts(std::string install_id, bool new_install, std::string install_source);

// The greeting identity: the given texts and a copy of the install facts
// (empty texts and false before set_install_facts).
transport::AppIdentity install_identity(std::string access_token, std::string app_version, std::string platform);

// The IANA name of this computer's time zone ("UTC" when none is known).
std::string device_time_zone();

// Binds every operation of this library to its function id.
void install_operations();

}  // namespace nivor::bridge::services
