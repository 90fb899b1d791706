#include "sync/sync_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "app/app.h"
#include "core/json.h"
#include "app/task_pool.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/access_context.h"
#include "ebay/order_fetch.h"
#include "logging/log.h"
#include "sync/left_out_orders.h"
#include "system/memory_return.h"

namespace pw::sync {
namespace {

using std::chrono::system_clock;

constexpr logging::Target kLog{"sync::worker"};

// The first sync of an account reaches back 90 days; every later one from
// the previous start, less five minutes for changes made during that run.
constexpr auto kFirstSyncWindow = std::chrono::seconds(7776000);
constexpr auto kWindowOverlap = std::chrono::seconds(300);

constexpr std::string_view kNewestOpenSale =
    "SELECT max(o.created_at_remote) FROM orders o\n"
    "JOIN sessions s ON s.id = o.session_id\n"
    "WHERE s.ended_at IS NULL";

bool labels_wanted(db::Connection& conn) {
  return read_setting_value(conn, "auto_print_labels") != "0" && read_setting_value(conn, "trigger_mode") != "manual";
}

void announce(App& app, const ImportCounts& counts) {
  if (counts.new_orders == 0 && counts.updated_orders == 0) return;
  logging::info(kLog, "Abgleich: {} neue, {} aktualisierte Bestellungen, {} neue Positionen", counts.new_orders,
                counts.updated_orders, counts.new_items);
  app.emit("orders-updated", import_counts_to_json(counts));
}

// A window that one run could not fetch to its end (the fetch stops at its
// page limit): the next run goes on at `offset` of the same window, and the
// cursor waits until the window is complete. Kept in the settings, so a
// restart goes on too; a large first sync or a long outage loses nothing.
constexpr std::string_view kResumeKey = "sync_resume_window";

struct ResumeWindow {
  int64_t account_id = 0;
  system_clock::time_point since;
  int64_t offset = 0;
  system_clock::time_point first_started;  // the cursor once the window is complete
};

std::optional<ResumeWindow> load_resume(db::Connection& conn, int64_t account_id) {
  const auto stored = read_setting(conn, kResumeKey);
  if (!stored) return std::nullopt;
  const auto doc = read_json(*stored).value_or(nlohmann::json());
  if (!doc.is_object() || doc.value("account", int64_t(0)) != account_id) return std::nullopt;
  const auto since = parse_time_point(doc.value("since", std::string()));
  const auto first = parse_time_point(doc.value("first_started", std::string()));
  const int64_t offset = doc.value("offset", int64_t(-1));
  if (!since || !first || offset < 0) return std::nullopt;
  return ResumeWindow{account_id, *since, offset, *first};
}

std::string resume_text(const ResumeWindow& w) {
  return to_compact(nlohmann::json{{"account", w.account_id},
                                   {"since", ebay::ebay_time_text(w.since)},
                                   {"offset", w.offset},
                                   {"first_started", ebay::ebay_time_text(w.first_started)}});
}

// The import and the cursor update, under one stretch of Db's lock. An
// order whose own rows cannot be stored is kept aside (and asked for by id
// later), so it never holds the window: the rest is stored and the window
// goes on. The cursor moves once the window was fetched to its end; a
// window cut short is kept for the next run instead. Any other failure
// leaves offset and cursor where they were.
ImportOutcome store_orders(App& app, const ebay::EbayContext& ctx, const ResumeWindow& window,
                           const ebay::FetchedOrders& fetched) {
  const auto now = app.clock().now();
  auto conn = app.db().lock();
  auto outcome = import_each_order(*conn, ctx.account_id, labels_wanted(*conn), fetched.orders);
  if (outcome.error) return outcome;
  auto moved = [&]() -> Status {
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    if (auto r = remember_left_out(*conn, ctx.account_id, outcome.left_out, now); !r) return r;
    if (auto r = remember_rejected(*conn, ctx.account_id, fetched.rejected, now); !r) return r;
    if (auto r = forget_arrived(*conn, ctx.account_id); !r) return r;
    Result<int64_t> r = 0;
    if (fetched.next_offset) {
      ResumeWindow next = window;
      next.offset = *fetched.next_offset;
      r = write_setting(*conn, kResumeKey, resume_text(next));
    } else {
      r = db::execute_sql(*conn, "UPDATE accounts SET last_sync_at = ?1 WHERE id = ?2",
                          {format_timestamp(window.first_started), ctx.account_id});
      if (r) r = db::execute_sql(*conn, "DELETE FROM settings WHERE key = ?1", {std::string(kResumeKey)});
    }
    if (!r) return fail(r.error());
    return tx->commit();
  }();
  if (!moved) outcome.error = moved.error();
  return outcome;
}

// The window's orders and, asked for by id, orders left out before (a
// bounded number each run, in turn). Asking again must not hold the sync
// either: when eBay refuses that call, the window's orders are stored all
// the same and the next run asks again.
void add_left_out_again(App& app, const ebay::EbayContext& ctx, ebay::FetchedOrders& fetched) {
  std::vector<std::string> ids;
  {
    auto conn = app.db().lock();
    auto waiting = left_out_ids(*conn, ctx.account_id);
    if (!waiting) {
      logging::warn(kLog, "Ausgelassene Bestellungen nicht lesbar: {}", waiting.error().text());
      return;
    }
    ids = std::move(*waiting);
  }
  // The window may have brought one of them anyway.
  std::erase_if(ids, [&](const std::string& id) {
    return std::ranges::any_of(fetched.orders, [&](const ebay::RemoteOrder& o) { return o.external_id == id; });
  });
  if (ids.empty()) return;
  auto again = ebay::fetch_orders_by_id(ctx, ids);
  if (!again) {
    logging::warn(kLog, "Ausgelassene Bestellungen nicht erneut abgerufen: {}", again.error().text());
    return;
  }
  // Also those eBay no longer knows: the next run asks for the others first.
  {
    auto conn = app.db().lock();
    if (auto tried = mark_tried(*conn, ctx.account_id, ids, app.clock().now()); !tried)
      logging::warn(kLog, "Ausgelassene Bestellungen nicht als abgerufen vermerkt: {}", tried.error().text());
  }
  const auto asked = [&](const std::optional<std::string>& id) { return id && std::ranges::find(ids, *id) != ids.end(); };
  for (auto& o : again->orders)
    if (asked(o.external_id)) fetched.orders.push_back(std::move(o));
  for (auto& r : again->rejected)
    if (asked(r.external_id)) fetched.rejected.push_back(std::move(r));
}

// A run's rejected elements of one kind fill one log line however many eBay
// sent: the reasons of the first few.
constexpr size_t kLoggedExamples = 3;

template <typename Describe>
std::string first_few(const std::vector<const ebay::RejectedOrder*>& orders, Describe describe) {
  std::string text;
  for (size_t i = 0; i < orders.size() && i < kLoggedExamples; ++i) {
    if (i > 0) text += "; ";
    text += describe(*orders[i]);
  }
  if (orders.size() > kLoggedExamples) text += "; …";
  return text;
}

// Elements of eBay's answer that are no usable order. One with an id is
// kept as left out (and asked for again); one without can never be asked
// for, so it goes into the log at Error and the run's status names it.
std::optional<std::string> report_rejected(const std::vector<ebay::RejectedOrder>& rejected) {
  std::vector<const ebay::RejectedOrder*> named, unnamed;
  for (const auto& r : rejected) (r.external_id ? named : unnamed).push_back(&r);
  if (named.size() == 1)
    logging::warn(kLog, "Bestellung {} nicht übernommen: {}", *named[0]->external_id, named[0]->reason);
  else if (named.size() > 1)
    logging::warn(kLog, "{} Bestellungen nicht übernommen, zum Beispiel: {}", named.size(),
                  first_few(named, [](const ebay::RejectedOrder& r) {
                    return fmt::format("Bestellung {}: {}", *r.external_id, r.reason);
                  }));
  if (unnamed.empty()) return std::nullopt;
  if (unnamed.size() == 1) {
    logging::error(kLog, "Bestellung von eBay nicht übernommen: {}", unnamed[0]->reason);
    return "Eine Bestellung von eBay ohne Bestellnummer wurde nicht übernommen — Einzelheiten im Protokoll "
           "(Einstellungen → Updates & Support).";
  }
  logging::error(kLog, "{} Bestellungen von eBay ohne Bestellnummer nicht übernommen, zum Beispiel: {}", unnamed.size(),
                 first_few(unnamed, [](const ebay::RejectedOrder& r) { return r.reason; }));
  return fmt::format("{} Bestellungen von eBay ohne Bestellnummer wurden nicht übernommen — Einzelheiten im "
                     "Protokoll (Einstellungen → Updates & Support).",
                     unnamed.size());
}

}  // namespace

void record_sync_status(App& app, std::string_view status, std::optional<std::string> message) {
  const std::string checked_at = now_timestamp();
  {
    auto conn = app.db().lock();
    (void)write_setting(*conn, "sync_last_status", status);
    (void)write_setting(*conn, "sync_last_checked", checked_at);
    (void)write_setting(*conn, "sync_last_error", message.value_or(""));
  }
  app.emit("sync-status", Json{{"status", status}, {"checked_at", checked_at}, {"message", json_or_null(message)}});
}

Result<std::optional<ImportCounts>> sync_once(App& app) {
  auto failed = [&app](AppError e) -> Result<std::optional<ImportCounts>> {
    record_sync_status(app, "error", e.text());
    return fail(std::move(e));
  };

  auto loaded = ebay::load_ebay_context(app.db(), app.endpoints().ebay);
  if (!loaded) return failed(loaded.error());
  if (!*loaded) {
    record_sync_status(app, "none", std::nullopt);
    return std::optional<ImportCounts>{};
  }
  ebay::EbayContext ctx = std::move(**loaded);
  if (auto token = ebay::ensure_token_through_cache(app.state<ebay::TokenCache>(), ctx); !token) return failed(token.error());

  const auto started = app.clock().now();
  std::optional<ResumeWindow> resumed;
  {
    auto conn = app.db().lock();
    resumed = load_resume(*conn, ctx.account_id);
  }
  const ResumeWindow window =
      resumed ? *resumed
              : ResumeWindow{ctx.account_id,
                             ctx.last_sync_at ? system_clock::time_point(*ctx.last_sync_at) - kWindowOverlap
                                              : started - kFirstSyncWindow,
                             0, started};
  auto fetched = ebay::fetch_orders(ctx, window.since, window.offset);
  if (!fetched) return failed(fetched.error());
  add_left_out_again(app, ctx, *fetched);
  set_aside_impossible_sale_dates(*fetched, app.clock().now());
  const auto unnamed = report_rejected(fetched->rejected);

  auto stored = store_orders(app, ctx, window, *fetched);
  // Orders committed before a failure stay, and the page hears of them now
  // rather than once a failing order is mended.
  announce(app, stored.counts);
  if (stored.error) return failed(std::move(*stored.error));
  record_sync_status(app, "ok", unnamed);
  return std::optional<ImportCounts>(stored.counts);
}

Result<std::optional<ImportCounts>> sync_once_guarded(App& app) {
  // The background syncs run on threads that live as long as the program:
  // the memory of a large page of orders goes back after each run.
  struct GiveBack {
    ~GiveBack() { system::give_back_memory_after_large_answer(); }
  } give_back;
  try {
    return sync_once(app);
  } catch (const std::exception& e) {
    // The caller goes on; the run counts as failed and is reported like one.
    std::string text = fmt::format("Abgleich abgebrochen ({})", e.what());
    record_sync_status(app, "error", text);
    return fail(AppError::other(std::move(text)));
  }
}

TriggerMode trigger_mode_of(const std::optional<std::string>& stored) {
  if (stored == "push") return TriggerMode::Push;
  if (stored == "batch") return TriggerMode::Batch;
  if (stored == "manual") return TriggerMode::Manual;
  return TriggerMode::Poll;
}

std::string_view trigger_mode_text(TriggerMode mode) {
  switch (mode) {
    case TriggerMode::Push: return "push";
    case TriggerMode::Batch: return "batch";
    case TriggerMode::Manual: return "manual";
    case TriggerMode::Poll: return "poll";
  }
  return "poll";
}

std::optional<uint64_t> read_interval_text(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string_view text = *stored;
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars takes no sign of its own here: "++5" and "-5" stop at once.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

uint64_t interval_seconds(const std::optional<std::string>& stored, uint64_t fallback) {
  return std::max<uint64_t>(read_interval_text(stored).value_or(fallback), 1);
}

CyclePlan plan_cycle(db::Connection& conn, UtcTime now) {
  CyclePlan plan;
  plan.mode = trigger_mode_of(read_setting_value(conn, "trigger_mode"));
  const uint64_t idle = interval_seconds(read_setting_value(conn, "sync_interval_idle"), kDefaultIdleInterval);
  plan.wait_seconds = idle;
  if (plan.mode == TriggerMode::Push) return plan;

  const uint64_t active = interval_seconds(read_setting_value(conn, "sync_interval_active"), kDefaultActiveInterval);
  auto newest = db::query_optional<std::optional<std::string>>(conn, kNewestOpenSale, {},
                                                               [](const db::Statement& st) { return st.get_text(0); });
  if (!newest || !*newest || !**newest) return plan;
  const auto sold = parse_timestamp(***newest);
  // A time in the future counts as recent.
  if (sold && (now - *sold).count() < kRecentSaleSeconds) plan.wait_seconds = active;
  return plan;
}

void SyncBackoff::record(bool succeeded) {
  if (succeeded)
    failures_ = 0;
  else if (failures_ < std::numeric_limits<uint32_t>::max())
    ++failures_;
}

uint64_t SyncBackoff::sleep_seconds(uint64_t wait) const {
  if (failures_ < 3) return wait;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return wait > kMax / 4 ? kMax : wait * 4;
}

void run_sync_worker(App& app, std::stop_token stop) {
  SyncBackoff backoff;
  while (!stop.stop_requested()) {
    CyclePlan plan;
    {
      auto conn = app.db().lock();
      plan = plan_cycle(*conn, app.clock().now_seconds());
    }
    if (plan.runs_sync()) {
      auto run = sync_once_guarded(app);
      backoff.record(run.has_value());
      if (!run) {
        logging::warn(kLog, "SyncWorker: {}", run.error().text());
        app.emit("sync-error", run.error().text());
      }
    }
    // Seconds as milliseconds without overflow; the pause caps long waits.
    using std::chrono::milliseconds;
    const uint64_t sleep = backoff.sleep_seconds(plan.wait_seconds);
    const milliseconds pause = sleep > uint64_t(milliseconds::max().count() / 1000) ? milliseconds::max()
                                                                                   : milliseconds(int64_t(sleep) * 1000);
    if (!pause_unless_stopped(stop, pause)) return;
  }
}

void start_sync_worker(App& app) {
  app.start_background([&app](std::stop_token stop) { run_sync_worker(app, std::move(stop)); });
}

}  // namespace pw::sync
