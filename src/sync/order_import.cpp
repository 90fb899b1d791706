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

constexpr std::string_view kFindOrder =
    "SELECT id, payment_status FROM orders WHERE account_id = ?1 AND external_id = ?2";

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

// A late sale that fits no show gets one of its own, over already.
constexpr std::string_view kOpenPastSession =
    "INSERT INTO sessions (title, started_at, ended_at)\n"
    "VALUES ('Verkäufe ' || strftime('%d.%m.%Y', ?1), ?1, ?1)";

// The newest sale stored, passing over any dated beyond what the computer's
// clock allows: one stored before such dates were left out would otherwise
// make every sale of the show on now a late one, for good.
constexpr std::string_view kNewestSale =
    "SELECT max(created_at_remote) FROM orders WHERE created_at_remote <= datetime('now', ?1)";
// kSaleAheadOfClock as SQLite's modifier.
const std::string kAheadModifier = fmt::format("+{} hours", kSaleAheadOfClock.count());

// The sales next to a time, on either side, with their show.
constexpr std::string_view kSaleAtOrBefore =
    "SELECT session_id, created_at_remote FROM orders\n"
    "WHERE created_at_remote <= ?1 AND session_id IS NOT NULL\n"
    "ORDER BY created_at_remote DESC LIMIT 1";
constexpr std::string_view kSaleAfter =
    "SELECT session_id, created_at_remote FROM orders\n"
    "WHERE created_at_remote > ?1 AND session_id IS NOT NULL\n"
    "ORDER BY created_at_remote LIMIT 1";

// A show that takes a late sale spans it: it may have begun earlier, and a
// show that is over ended no sooner.
constexpr std::string_view kSpanSession =
    "UPDATE sessions SET started_at = min(started_at, ?2),\n"
    "ended_at = CASE WHEN ended_at IS NULL THEN NULL ELSE max(ended_at, ?2) END\n"
    "WHERE id = ?1";

constexpr std::string_view kRemoveWaitingLabels =
    "DELETE FROM print_jobs WHERE kind = 'item_label' AND status = 'pending'\n"
    "AND ref_id IN (SELECT id FROM order_items WHERE order_id = ?1)";

constexpr std::string_view kInsertOrder =
    "INSERT INTO orders (account_id, session_id, buyer_id, external_id,\n"
    "created_at_remote, modified_at_remote, payment_status,\n"
    "total_amount, currency, raw_json, filed_late)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, coalesce(?9, 'EUR'), ?10, ?11)";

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

// Where a new order goes: its show, and whether that is a show before the
// one that is on now.
struct Filing {
  int64_t session_id = 0;
  bool earlier_show = false;
};

int64_t seconds_from(ebay::TimePoint from, ebay::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The session rule as sales arrive: the order joins the newest open session
// when it was created less than kSessionGapSeconds after that session's
// newest sale (or its start), else that session ends and a new one begins.
Result<Filing> file_as_it_comes(db::Connection& conn, const RemoteOrder& order,
                                std::optional<int64_t> open_id, std::optional<UtcTime> reference) {
  const std::string created_at = format_timestamp(order.created_at);
  if (!open_id) {
    auto id = open_session(conn, created_at);
    if (!id) return fail(id.error());
    return Filing{*id, false};
  }
  if (reference && seconds_from(*reference, order.created_at) < kSessionGapSeconds) return Filing{*open_id, false};
  if (auto r = db::execute_sql(conn, kCloseSession, {*open_id}); !r) return fail(r.error());
  auto id = open_session(conn, created_at);
  if (!id) return fail(id.error());
  return Filing{*id, false};
}

// A stored sale: its session and when it was made.
struct Sale {
  int64_t session_id = 0;
  UtcTime at;
};

Result<std::optional<Sale>> neighbour_sale(db::Connection& conn, std::string_view sql, const std::string& at) {
  auto row = db::query_optional<std::optional<Sale>>(conn, sql, {at}, [](const db::Statement& st) {
    auto when = st.get_text(1).and_then([](const std::string& t) { return parse_timestamp(t); });
    return when ? std::optional<Sale>(Sale{st.get_i64(0), *when}) : std::nullopt;
  });
  if (!row) return fail(row.error());
  return row->value_or(std::nullopt);
}

// The session rule at the order's own time, for an order older than a sale
// already stored (one left out and fetched days later by id, or the older
// part of a window fetched over two runs): it joins the show of the sale
// just before it when that is less than kSessionGapSeconds earlier, else
// the show of the sale just after it when that is as close; a sale that
// fits neither gets a show of its own. Filed into any show but the one on
// now, it must not print in the middle of that one.
Result<Filing> file_at_its_time(db::Connection& conn, const RemoteOrder& order, std::optional<int64_t> open_id) {
  const std::string at = format_timestamp(order.created_at);
  std::optional<int64_t> session;
  auto before = neighbour_sale(conn, kSaleAtOrBefore, at);
  if (!before) return fail(before.error());
  if (*before && seconds_from((*before)->at, order.created_at) < kSessionGapSeconds) session = (*before)->session_id;
  if (!session) {
    auto after = neighbour_sale(conn, kSaleAfter, at);
    if (!after) return fail(after.error());
    if (*after && seconds_from(order.created_at, (*after)->at) < kSessionGapSeconds) session = (*after)->session_id;
  }
  if (session) {
    if (auto r = db::execute_sql(conn, kSpanSession, {*session, at}); !r) return fail(r.error());
    return Filing{*session, session != open_id};
  }
  if (auto r = db::execute_sql(conn, kOpenPastSession, {at}); !r) return fail(r.error());
  return Filing{conn.last_insert_id(), true};
}

// The session a new order goes into.
Result<Filing> choose_session(db::Connection& conn, const RemoteOrder& order) {
  std::optional<int64_t> open_id;
  std::optional<UtcTime> reference;
  {
    auto stmt = conn.cached(kNewestOpenSession);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      open_id = stmt->get_i64(0);
      auto text = stmt->is_null(1) ? stmt->get_text(2) : stmt->get_text(1);
      if (text) reference = parse_timestamp(*text);
    }
  }
  auto newest = db::query_optional<std::optional<std::string>>(conn, kNewestSale, {kAheadModifier},
                                                               [](const db::Statement& st) { return st.get_text(0); });
  if (!newest) return fail(newest.error());
  const auto newest_sale = newest->value_or(std::nullopt).and_then([](const std::string& t) { return parse_timestamp(t); });
  // Stored times have whole seconds: a sale of the same second is no later one.
  if (newest_sale && std::chrono::floor<std::chrono::seconds>(order.created_at) < *newest_sale)
    return file_at_its_time(conn, order, open_id);
  return file_as_it_comes(conn, order, open_id, reference);
}

// Inserts one new order with its buyer, session, lines and label jobs. A
// sale of an earlier show and a sale that is cancelled already get their
// running numbers (numbers are never reused) but no automatic sale label.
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
  auto filing = choose_session(conn, order);
  if (!filing) return fail(filing.error());
  const int64_t session_id = filing->session_id;

  if (auto r = db::execute_sql(conn, kInsertOrder,
                               {account_id, session_id, *buyer_id, order.external_id,
                                format_timestamp(order.created_at), opt_time(order.modified_at), order.payment_status,
                                db::opt(order.total), db::opt(order.currency), order.raw_json,
                                int64_t(filing->earlier_show)});
      !r)
    return fail(r.error());
  const int64_t order_id = conn.last_insert_id();
  const bool labels = queue_labels && !filing->earlier_show && order.payment_status != "cancelled";

  for (const auto& item : order.items) {
    auto number = single_id(conn, kDrawNumber, {session_id});
    if (!number) return fail(number.error());
    if (auto r = db::execute_sql(conn, kInsertItem,
                                 {order_id, *number, item.external_id, db::opt(item.item_id), db::opt(item.sku),
                                  item.title, item.quantity, db::opt(normalize_unit_price(item.unit_price)),
                                  db::opt(item.sold_format), opt_time(item.sold_at)});
        !r)
      return fail(r.error());
    if (labels) {
      if (auto r = db::execute_sql(conn, kInsertLabelJob, {conn.last_insert_id()}); !r) return fail(r.error());
      ++counts.enqueued_labels;
    }
    ++counts.new_items;
  }
  ++counts.new_orders;
  return {};
}

// Refreshes an order that is already stored, or inserts it. An order that
// is cancelled now takes its sale labels that still wait out of the queue.
Status import_one(db::Connection& conn, int64_t account_id, bool queue_labels, const RemoteOrder& order,
                  ImportCounts& counts) {
  std::optional<int64_t> existing;
  std::string was;
  {
    auto stmt = conn.cached(kFindOrder);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all({account_id, order.external_id}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      existing = stmt->get_i64(0);
      was = stmt->get_text(1).value_or("");
    }
  }
  if (!existing) return insert_order(conn, account_id, queue_labels, order, counts);
  if (auto r = db::execute_sql(conn, kRefreshOrder,
                               {order.payment_status, opt_time(order.modified_at), db::opt(order.total),
                                order.raw_json, *existing});
      !r)
    return fail(r.error());
  if (order.payment_status == "cancelled" && was != "cancelled") {
    auto removed = db::execute_sql(conn, kRemoveWaitingLabels, {*existing});
    if (!removed) return fail(removed.error());
    if (*removed > 0)
      logging::info(kLog, "Bestellung {} storniert: {} wartende Verkaufsetiketten aus der Druckqueue genommen",
                    order.external_id, *removed);
  }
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

void set_aside_impossible_sale_dates(ebay::FetchedOrders& fetched, std::chrono::system_clock::time_point now) {
  const auto latest = now + kSaleAheadOfClock;
  std::vector<RemoteOrder> possible;
  possible.reserve(fetched.orders.size());
  for (auto& order : fetched.orders) {
    if (order.created_at <= latest) {
      possible.push_back(std::move(order));
      continue;
    }
    // Named by this computer's clock: where that one is wrong, the seller sees why.
    fetched.rejected.push_back(
        {order.external_id,
         fmt::format("eBay nennt ein Verkaufsdatum mehr als einen Tag nach der Uhrzeit dieses Computers ({})",
                     format_local_datetime(order.created_at, "%d.%m.%Y, %H:%M"))});
  }
  fetched.orders = std::move(possible);
}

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
