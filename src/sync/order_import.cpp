#include "sync/order_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "logging/log.h"

namespace pw::sync {
namespace {

using ebay::RemoteOrder;

constexpr logging::Target kLog{"sync::import"};

constexpr std::string_view kFindOrder = "SELECT id FROM orders WHERE account_id = ?1 AND external_id = ?2";

constexpr std::string_view kRefreshOrder =
    "UPDATE orders SET payment_status = ?1, modified_at_remote = ?2,\n"
    "total_amount = coalesce(?3, total_amount), raw_json = ?4\n"
    "WHERE id = ?5";

constexpr std::string_view kUpsertBuyer =
    "INSERT INTO buyers (account_id, external_id, full_name, company, street,\n"
    "street_extra, postal_code, city, state_province,\n"
    "country_code, email, phone)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "ON CONFLICT(account_id, external_id) DO UPDATE SET\n"
    "full_name      = coalesce(excluded.full_name, full_name),\n"
    "company        = coalesce(excluded.company, company),\n"
    "street         = coalesce(excluded.street, street),\n"
    "street_extra   = coalesce(excluded.street_extra, street_extra),\n"
    "postal_code    = coalesce(excluded.postal_code, postal_code),\n"
    "city           = coalesce(excluded.city, city),\n"
    "state_province = coalesce(excluded.state_province, state_province),\n"
    "country_code   = coalesce(excluded.country_code, country_code),\n"
    "email          = coalesce(excluded.email, email),\n"
    "phone          = coalesce(excluded.phone, phone),\n"
    "updated_at     = datetime('now')";

constexpr std::string_view kFindBuyer = "SELECT id FROM buyers WHERE account_id = ?1 AND external_id = ?2";

constexpr std::string_view kNewestOpenSession =
    "SELECT s.id,\n"
    "(SELECT max(o.created_at_remote) FROM orders o WHERE o.session_id = s.id),\n"
    "s.started_at\n"
    "FROM sessions s\n"
    "WHERE s.ended_at IS NULL\n"
    "ORDER BY s.started_at DESC\n"
    "LIMIT 1";

constexpr std::string_view kCloseSession =
    "UPDATE sessions SET ended_at = coalesce(\n"
    "(SELECT max(o.created_at_remote) FROM orders o WHERE o.session_id = sessions.id),\n"
    "started_at)\n"
    "WHERE id = ?1";

constexpr std::string_view kOpenSession =
    "INSERT INTO sessions (title, started_at)\n"
    "VALUES ('Verkäufe ' || strftime('%d.%m.%Y', ?1), ?1)";

constexpr std::string_view kInsertOrder =
    "INSERT INTO orders (account_id, session_id, buyer_id, external_id,\n"
    "created_at_remote, modified_at_remote, payment_status,\n"
    "total_amount, currency, raw_json)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, coalesce(?9, 'EUR'), ?10)";

constexpr std::string_view kDrawNumber =
    "UPDATE sessions SET sequence_counter = sequence_counter + 1\n"
    "WHERE id = ?1 RETURNING sequence_counter";

constexpr std::string_view kInsertItem =
    "INSERT INTO order_items (order_id, sequence_no, external_id, item_id, sku,\n"
    "title, quantity, unit_price, sold_format, sold_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr std::string_view kInsertLabelJob = "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)";

db::Value opt_time(const std::optional<ebay::TimePoint>& t) {
  if (!t) return std::monostate{};
  return format_timestamp(*t);
}

// The first column of the single row a statement must return.
Result<int64_t> single_id(db::Connection& conn, std::string_view sql, const db::Params& params) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::db("Die Abfrage lieferte keine Zeile"));
  return stmt->get_i64(0);
}

Result<int64_t> open_session(db::Connection& conn, const std::string& created_at) {
  if (auto r = db::execute_sql(conn, kOpenSession, {created_at}); !r) return fail(r.error());
  return conn.last_insert_id();
}

// The open session a new order joins, or a new one.
Result<int64_t> choose_session(db::Connection& conn, const RemoteOrder& order) {
  const std::string created_at = format_timestamp(order.created_at);
  int64_t open_id = 0;
  std::optional<UtcTime> reference;
  {
    auto stmt = conn.cached(kNewestOpenSession);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return open_session(conn, created_at);
    open_id = stmt->get_i64(0);
    auto text = stmt->is_null(1) ? stmt->get_text(2) : stmt->get_text(1);
    if (text) reference = parse_timestamp(*text);
  }
  if (reference) {
    const auto gap = std::chrono::duration_cast<std::chrono::seconds>(order.created_at - *reference).count();
    if (gap < kSessionGapSeconds) return open_id;
  }
  if (auto r = db::execute_sql(conn, kCloseSession, {open_id}); !r) return fail(r.error());
  return open_session(conn, created_at);
}

// Inserts one new order with its buyer, session, lines and label jobs.
Status insert_order(db::Connection& conn, int64_t account_id, bool queue_labels, const RemoteOrder& order,
                    ImportCounts& counts) {
  if (auto r = db::execute_sql(conn, kUpsertBuyer,
                               {account_id, order.buyer_username, db::opt(order.full_name), db::opt(order.company),
                                db::opt(order.street), db::opt(order.street_extra), db::opt(order.postal_code),
                                db::opt(order.city), db::opt(order.state_province), db::opt(order.country_code),
                                db::opt(order.email), db::opt(order.phone)});
      !r)
    return fail(r.error());
  auto buyer_id = single_id(conn, kFindBuyer, {account_id, order.buyer_username});
  if (!buyer_id) return fail(buyer_id.error());
  auto session_id = choose_session(conn, order);
  if (!session_id) return fail(session_id.error());

  if (auto r = db::execute_sql(conn, kInsertOrder,
                               {account_id, *session_id, *buyer_id, order.external_id,
                                format_timestamp(order.created_at), opt_time(order.modified_at), order.payment_status,
                                db::opt(order.total), db::opt(order.currency), order.raw_json});
      !r)
    return fail(r.error());
  const int64_t order_id = conn.last_insert_id();

  for (const auto& item : order.items) {
    auto number = single_id(conn, kDrawNumber, {*session_id});
    if (!number) return fail(number.error());
    if (auto r = db::execute_sql(conn, kInsertItem,
                                 {order_id, *number, item.external_id, db::opt(item.item_id), db::opt(item.sku),
                                  item.title, item.quantity, db::opt(normalize_unit_price(item.unit_price)),
                                  db::opt(item.sold_format), opt_time(item.sold_at)});
        !r)
      return fail(r.error());
    if (queue_labels) {
      if (auto r = db::execute_sql(conn, kInsertLabelJob, {conn.last_insert_id()}); !r) return fail(r.error());
      ++counts.enqueued_labels;
    }
    ++counts.new_items;
  }
  ++counts.new_orders;
  return {};
}

// Refreshes an order that is already stored, or inserts it.
Status import_one(db::Connection& conn, int64_t account_id, bool queue_labels, const RemoteOrder& order,
                  ImportCounts& counts) {
  std::optional<int64_t> existing;
  {
    auto stmt = conn.cached(kFindOrder);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all({account_id, order.external_id}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) existing = stmt->get_i64(0);
  }
  if (!existing) return insert_order(conn, account_id, queue_labels, order, counts);
  if (auto r = db::execute_sql(conn, kRefreshOrder,
                               {order.payment_status, opt_time(order.modified_at), db::opt(order.total),
                                order.raw_json, *existing});
      !r)
    return fail(r.error());
  ++counts.updated_orders;
  return {};
}

LeftOutOrder left_out_order(const RemoteOrder& order, std::string reason) {
  LeftOutOrder o{order.external_id, std::move(reason), order.buyer_username, order.full_name,
                 order.total,       order.currency,    {}};
  for (const auto& line : order.items) o.items.push_back({line.title, line.quantity});
  return o;
}

}  // namespace

std::optional<std::string> normalize_unit_price(const std::optional<std::string>& price) {
  if (!price) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*price);
  std::string_view number = trimmed;
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::string(trimmed);
  return fmt::format("{:.2f}", std::round(value * 100.0) / 100.0);
}

ImportOutcome import_each_order(db::Connection& conn, int64_t account_id, bool queue_labels,
                                const std::vector<RemoteOrder>& orders) {
  ImportOutcome outcome;
  if (orders.empty()) return outcome;

  std::vector<const RemoteOrder*> sorted;
  sorted.reserve(orders.size());
  for (const auto& o : orders) sorted.push_back(&o);
  std::ranges::stable_sort(sorted, {}, [](const RemoteOrder* o) { return o->created_at; });

  // Inside the caller's transaction the caller decides about the whole set:
  // the first failure ends the import.
  if (!conn.autocommit()) {
    for (const RemoteOrder* order : sorted)
      if (auto s = import_one(conn, account_id, queue_labels, *order, outcome.counts); !s) {
        outcome.error = s.error();
        return outcome;
      }
    return outcome;
  }

  for (const RemoteOrder* order : sorted) {
    ImportCounts after = outcome.counts;
    bool own_fault = false;
    Status stored = [&]() -> Status {
      auto tx = db::Transaction::begin(conn);
      if (!tx) return fail(tx.error());
      if (auto s = import_one(conn, account_id, queue_labels, *order, after); !s) {
        // Read before tx rolls back and replaces the connection's last error.
        own_fault = conn.last_error_is_constraint();
        return s;
      }
      return tx->commit();
    }();
    if (stored) {
      outcome.counts = after;
      continue;
    }
    // Anything but a constraint of this order's own rows (disk, lock, a
    // failed COMMIT) would fail the next order too: stop there.
    if (!own_fault) {
      if (!outcome.error) outcome.error = stored.error();
      return outcome;
    }
    // This order is left out; the rest of the show goes on.
    outcome.left_out.push_back(left_out_order(*order, stored.error().detail()));
    logging::warn(kLog, "Bestellung {} nicht übernommen: {}", order->external_id, stored.error().detail());
  }
  return outcome;
}

Json import_counts_to_json(const ImportCounts& c) {
  return JsonObject(4)
      .add("new_orders", c.new_orders)
      .add("new_items", c.new_items)
      .add("updated_orders", c.updated_orders)
      .add("enqueued_labels", c.enqueued_labels)
      .take();
}

Result<ImportCounts> import_orders(db::Connection& conn, int64_t account_id, bool queue_labels,
                                   const std::vector<RemoteOrder>& orders) {
  auto outcome = import_each_order(conn, account_id, queue_labels, orders);
  if (outcome.error) return fail(std::move(*outcome.error));
  if (outcome.left_out.empty()) return outcome.counts;
  // A restart cannot mend an order sent this way: the message names it.
  const std::string& id = outcome.left_out.front().external_id;
  const std::string& why = outcome.left_out.front().reason;
  return fail(AppError::other(
      outcome.left_out.size() == 1
          ? fmt::format("Bestellung {} wurde nicht übernommen ({}). Alle übrigen Bestellungen sind da.",
                        clip_echo(id), why)
          : fmt::format("{} Bestellungen wurden nicht übernommen, zuerst {} ({}). Alle übrigen Bestellungen sind da.",
                        outcome.left_out.size(), clip_echo(id), why)));
}

}  // namespace pw::sync
