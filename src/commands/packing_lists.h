#pragma once
// The packing-list command: one A4 PDF per call, per session and buyer or
// for all of them, into "packlisten" of the data directory.
#include "app/command.h"

namespace pw::commands {

CommandResult create_packing_list(App& app, const Args& args);

}  // namespace pw::commands
