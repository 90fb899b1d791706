/*
 * Updates the program in two steps. updater_check asks for an offer, keeps it in PendingUpdates
 * and gives the page its number rid; updater_download_and_install takes that rid back, finds the
 * offer, then downloads and installs it. Bad arguments are answered at once, while the slow work
 * runs in a task given to spawn_outside. Each path answers through respond once; download progress
 * travels separately over a channel.
 */
#include "commands/updater_plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/app.h"
#include "app/channel.h"
#include "commands/pending_updates.h"
#include "config/app_config.h"
#include "config/update_config.h"
#include "core/json.h"
#include "logging/log.h"
#include "system/opener.h"
#include "system/updater.h"

namespace pw::commands {
namespace {

constexpr logging::Target kTarget{"updater"};
constexpr int64_t kDefaultTimeoutMs = 15'000;
// Progress messages are gathered to this size, so a large download does not
// flood the page with one message per network read.
constexpr size_t kProgressStep = 256 * 1024;

std::optional<int64_t> integer(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object() || !payload.contains(key)) return std::nullopt;
  const auto& v = payload[key];
  // The JSON library keeps large positive integers as unsigned. One above INT64_MAX, such as 2^63,
  // would turn negative in the conversion below, so it counts as no integer.
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
    return std::nullopt;
  return v.get<int64_t>();
}

Answer bad_arg(std::string_view key, std::string_view cmd, std::string_view why) {
  return Answer::failed(fmt::format("Ungültiges Argument „{}“ für den Befehl „{}“: {}", key, cmd, why));
}

}  // namespace

void updater_check(App& app, const nlohmann::json& payload, Responder respond) {
  int64_t timeout = kDefaultTimeoutMs;
  // An absent or null timeout means the default. Anything else must be a positive integer: 0, 2.5
  // and "10" are errors.
  if (payload.is_object() && payload.contains("timeout") && !payload["timeout"].is_null()) {
    const auto given = integer(payload, "timeout");
    if (!given || *given <= 0) return respond(bad_arg("timeout", "plugin:updater|check", "positive Ganzzahl erwartet"));
    // The page may shorten the wait but not stretch it beyond two minutes: 300000 becomes 120000.
    timeout = std::min<int64_t>(*given, 120'000);
  }
  // app is captured by reference and has to outlive the task; timeout and respond belong to the
  // task itself.
  app.spawn_outside([&app, timeout, respond = std::move(respond)] {
    auto offer = system::check_for_update(config::updater_config(), config::kVersion, std::chrono::milliseconds(timeout));
    if (!offer) return respond(Answer::failed(offer.error().text()));
    // Being up to date is a success with the answer null, not an error.
    if (!*offer) return respond(Answer::ok("null"));
    // The offer is stored before the answer goes out, so the rid is already known when the page
    // sends it back.
    const int64_t rid = app.state<PendingUpdates>().keep(**offer);
    logging::info(kTarget, "Update {} angeboten", (*offer)->version);
    Json meta = {{"rid", rid},
                 {"currentVersion", config::kVersion},
                 {"version", (*offer)->version},
                 {"date", json_or_null((*offer)->date)},
                 {"body", json_or_null((*offer)->notes)},
                 {"rawJson", (*offer)->raw}};
    respond(Answer::ok(to_compact(meta)));
  });
}

void updater_download_and_install(App& app, const nlohmann::json& payload, Responder respond) {
  constexpr std::string_view kCmd = "plugin:updater|download_and_install";
  const auto channel_id = integer(payload, "onEvent");
  if (!channel_id) return respond(bad_arg("onEvent", kCmd, "Kanalnummer erwartet"));
  const auto rid = integer(payload, "rid");
  if (!rid) return respond(bad_arg("rid", kCmd, "Ganzzahl erwartet"));
  auto offer = app.state<PendingUpdates>().find(*rid);
  if (!offer)
    return respond(Answer::failed("Dieses Update ist nicht mehr bekannt. Bitte erneut nach Updates suchen."));

  // The task owns its offer, so it does not depend on the entry in PendingUpdates while it runs.
  app.spawn_outside([&app, channel_id = *channel_id, offer = std::move(*offer), respond = std::move(respond)] {
    Channel channel(app, channel_id);
    // Bytes received but not yet reported. The callbacks refer to this and to channel, so they may
    // be called only while this task is running.
    size_t pending = 0;
    const system::DownloadProgress progress{
        .started =
            [&](std::optional<uint64_t> length) {
              Json data = Json::object();
              if (length) data["contentLength"] = *length;
              channel.send(Json{{"event", "Started"}, {"data", std::move(data)}});
            },
        .received =
            [&](size_t chunk) {
              // With chunks of 100 KiB the first two are only added up; the third brings 300 KiB,
              // which is sent as one message, and the count starts again at 0.
              pending += chunk;
              if (pending < kProgressStep) return;
              channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
              pending = 0;
            },
    };
    auto package = system::download_update(config::updater_config(), offer, progress);
    // The rest below one step is sent too, so that the reported lengths add up to the bytes
    // received. After a failed download it is dropped.
    if (package && pending > 0) channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
    // Installing starts only with a complete package; a failure of either step ends in the same
    // branch below.
    Status installed = package ? system::install_update(*package, system::program_path()) : fail(package.error());
    if (!installed) {
      logging::warn(kTarget, "Update {} nicht installiert: {}", offer.version, installed.error().text());
      channel.end();
      return respond(Answer::failed(installed.error().text()));
    }
    // "Finished" is sent only after the installation, not after the download. On both paths the
    // channel is ended before the final answer.
    channel.send(Json{{"event", "Finished"}});
    channel.end();
    logging::info(kTarget, "Update {} geprüft und installiert ({})", offer.version, system::program_path().string());
    respond(Answer::ok("null"));
  });
}

}  // namespace pw::commands
