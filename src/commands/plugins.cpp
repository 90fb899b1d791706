#include "commands/plugins.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/app.h"
#include "commands/printing_commands.h"
#include "commands/updater_plugin.h"
#include "config/app_config.h"
#include "core/text.h"
#include "logging/log.h"
#include "system/opener.h"

namespace pw::commands {
namespace {

using nlohmann::json;
// A plugin command answers at once (most) or later from the worker pool (the
// updater's, which wait for the network).
using PluginFn = Answer (*)(App&, const json&);
using AsyncPluginFn = void (*)(App&, const json&, Responder);

// An integer within signed 64 bits (the reader keeps larger ones unsigned).
std::optional<int64_t> int_field(const json& p, const char* key) {
  if (!p.is_object() || !p.contains(key) || !p[key].is_number_integer()) return std::nullopt;
  if (p[key].is_number_unsigned() && p[key].get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  return p[key].get<int64_t>();
}

// Event names travel as one line of the event streams ("event: <name>"):
// letters, digits and - _ : / only, so no caller can start a line of its own.
bool event_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= 100 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '/';
  });
}

Answer bad_arg(std::string_view key, std::string_view cmd, std::string_view why) {
  return Answer::failed(fmt::format("Ungültiges Argument „{}“ für den Befehl „{}“: {}", key, cmd, why));
}

Answer event_listen(App& app, const json& p) {
  if (!p.is_object() || !p.contains("event") || !p["event"].is_string())
    return bad_arg("event", "plugin:event|listen", "Text erwartet");
  const auto handler = int_field(p, "handler");
  if (!handler) return bad_arg("handler", "plugin:event|listen", "Ganzzahl erwartet");
  return Answer::ok(std::to_string(app.events().listen(p["event"].get<std::string>(), *handler)));
}

Answer event_unlisten(App& app, const json& p) {
  const auto id = int_field(p, "eventId");
  if (!id) return bad_arg("eventId", "plugin:event|unlisten", "Ganzzahl erwartet");
  app.events().unlisten(static_cast<uint64_t>(*id));
  return Answer::ok("null");
}

Answer event_emit(App& app, const json& p) {
  if (!p.is_object() || !p.contains("event") || !p["event"].is_string())
    return bad_arg("event", "plugin:event|emit", "Text erwartet");
  if (!event_name_ok(p["event"].get_ref<const std::string&>()))
    return bad_arg("event", "plugin:event|emit", "nur Buchstaben, Ziffern und - _ : / erlaubt");
  app.emit(p["event"].get<std::string>(), p.value("payload", json(nullptr)));
  return Answer::ok("null");
}

Answer app_version(App&, const json&) { return Answer::ok(json_string(std::string(config::kVersion))); }

Answer process_exit(App& app, const json& p) {
  // A process ends with a code of 0 to 255 (the system keeps 8 bits):
  // 256 would read as success, -1 as 255.
  const auto code = int_field(p, "code");
  if (!code || *code < 0 || *code > 255) return bad_arg("code", "plugin:process|exit", "Ganzzahl von 0 bis 255 erwartet");
  if (!app.request_exit(static_cast<int>(*code))) {
    logging::error("process", "Ereignisschleife nicht erreichbar, Prozess endet sofort");
    std::exit(static_cast<int>(*code));
  }
  return Answer::ok("null");
}

Answer process_restart(App& app, const json&) {
  if (!app.request_restart()) {
    logging::error("process", "Ereignisschleife nicht erreichbar, Neustart sofort");
    system::restart_process();
  }
  return Answer::ok("null");
}

Answer opener_open_url(App&, const json& p) {
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string())
    return bad_arg("url", "plugin:opener|open_url", "Text erwartet");
  const std::string url = p["url"].get<std::string>();
  // The same rule as the open_url command: the page cannot get past it by
  // calling the plugin instead.
  if (!commands::url_may_be_opened(url))
    return Answer::failed(fmt::format("Die Adresse „{}“ ist für den Opener nicht freigegeben.", clip_echo(url)));
  if (auto s = system::open_url(url); !s) return Answer::failed(s.error().text());
  return Answer::ok("null");
}

struct Plugin {
  std::string_view name;
  PluginFn fn = nullptr;
  AsyncPluginFn async_fn = nullptr;
};
constexpr Plugin kPlugins[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:app|version", app_version},
    {"plugin:process|exit", process_exit},
    {"plugin:process|restart", process_restart},
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:updater|check", nullptr, updater_check},
    {"plugin:updater|download_and_install", nullptr, updater_download_and_install},
};

}  // namespace

void handle_plugin_call(App& app, std::string_view name, const json& payload, Responder respond) {
  if (!config::plugin_command_granted(name)) {
    respond(Answer::failed(fmt::format("{} ist nicht erlaubt", name)));
    return;
  }
  for (const Plugin& p : kPlugins) {
    if (p.name != name) continue;
    if (p.async_fn) return p.async_fn(app, payload, std::move(respond));
    respond(p.fn(app, payload));
    return;
  }
  respond(Answer::not_found(name));
}

}  // namespace pw::commands
