#pragma once
// Keeping the local orders in step with eBay: one sync run (token, fetch,
// import, status) and the background worker that starts runs on a rhythm
// set by the trigger mode and by how recent the last sale is.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/time_text.h"
#include "db/sqlite.h"
#include "ebay/env.h"
#include "sync/order_import.h"

namespace pw {
class App;
}

namespace pw::sync {

// One complete pass. The counts, none when no eBay account is connected, or
// the error. Records the sync status itself on every outcome and announces
// new or changed orders with "orders-updated".
Result<std::optional<ImportCounts>> sync_once(App& app);

// sync_once for the background callers (the worker, push): a run that
// breaks down with an exception counts as a failed one, recorded as such,
// with the error "Abgleich abgebrochen ({})".
Result<std::optional<ImportCounts>> sync_once_guarded(App& app);

// Stores sync_last_status / _checked / _error (write errors are ignored) and
// emits "sync-status".
void record_sync_status(App& app, std::string_view status, std::optional<std::string> message);

// The stored trigger_mode; only the exact lower-case words select push,
// batch or manual, anything else polls.
enum class TriggerMode { Poll, Push, Batch, Manual };
TriggerMode trigger_mode_of(const std::optional<std::string>& stored);
// "poll", "push", "batch" or "manual".
std::string_view trigger_mode_text(TriggerMode mode);

// An interval setting's text in whole seconds: plain decimal digits,
// optionally after one "+", within 64 bits; none for anything else.
std::optional<uint64_t> read_interval_text(const std::optional<std::string>& stored);
// The interval the worker waits: the stored one, else the fallback; never
// below 1 s, so a stored 0 cannot make the worker spin.
uint64_t interval_seconds(const std::optional<std::string>& stored, uint64_t fallback);

inline constexpr uint64_t kDefaultActiveInterval = 15;
inline constexpr uint64_t kDefaultIdleInterval = 300;
// A sale this recent (seconds) keeps the worker on the active interval.
inline constexpr int64_t kRecentSaleSeconds = 14400;

// What one worker cycle does: the mode, and the wait decided before its run.
struct CyclePlan {
  TriggerMode mode = TriggerMode::Poll;
  uint64_t wait_seconds = kDefaultIdleInterval;
  bool runs_sync() const { return mode == TriggerMode::Poll || mode == TriggerMode::Push; }
};
// Reads the settings and the newest order of any open session; the caller
// holds Db's lock.
CyclePlan plan_cycle(db::Connection& conn, UtcTime now);

// Consecutive failed runs of the worker. From the third in a row on, the
// worker sleeps four times the wait; one successful run ends that.
class SyncBackoff {
 public:
  void record(bool succeeded);
  uint32_t failures() const { return failures_; }
  // The sleep for a cycle with this wait (saturating, never wrapping).
  uint64_t sleep_seconds(uint64_t wait) const;

 private:
  uint32_t failures_ = 0;
};

// The worker's loop: runs until stop is requested.
void run_sync_worker(App& app, std::stop_token stop);
// Starts the worker on a thread of its own (the setup step's entry).
void start_sync_worker(App& app);

}  // namespace pw::sync
