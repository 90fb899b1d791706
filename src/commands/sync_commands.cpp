/*
 * Starts an order sync on request and dismisses orders that a sync left out, turning an outcome
 * with nothing done into an error the page can show.
 */
#include "commands/sync_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "core/text.h"
#include "logging/log.h"
#include "sync/left_out_orders.h"
#include "sync/sync_worker.h"

namespace pw::commands {

CommandResult sync_now(App& app, const Args&) {
  auto run = sync::sync_once(app);
  if (!run) return fail(run.error());
  // A run that did not fail can still be empty: that means no connected account, and no counts
  // exist.
  if (!*run) return fail(AppError::other("Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden."));
  return sync::import_counts_to_json(**run);
}

CommandResult dismiss_left_out_order(App& app, const Args& args) {
  const std::string id = args.text("externalId");
  bool dismissed = false;
  {
    auto conn = app.db().lock();
    auto done = sync::dismiss_left_out(*conn, id);
    if (!done) return fail(done.error());
    dismissed = *done;
  }
  // false means that no such order was there. The lock is already released, and the log line is
  // written only for a real dismissal.
  if (!dismissed)
    return fail(AppError::other(fmt::format("Keine ausgelassene Bestellung {} vorhanden.", clip_echo(id))));
  logging::info("sync::worker", "Ausgelassene Bestellung {} verworfen", id);
  return Json(nullptr);
}

}  // namespace pw::commands
