#include "main/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/args.h"
#include "commands/plugins.h"
#include "core/text.h"
#include "logging/log.h"

namespace pw {

namespace {

constexpr logging::Target kTarget{"dispatcher"};

// Every path of a call (the window, serve mode, the worker pool) ends here,
// so this is the one place where a throwing handler is caught: the caller
// gets a German text, the log gets the cause, the program goes on.
template <class Fn>
Answer guarded(std::string_view name, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    logging::error(kTarget, "Befehl „{}“ mit einer Ausnahme abgebrochen: {}", clip_echo(name), e.what());
  } catch (...) {
    logging::error(kTarget, "Befehl „{}“ mit einer unbekannten Ausnahme abgebrochen", clip_echo(name));
  }
  return Answer::failed(fmt::format(
      "Interner Fehler im Befehl „{}“. Bitte erneut versuchen — bleibt der Fehler, den Diagnose-Export an den "
      "Support schicken.",
      clip_echo(name)));
}

Answer run(App& app, const Command& cmd, const nlohmann::json& payload) {
  return guarded(cmd.name, [&] {
    // Every command works on the data of the setup step: none runs before Db exists.
    if (!app.find_db())
      return Answer::failed(
          fmt::format("Zustand nicht verwaltet: Parameter „db“ (parcelwren_lib::db::Db) des Befehls „{}“", cmd.name));
    Args args;
    if (auto complaint = read_args(cmd.name, cmd.args, payload, args)) return Answer::failed(*complaint);
    CommandResult result = cmd.handler(app, args);
    if (!result) return Answer::failed(result.error().text());
    return Answer::ok(to_compact(*result));
  });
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
  if (cmd.kind != CommandKind::Async) {
    respond(run(app, cmd, payload));
    return;
  }
  // The task owns the call from here; the caller does not wait for it. The
  // asynchronous commands are the ones that wait on servers: they run where
  // a server that hangs holds only its own calls.
  app.spawn_outside([&app, &cmd, payload, respond = std::move(respond)] { respond(run(app, cmd, payload)); });
}

bool dispatch(App& app, std::string_view name, const nlohmann::json& payload, Responder respond) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  dispatch_command(app, *cmd, payload, std::move(respond));
  return true;
}

namespace {

// One call, on the thread it is to run on.
void route_here(App& app, std::string_view name, const nlohmann::json& payload, Responder respond) {
  // Arguments are one object (or none at all); anything else is no call.
  if (!payload.is_object() && !payload.is_null()) {
    respond(Answer::failed(
        fmt::format("Ungültiger Aufruf „{}“: Die Argumente müssen ein JSON-Objekt sein.", clip_echo(name))));
    return;
  }
  // A member given twice leaves it open which value the caller meant.
  if (auto doubled = doubled_argument(payload)) {
    respond(Answer::failed(invalid_argument_text(clip_echo(name), clip_echo(*doubled), "Schlüssel doppelt angegeben")));
    return;
  }
  if (name.starts_with("plugin:")) {
    // A plugin answers at once or later from the pool; whichever comes first,
    // the answer or a throw, is the one answer.
    auto shared = std::make_shared<Responder>(std::move(respond));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder once = [shared, answered](Answer a) {
      if (!answered->exchange(true)) (*shared)(std::move(a));
    };
    const Answer failure = guarded(name, [&] {
      commands::handle_plugin_call(app, name, payload, once);
      return Answer::ok("null");
    });
    if (failure.status == Answer::Status::Failed) once(failure);
    return;
  }
  // dispatch() consumes the responder only when it knows the command.
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatch(app, name, payload, [shared](Answer a) { (*shared)(std::move(a)); }))
    (*shared)(Answer::not_found(name));
}

}  // namespace

void route_call(App& app, std::string_view name, nlohmann::json payload, Responder respond) {
  if (const Command* cmd = find_command(name); cmd && cmd->kind == CommandKind::Instant) {
    route_here(app, name, payload, std::move(respond));
    return;
  }
  app.command_thread().post(clip_echo(name), [&app, name = std::string(name), payload = std::move(payload),
                                              respond = std::move(respond)]() mutable {
    route_here(app, name, payload, std::move(respond));
  });
}

}  // namespace pw
