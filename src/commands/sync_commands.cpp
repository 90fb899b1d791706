#include "commands/sync_commands.h"

#include "sync/sync_worker.h"

namespace pw::commands {

CommandResult sync_now(App& app, const Args&) {
  auto run = sync::sync_once(app);
  if (!run) return fail(run.error());
  if (!*run) return fail(AppError::other("Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden."));
  return sync::import_counts_to_json(**run);
}

}  // namespace pw::commands
