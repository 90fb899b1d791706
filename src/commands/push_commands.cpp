#include "commands/push_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "db/settings_store.h"
#include "ebay/env.h"
#include "sync/latency_report.h"
#include "sync/relay_access.h"
#include "sync/sync_settings.h"

namespace pw::commands {

CommandResult get_sync_settings(App& app, const Args&) {
  auto settings = sync::load_sync_settings(app.db());
  if (!settings) return fail(settings.error());
  return sync::to_json(*settings);
}

CommandResult save_sync_settings(App& app, const Args& args) {
  auto input = sync::sync_settings_from_json(args.record("settings"));
  if (!input)
    return fail(AppError::other(
        fmt::format("Ungültiges Argument „settings“ für den Befehl „save_sync_settings“: {}", input.error())));
  auto saved = sync::save_sync_settings(app.db(), *input);
  if (!saved) return fail(saved.error());
  return sync::to_json(*saved);
}

Result<std::string> send_push_test(App& app, std::chrono::milliseconds timeout) {
  // Only an address the seller stored counts here, not the built-in relay.
  std::optional<std::string> stored;
  {
    auto conn = app.db().lock();
    stored = read_setting(*conn, "relay_url");
  }
  if (!stored) return fail(AppError::other("Relay-URL fehlt."));

  const auto now = app.clock().now_seconds();
  Json notification = Json::object();
  notification["metadata"] = Json{{"topic", "CRATELOOM_TEST"}};
  notification["notification"] =
      Json{{"data", Json{{"itemId", fmt::format("test-{}", now.time_since_epoch().count())}}}};
  auto res = sync::send_to_relay({.method = "POST",
                                  .url = std::string(ebay::strip_trailing_slashes(*stored)) + "/ebay/notifications",
                                  .json_body = to_compact(notification),
                                  .timeout = timeout});
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) return fail(sync::relay_status_error(res->status));
  return std::string(
      "Testereignis an den Relay geschickt — bei aktivem Push erscheint es gleich unter „Push-Ereignisse“.");
}

CommandResult push_test(App& app, const Args&) {
  auto sent = send_push_test(app);
  if (!sent) return fail(sent.error());
  return Json(*sent);
}

CommandResult latency_report(App& app, const Args&) { return sync::latency_report(app); }

}  // namespace pw::commands
