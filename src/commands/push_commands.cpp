/*
 * Hands the page's calls for sync settings, push test and latency report to the relay functions
 * and wraps their outcomes as command results. A settings record is parsed before anything is
 * stored, and the answer shows what the save returned. The push test's work sits in
 * send_push_test, which takes its time-out as a parameter; push_test only adds the JSON form.
 */
#include "commands/push_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "relay/latency_report.h"
#include "relay/relay_sessions.h"
#include "relay/sync_settings.h"

namespace pw::commands {

CommandResult get_sync_settings(App& app, const Args&) {
  auto settings = relay::load_sync_settings(app.db());
  if (!settings) return fail(settings.error());
  return relay::to_json(*settings);
}

CommandResult save_sync_settings(App& app, const Args& args) {
  auto input = relay::sync_settings_from_json(args.record("settings"));
  if (!input)
    return fail(AppError::other(
        fmt::format("Ungültiges Argument „settings“ für den Befehl „save_sync_settings“: {}", input.error())));
  auto saved = relay::save_sync_settings(app.db(), *input);
  if (!saved) return fail(saved.error());
  return relay::to_json(*saved);
}

Result<std::string> send_push_test(App& app, std::chrono::milliseconds timeout) {
  // Success covers the sending alone, which is why the text promises the event only where push is
  // active.
  if (auto sent = relay::send_test_notification(app, timeout); !sent) return fail(sent.error());
  return std::string(
      "Testereignis an den Relay geschickt — bei aktivem Push erscheint es gleich unter „Push-Ereignisse“.");
}

CommandResult push_test(App& app, const Args&) {
  auto sent = send_push_test(app);
  if (!sent) return fail(sent.error());
  return Json(*sent);
}

CommandResult latency_report(App& app, const Args&) { return relay::latency_report(app); }

}  // namespace pw::commands
