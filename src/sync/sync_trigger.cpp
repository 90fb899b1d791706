/*
 * Moves the trigger settings between the settings table and a SyncTrigger: reading puts defaults
 * in place of unreadable text, and writing stores what it is given unchecked, so
 * check_sync_trigger has to run first.
 */
#include "sync/sync_trigger.h"

#include <fmt/format.h>

#include "db/settings_store.h"
#include "sync/sync_worker.h"

namespace pw::sync {

SyncTrigger read_sync_trigger(db::Connection& conn) {
  SyncTrigger t;
  // Going through the enum and back turns a missing or unknown mode into "poll".
  t.trigger_mode = trigger_mode_text(trigger_mode_of(read_setting(conn, "trigger_mode")));
  // Only missing or unparsable text gets the default: a stored "2" comes back as 2, which
  // check_sync_trigger refuses.
  t.interval_active_secs = read_interval_text(read_setting(conn, "sync_interval_active")).value_or(kDefaultActiveInterval);
  t.interval_idle_secs = read_interval_text(read_setting(conn, "sync_interval_idle")).value_or(kDefaultIdleInterval);
  return t;
}

Status check_sync_trigger(const SyncTrigger& t) {
  const std::string& mode = t.trigger_mode;
  if (mode != "push" && mode != "poll" && mode != "batch" && mode != "manual")
    return fail(AppError::other("Unbekannter Auslöser-Modus."));
  if (t.interval_active_secs < 5 || t.interval_active_secs > 3600 || t.interval_idle_secs < 15 ||
      t.interval_idle_secs > 86400)
    return fail(AppError::other("Intervalle: aktiv 5–3600 s, Ruhe 15–86400 s."));
  return {};
}

Status write_sync_trigger(db::Connection& conn, const SyncTrigger& t) {
  if (auto r = write_setting(conn, "trigger_mode", t.trigger_mode); !r) return fail(r.error());
  // Bare digits, because read_interval_text rejects text with anything after the number.
  if (auto r = write_setting(conn, "sync_interval_active", fmt::format("{}", t.interval_active_secs)); !r)
    return fail(r.error());
  if (auto r = write_setting(conn, "sync_interval_idle", fmt::format("{}", t.interval_idle_secs)); !r)
    return fail(r.error());
  return {};
}

}  // namespace pw::sync
