#include "main/dispatcher.h"

#include <fmt/format.h>

#include <memory>

#include "app/app.h"
#include "main/plugins.h"

namespace pw {

namespace {

Answer run(App& app, const Command& cmd, const nlohmann::json& payload) {
  if (cmd.takes_db && !app.find_db())
    return Answer::failed(fmt::format("Zustand nicht verwaltet: Parameter „db“ (parcelwren_lib::db::Db) des Befehls „{}“",
                                      cmd.name));
  Args args;
  if (auto complaint = read_args(cmd.name, cmd.args, payload, args)) return Answer::failed(*complaint);
  CommandResult result = cmd.handler(app, args);
  if (!result) return Answer::failed(result.error().text());
  return Answer::ok(to_compact(*result));
}

}  // namespace

const Command* find_command(std::string_view name) {
  // Every command name is 8 to 24 characters long.
  if (name.size() < 8 || name.size() > 24) return nullptr;
  for (const Command& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

void dispatch_command(App& app, const Command& cmd, const nlohmann::json& payload, Responder respond) {
  if (cmd.kind == CommandKind::Sync) {
    respond(run(app, cmd, payload));
    return;
  }
  // The task owns the call from here; the caller does not wait for it.
  app.spawn([&app, &cmd, payload, respond = std::move(respond)] { respond(run(app, cmd, payload)); });
}

bool dispatch(App& app, std::string_view name, const nlohmann::json& payload, Responder respond) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  dispatch_command(app, *cmd, payload, std::move(respond));
  return true;
}

void route_call(App& app, std::string_view name, const nlohmann::json& payload, Responder respond) {
  if (name.starts_with("plugin:")) {
    handle_plugin_call(app, name, payload, std::move(respond));
    return;
  }
  // dispatch() consumes the responder only when it knows the command.
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatch(app, name, payload, [shared](Answer a) { (*shared)(std::move(a)); }))
    (*shared)(Answer::not_found(name));
}

}  // namespace pw
