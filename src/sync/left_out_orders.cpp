#include "sync/left_out_orders.h"

#include <fmt/format.h>

#include "db/access.h"
#include "db/columns.h"

namespace pw::sync {
namespace {

constexpr std::string_view kRemember =
    "INSERT INTO left_out_orders (account_id, external_id, reason) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(account_id, external_id) DO UPDATE SET reason = excluded.reason, last_tried_at = datetime('now')";

constexpr std::string_view kForgetArrived =
    "DELETE FROM left_out_orders WHERE account_id = ?1 AND external_id IN\n"
    "(SELECT external_id FROM orders WHERE account_id = ?1)";

constexpr std::string_view kWaitingIds =
    "SELECT external_id FROM left_out_orders WHERE account_id = ?1 AND dismissed_at IS NULL\n"
    "ORDER BY first_seen_at, external_id";

constexpr std::string_view kWaitingList =
    "SELECT external_id, reason, first_seen_at FROM left_out_orders\n"
    "WHERE account_id = ?1 AND dismissed_at IS NULL ORDER BY first_seen_at, external_id";

constexpr std::string_view kDismiss =
    "UPDATE left_out_orders SET dismissed_at = datetime('now') WHERE external_id = ?1 AND dismissed_at IS NULL";

// What the seller reads: the database's own words stay in brackets for
// support, led by what they mean for an order.
struct KnownFault {
  std::string_view database_text;
  std::string_view meaning;
};
constexpr KnownFault kKnownFaults[] = {
    {"UNIQUE constraint failed: order_items.order_id, order_items.external_id",
     "eBay nennt eine Position der Bestellung doppelt"},
    {"UNIQUE constraint failed", "eBay nennt einen Teil der Bestellung doppelt"},
    {"NOT NULL constraint failed", "eBay lässt eine nötige Angabe der Bestellung leer"},
};

std::string explained(const std::string& reason) {
  for (const auto& known : kKnownFaults)
    if (reason.contains(known.database_text)) return fmt::format("{} ({})", known.meaning, reason);
  return fmt::format("Bestellung nicht speicherbar ({})", reason);
}

}  // namespace

Status remember_left_out(db::Connection& conn, int64_t account_id, const std::vector<LeftOutOrder>& left_out) {
  for (const auto& o : left_out)
    if (auto r = db::execute_sql(conn, kRemember, {account_id, o.external_id, explained(o.reason)}); !r) return fail(r.error());
  return {};
}

Status remember_rejected(db::Connection& conn, int64_t account_id, const std::vector<ebay::RejectedOrder>& rejected) {
  for (const auto& o : rejected)
    if (o.external_id)
      if (auto r = db::execute_sql(conn, kRemember, {account_id, *o.external_id, o.reason}); !r) return fail(r.error());
  return {};
}

Status forget_arrived(db::Connection& conn, int64_t account_id) {
  if (auto r = db::execute_sql(conn, kForgetArrived, {account_id}); !r) return fail(r.error());
  return {};
}

Result<std::vector<std::string>> left_out_ids(db::Connection& conn, int64_t account_id) {
  std::vector<std::string> ids;
  auto rows = db::for_each_read(conn, kWaitingIds, {account_id}, [&](db::RowReader& r) {
    auto id = r.text(0);
    if (!r.error()) ids.push_back(std::move(id));
  });
  if (!rows) return fail(rows.error());
  return ids;
}

Result<Json> left_out_json(db::Connection& conn, int64_t account_id) {
  Json out = Json::array();
  auto rows = db::for_each_read(conn, kWaitingList, {account_id}, [&](db::RowReader& r) {
    Json o = Json::object();
    o["external_id"] = r.text(0);
    o["reason"] = r.text(1);
    o["first_seen_at"] = r.text(2);
    if (!r.error()) out.push_back(std::move(o));
  });
  if (!rows) return fail(rows.error());
  return out;
}

Result<bool> dismiss_left_out(db::Connection& conn, const std::string& external_id) {
  auto changed = db::execute_sql(conn, kDismiss, {external_id});
  if (!changed) return fail(changed.error());
  return *changed > 0;
}

}  // namespace pw::sync
