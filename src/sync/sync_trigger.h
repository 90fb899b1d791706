#pragma once
// How new orders reach the program: the trigger mode and the two polling
// intervals, as the settings page reads and saves them (the sync worker
// reads the same settings with the same defaults).
#include <cstdint>
#include <string>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace pw::sync {

struct SyncTrigger {
  std::string trigger_mode;  // "push", "poll", "batch" or "manual"
  uint64_t interval_active_secs = 15;
  uint64_t interval_idle_secs = 300;
};

// The stored values, defaults for what is missing or unreadable. The caller
// holds Db's lock.
SyncTrigger read_sync_trigger(db::Connection& conn);

// Refuses an unknown mode, then intervals outside 5–3600 s (active) or
// 15–86400 s (idle).
Status check_sync_trigger(const SyncTrigger& trigger);

// Writes the three settings in turn; a failing write keeps what was written
// before it. The caller holds Db's lock.
Status write_sync_trigger(db::Connection& conn, const SyncTrigger& trigger);

}  // namespace pw::sync
