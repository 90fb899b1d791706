#pragma once
// get_setting, set_setting: any key of the settings table.
// save_secret, secret_exists, remove_secret: four allowed credential keys.
#include "app/command.h"

namespace pw::commands {

CommandResult get_setting(App& app, const Args& args);
CommandResult set_setting(App& app, const Args& args);
CommandResult save_secret(App& app, const Args& args);
CommandResult secret_exists(App& app, const Args& args);
CommandResult remove_secret(App& app, const Args& args);

// Accepts exactly the secret keys the page may touch.
Status check_secret_key(std::string_view key);

}  // namespace pw::commands
