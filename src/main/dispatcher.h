#pragma once
// The command dispatcher: finds a command by its exact name, reads its
// arguments, and runs it at once (synchronous and instant commands, on the
// calling thread) or as a task on the run time (asynchronous commands, which
// talk to servers). Each call is answered exactly once.
#include <string_view>
#include <vector>

#include "app/command.h"

namespace pw {
class App;

// The command table, checked for unique names when first used.
const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Runs one command: at once when synchronous or instant, as a task when
// asynchronous. The command must outlive the call (table entries do).
void dispatch_command(App& app, const Command& cmd, const nlohmann::json& payload, Responder respond);

// Returns false (and does not answer) when the name is no command.
bool dispatch(App& app, std::string_view name, const nlohmann::json& payload, Responder respond);

// A front door's entry for every call of the page; returns at once. An
// instant command (the heartbeat) is answered right here, on the front
// door's thread; every other call waits its turn on the command thread
// (app/command_thread.h). There plugin calls ("plugin:<plugin>|<command>")
// go to the plugins, everything else to the dispatcher; an unknown name is
// answered NotFound.
void route_call(App& app, std::string_view name, nlohmann::json payload, Responder respond);

}  // namespace pw
