#pragma once
// The shell's updater plugin: "plugin:updater|check" asks the update server,
// "plugin:updater|download_and_install" downloads, verifies and installs an
// offer that a check found (named by its resource id). Both run on the
// worker pool: they wait for the network.
#include <nlohmann/json.hpp>

#include "app/command.h"

namespace pw {
class App;
}

namespace pw::commands {

void updater_check(App& app, const nlohmann::json& payload, Responder respond);
void updater_download_and_install(App& app, const nlohmann::json& payload, Responder respond);

}  // namespace pw::commands
