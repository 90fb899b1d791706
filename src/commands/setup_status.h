#pragma once
// How far the installation is set up, and where the setup wizard stands.
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult set_onboarding(App& app, const Args& args);
CommandResult setup_status(App& app, const Args& args);

// A stored wizard step: optional sign and digits, nothing else; any other
// text (also one that overflows 64 bits) reads as 0.
int64_t parse_onboarding_step(std::string_view text);

}  // namespace pw::commands
