#pragma once
// The order sync on the seller's request.
#include "app/command.h"

namespace pw::commands {

// One sync run now: its ImportCounts, or why it could not run.
CommandResult sync_now(App& app, const Args& args);

}  // namespace pw::commands
