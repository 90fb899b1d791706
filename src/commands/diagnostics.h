#pragma once
// The support tools: the log viewer, the diagnostics package, showing a file
// of the data directory in the file manager, and the page's own log lines.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "core/app_error.h"

namespace pw::commands {

CommandResult export_diagnostics(App& app, const Args& args);
// Answered at once beside the command thread, never behind it: null while
// no call runs there, else the one that does ({"command", "since" (UTC),
// "running_ms", "stuck"}). The page asks every few seconds: a slow command
// reads as busy, one past its bound as stuck, and a heartbeat left
// unanswered as a program that hangs (as opposed to being gone).
CommandResult program_heartbeat(App& app, const Args& args);
CommandResult log_frontend(App& app, const Args& args);
CommandResult log_path(App& app, const Args& args);
CommandResult recent_log(App& app, const Args& args);
CommandResult reveal_path(App& app, const Args& args);

// The last `count` lines of a log file, oldest first. Reading stops at the
// first line that is not valid UTF-8; an unreadable file gives no lines.
std::vector<std::string> tail_lines(const std::filesystem::path& file, uint64_t count);

// How a setting appears in the diagnostics report: secret-like keys as their
// length only, the sender's personal fields as set or empty, the rest as is.
std::string report_setting_value(std::string_view key, std::string_view value);

}  // namespace pw::commands
