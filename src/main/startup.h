#pragma once
// The setup step: data directory, log file, database, managed state, and the
// background tasks. Runs once, before any command is handled.
#include <expected>
#include <filesystem>
#include <string>

#include "core/app_error.h"

namespace pw {
class App;

// Resolves the data directory; stops the process when it cannot.
std::filesystem::path resolve_data_dir_or_stop();

struct SetupOptions {
  // Tests that drive the background work themselves (or must not have jobs
  // taken from under them) leave the tasks unstarted.
  bool background_tasks = true;
};

// Logging, database, state and background tasks for an App whose data
// directory is set. An error is the text that stops the start.
std::expected<void, std::string> setup_app(App& app, const SetupOptions& options = {});

}  // namespace pw
