#include "lib/setup.h"

#include <functional>
#include <memory>

#include "db/db.h"
#include "lib/app.h"
#include "logging/log.h"
#include "platform/paths.h"
#include "printing/queue.h"
#include "sync/push_client.h"
#include "sync/tenant.h"
#include "sync/worker.h"

namespace pw {
namespace {

// The background tasks, in the order they start: sync worker, relay tenant
// task, push client, print queue. Each start function spawns its detached
// task and returns at once; each arrives with its subsystem.
using StartFn = void (*)(App&);
const std::vector<StartFn>& background_tasks() {
  static const std::vector<StartFn> tasks = {
      sync::start_sync_worker,
      sync::start_tenant_task,
      sync::start_push_client,
      printing::start_print_queue,
  };
  return tasks;
}

}  // namespace

std::filesystem::path resolve_data_dir_or_stop() {
  auto dir = platform::resolve_data_dir();
  if (!dir) fatal_stop("App-Datenverzeichnis nicht ermittelbar: " + dir.error().text());
  return *dir;
}

std::expected<void, std::string> setup_app(App& app, const SetupOptions& options) {
  logging::init_logging(app.data_dir());
  auto conn = db::open_database(app.data_dir() / "parcelwren.db");
  if (!conn) return std::unexpected("Datenbank konnte nicht geöffnet werden: " + conn.error().text());
  // Db and TokenCache exist before the first task starts, so every task finds them.
  app.manage(std::make_unique<db::Db>(std::move(*conn)));
  app.manage(std::make_unique<sync::TokenCache>());
  if (options.background_tasks)
    for (StartFn start : background_tasks()) start(app);
  return {};
}

}  // namespace pw
