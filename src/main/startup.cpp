#include "main/startup.h"

#include <functional>
#include <memory>

#include "app/app.h"
#include "commands/pending_updates.h"
#include "db/db.h"
#include "ebay/token_cache.h"
#include "logging/log.h"
#include "printing/queue.h"
#include "relay/push_client.h"
#include "relay/push_sync_runs.h"
#include "relay/relay_binding_queue.h"
#include "relay/sign_in_links.h"
#include "relay/tenant.h"
#include "shipping/sendcloud_client.h"
#include "shipping/shipment_locks.h"
#include "sync/sync_worker.h"
#include "system/atomic_file.h"
#include "system/data_dir.h"

namespace pw {
namespace {

// The background tasks, in the order they start: sync worker, relay tenant
// task (with the binding worker), push client, print queue. Each start function hands its task to the App as a
// background thread and returns at once; the App stops and joins them.
using StartFn = void (*)(App&);
const std::vector<StartFn>& background_tasks() {
  static const std::vector<StartFn> tasks = {
      sync::start_sync_worker,
      relay::start_tenant_task,
      relay::start_push_client,
      printing::start_print_queue,
  };
  return tasks;
}

// The folders the program writes labels, documents, packing lists and
// exports into, each file through a temporary beside it.
constexpr std::string_view kWrittenFolders[] = {"labels", "belege", "packlisten", "exports"};

// A write killed before its rename leaves its temporary behind; no write can
// be in flight before the tasks start, so every one found is abandoned.
void remove_abandoned_writes(const std::filesystem::path& data_dir) {
  size_t removed = 0;
  for (std::string_view folder : kWrittenFolders) removed += system::remove_abandoned_temporaries(data_dir / folder);
  if (removed > 0)
    logging::info("startup", "{} unvollständige Datei(en) abgebrochener Schreibvorgänge entfernt",
                  removed);
}

}  // namespace

std::filesystem::path resolve_data_dir_or_stop() {
  auto dir = system::resolve_data_dir();
  if (!dir) fatal_stop("App-Datenverzeichnis nicht ermittelbar: " + dir.error().text());
  return *dir;
}

std::expected<void, std::string> setup_app(App& app, const SetupOptions& options) {
  logging::init_logging(app.data_dir());
  shipping::apply_sendcloud_url_variable(app.endpoints());
  auto conn = db::open_database(app.data_dir() / "parcelwren.db");
  if (!conn) return std::unexpected("Datenbank konnte nicht geöffnet werden: " + conn.error().text());
  // Db and the shared state exist before the first task starts, so every task finds them.
  app.manage(std::make_unique<db::Db>(std::move(*conn)));
  app.manage(std::make_unique<ebay::TokenCache>());
  app.manage(std::make_unique<relay::SignInLinks>());
  app.manage(std::make_unique<shipping::ShippingLocks>());
  app.manage(std::make_unique<relay::RelayBindingQueue>());
  app.manage(std::make_unique<commands::PendingUpdates>());
  app.manage(std::make_unique<relay::PushSyncRuns>());
  remove_abandoned_writes(app.data_dir());
  if (options.background_tasks)
    for (StartFn start : background_tasks()) start(app);
  return {};
}

}  // namespace pw
