#pragma once
// The shell's plugin commands the page may call: event (listen, unlisten,
// emit), app (version), process (exit, restart) and opener (open_url).
// A call outside the granted set is refused before any handler runs.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/command.h"

namespace pw {
class App;
}

namespace pw::commands {

void handle_plugin_call(App& app, std::string_view name, const nlohmann::json& payload, Responder respond);

}  // namespace pw::commands
