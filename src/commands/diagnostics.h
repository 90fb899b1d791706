#pragma once
// The log viewer of the support pane: where the log lies and its last lines.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/dispatcher.h"

namespace pw::commands {

CommandResult log_path(App& app, const Args& args);
CommandResult recent_log(App& app, const Args& args);

// The last `count` lines of a log file, oldest first. Reading stops at the
// first line that is not valid UTF-8; an unreadable file gives no lines.
std::vector<std::string> tail_lines(const std::filesystem::path& file, uint64_t count);

}  // namespace pw::commands
