/*
 * Keeps a table of orders the import could not store, one row per account and order id, so that
 * later runs can ask for them again. Two recording functions share one upsert: one takes orders
 * the database refused, the other those that arrived unreadable. A run takes its ids from
 * left_out_ids, and mark_tried then moves them to the back by their time of trying. Rows whose
 * order has been stored are deleted by forget_arrived, while dismissing only stamps a row, which
 * hides it from the queue, the list and the count.
 */
#include "sync/left_out_orders.h"

#include <fmt/format.h>

#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::sync {
namespace {

// The conflict branch leaves first_seen_at and dismissed_at alone: an order first seen on Monday
// that fails again on Tuesday keeps Monday, and a dismissed one does not come back. A new row gets
// the same time, ?9, for both first_seen_at and last_tried_at.
constexpr std::string_view kRemember =
    "INSERT INTO left_out_orders (account_id, external_id, reason, buyer_username, buyer_name, total, currency,\n"
    "  items, first_seen_at, last_tried_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)\n"
    "ON CONFLICT(account_id, external_id) DO UPDATE SET reason = excluded.reason, buyer_username = "
    "excluded.buyer_username,\n"
    "  buyer_name = excluded.buyer_name, total = excluded.total, currency = excluded.currency, items = excluded.items,\n"
    "  last_tried_at = excluded.last_tried_at";

// Does not look at dismissed_at, so a dismissed order that is stored after all loses its row as
// well.
constexpr std::string_view kForgetArrived =
    "DELETE FROM left_out_orders WHERE account_id = ?1 AND external_id IN\n"
    "(SELECT external_id FROM orders WHERE account_id = ?1)";

// The last two sort keys settle ties among orders tried at the same time, which keeps the choice
// repeatable when the limit cuts the list.
constexpr std::string_view kWaitingIds =
    "SELECT external_id FROM left_out_orders WHERE account_id = ?1 AND dismissed_at IS NULL\n"
    "ORDER BY last_tried_at, first_seen_at, external_id LIMIT ?2";

// The ids come as one JSON array that json_each unpacks, so the same statement serves a list of
// any length.
constexpr std::string_view kTried =
    "UPDATE left_out_orders SET last_tried_at = ?2\n"
    "WHERE account_id = ?1 AND external_id IN (SELECT value FROM json_each(?3))";

constexpr std::string_view kWaitingList =
    "SELECT external_id, reason, first_seen_at, buyer_username, buyer_name, total, currency, items FROM left_out_orders\n"
    "WHERE account_id = ?1 AND dismissed_at IS NULL ORDER BY first_seen_at, external_id LIMIT ?2";

constexpr std::string_view kWaitingCount =
    "SELECT count(*) FROM left_out_orders WHERE account_id = ?1 AND dismissed_at IS NULL";

constexpr std::string_view kDismiss =
    "UPDATE left_out_orders SET dismissed_at = datetime('now') WHERE external_id = ?1 AND dismissed_at IS NULL";

// What the seller reads: what the database's words mean for an order. The
// words themselves go to the log when the order is left out.
struct KnownFault {
  std::string_view database_text;
  std::string_view meaning;
};
// The first match wins, so the order_items entry must stand before the general UNIQUE entry, whose
// text it contains.
constexpr KnownFault kKnownFaults[] = {
    {"UNIQUE constraint failed: order_items.order_id, order_items.external_id",
     "eBay nennt eine Position der Bestellung doppelt"},
    {"UNIQUE constraint failed", "eBay nennt einen Teil der Bestellung doppelt"},
    {"NOT NULL constraint failed", "eBay lässt eine nötige Angabe der Bestellung leer"},
};

// Unknown database text falls through to a general sentence, so the raw words do not end up in the
// stored reason.
std::string explained(const std::string& reason) {
  for (const auto& known : kKnownFaults)
    if (reason.contains(known.database_text)) return std::string(known.meaning);
  return "Die Bestellung lässt sich nicht speichern";
}

// The lines as stored: [{title, quantity}], titles cut like every outside text.
std::string items_text(const std::vector<LeftOutItem>& items) {
  Json out = Json::array();
  for (const auto& i : items)
    out.push_back(JsonObject(2).add("title", clip_text(i.title, kStoredOutsideChars)).add("quantity", i.quantity).take());
  return to_compact(out);
}

// The stored lines back; none when the row holds none or they cannot be read.
Json items_json(const std::optional<std::string>& text) {
  Json out = Json::array();
  if (!text) return out;
  const auto doc = read_json(*text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& i : *doc) {
    if (!i.is_object()) continue;
    // An element without a title reads as an empty title, and one without a quantity as 1.
    out.push_back(JsonObject(2)
                      .add("title", i.value("title", std::string()))
                      .add("quantity", i.value("quantity", int64_t(1)))
                      .take());
  }
  return out;
}

}  // namespace

Status remember_left_out(db::Connection& conn, int64_t account_id, const std::vector<LeftOutOrder>& left_out,
                         std::chrono::system_clock::time_point now) {
  // One time for the whole batch: its orders tie on last_tried_at, and first_seen_at then decides
  // which is asked for first.
  const std::string tried = format_timestamp(now);
  for (const auto& o : left_out) {
    auto r = db::execute_sql(conn, kRemember,
                             {account_id, o.external_id, explained(o.reason), clip_text(o.buyer_username, kStoredOutsideChars),
                              db::opt(o.buyer_name), db::opt(o.total), db::opt(o.currency), items_text(o.items), tried});
    // The first failure ends the loop. Rows written before it are not undone here; that is up to a
    // transaction of the caller.
    if (!r) return fail(r.error());
  }
  return {};
}

Status remember_rejected(db::Connection& conn, int64_t account_id, const std::vector<ebay::RejectedOrder>& rejected,
                         std::chrono::system_clock::time_point now) {
  const std::string tried = format_timestamp(now);
  for (const auto& o : rejected)
    if (o.external_id)
      // The mapping's reason is German already; who bought what is not known
      // of an order that could not be read.
      if (auto r = db::execute_sql(conn, kRemember,
                                   {account_id, *o.external_id, clip_text(o.reason, kStoredOutsideChars), std::monostate{},
                                    std::monostate{}, std::monostate{}, std::monostate{}, items_text({}), tried});
          !r)
        return fail(r.error());
  return {};
}

Status forget_arrived(db::Connection& conn, int64_t account_id) {
  if (auto r = db::execute_sql(conn, kForgetArrived, {account_id}); !r) return fail(r.error());
  return {};
}

Result<std::vector<std::string>> left_out_ids(db::Connection& conn, int64_t account_id) {
  std::vector<std::string> ids;
  auto rows = db::for_each_read(conn, kWaitingIds, {account_id, int64_t(kLeftOutAskedPerRun)}, [&](db::RowReader& r) {
    auto id = r.text(0);
    // The reader's error is tested after the read, so an id that could not be read is not added to
    // the list.
    if (!r.error()) ids.push_back(std::move(id));
  });
  if (!rows) return fail(rows.error());
  return ids;
}

Status mark_tried(db::Connection& conn, int64_t account_id, const std::vector<std::string>& ids,
                  std::chrono::system_clock::time_point now) {
  // An empty list would match no row, so the statement is spared.
  if (ids.empty()) return {};
  if (auto r = db::execute_sql(conn, kTried, {account_id, format_timestamp(now), to_compact(Json(ids))}); !r)
    return fail(r.error());
  return {};
}

Result<int64_t> left_out_count(db::Connection& conn, int64_t account_id) {
  auto n = db::query_optional<int64_t>(conn, kWaitingCount, {account_id},
                                      [](const db::Statement& s) { return s.get_i64(0); });
  if (!n) return fail(n.error());
  // count(*) gives a row even when nothing matches, so 0 normally comes from the query and not
  // from this fallback.
  return n->value_or(0);
}

Result<Json> left_out_json(db::Connection& conn, int64_t account_id) {
  Json out = Json::array();
  auto rows = db::for_each_read(conn, kWaitingList, {account_id, int64_t(kLeftOutListed)}, [&](db::RowReader& r) {
    Json o = JsonObject(8)
                 .add("external_id", r.text(0))
                 .add("reason", r.text(1))
                 .add("first_seen_at", r.text(2))
                 .add("buyer_username", r.opt_text(3))
                 .add("buyer_name", r.opt_text(4))
                 .add("total", r.opt_text(5))
                 .add("currency", r.opt_text(6))
                 .add("items", items_json(r.opt_text(7)))
                 .take();
    // Tested once after all columns are read: one unreadable column keeps the whole row out of the
    // list.
    if (!r.error()) out.push_back(std::move(o));
  });
  if (!rows) return fail(rows.error());
  return out;
}

Result<bool> dismiss_left_out(db::Connection& conn, const std::string& external_id) {
  auto changed = db::execute_sql(conn, kDismiss, {external_id});
  if (!changed) return fail(changed.error());
  // Dismissing the same order twice gives true, then false, because the stamped row no longer
  // matches.
  return *changed > 0;
}

}  // namespace pw::sync
