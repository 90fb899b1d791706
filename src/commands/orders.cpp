#include "commands/orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::commands {
namespace {

// ---- sessions ----

constexpr std::string_view kSessionsSql =
    "SELECT s.id, s.title, s.started_at, s.ended_at,\n"
    "  (SELECT count(*) FROM orders o WHERE o.session_id = s.id),\n"
    "  (SELECT count(*) FROM order_items i JOIN orders o ON i.order_id = o.id WHERE o.session_id = s.id),\n"
    "  (SELECT count(DISTINCT o.buyer_id) FROM orders o WHERE o.session_id = s.id),\n"
    "  (SELECT count(*) FROM orders o WHERE o.session_id = s.id AND o.payment_status = 'cancelled')\n"
    "FROM sessions s\n"
    "ORDER BY s.started_at DESC, s.id DESC";

// One pass over the orders instead of one query per session.
constexpr std::string_view kRevenueSql =
    "SELECT session_id, total_amount FROM orders WHERE session_id IS NOT NULL AND payment_status != 'cancelled'";

Result<std::vector<SessionRow>> load_sessions(db::Connection& conn) {
  std::vector<SessionRow> sessions;
  auto s = db::for_each_read(conn, kSessionsSql, {}, [&](db::RowReader& r) {
    SessionRow row;
    row.id = r.i64(0);
    row.title = r.text(1);
    row.started_at = r.text(2);
    row.ended_at = r.opt_text(3);
    row.order_count = r.i64(4);
    row.item_count = r.i64(5);
    row.buyer_count = r.i64(6);
    row.cancelled_orders = r.i64(7);
    sessions.push_back(std::move(row));
  });
  if (!s) return fail(s.error());

  // A total that is not text (never written by the program) is left out of
  // the sum rather than failing the whole list.
  std::unordered_map<int64_t, int64_t> cents;
  auto stmt = conn.cached(kRevenueSql);
  if (!stmt) return fail(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto amount = stmt->get_text(1)) cents[stmt->get_i64(0)] += parse_amount(*amount);
  }
  for (auto& session : sessions) {
    auto it = cents.find(session.id);
    session.revenue = format_cents_decimal(it == cents.end() ? 0 : it->second);
  }
  return sessions;
}

// ---- orders ----

#define PW_ORDER_COLUMNS                                                                                     \
  "SELECT o.id, o.external_id, o.session_id, o.buyer_id, b.external_id, b.full_name, o.created_at_remote,\n" \
  "       o.payment_status, o.status, o.total_amount, coalesce(o.currency, 'EUR'), b.city, b.country_code\n"  \
  "FROM orders o JOIN buyers b ON b.id = o.buyer_id\n"
#define PW_ORDER_SORT "ORDER BY o.created_at_remote DESC, o.id DESC"

// Two texts rather than "(?1 IS NULL OR o.session_id = ?1)": with the OR,
// SQLite cannot use the session index and scans every order.
constexpr std::string_view kOrdersAll = PW_ORDER_COLUMNS PW_ORDER_SORT;
constexpr std::string_view kOrdersOfSession = PW_ORDER_COLUMNS "WHERE o.session_id = ?1\n" PW_ORDER_SORT;

#define PW_ITEM_COLUMNS                                                                                      \
  "SELECT i.order_id, i.id, i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_format, i.sold_at,\n"   \
  "       i.storage_slot, i.printed_at, i.packed_at,\n"                                                        \
  "       (SELECT p.status FROM print_jobs p WHERE p.kind = 'item_label' AND p.ref_id = i.id\n"               \
  "        ORDER BY p.id DESC LIMIT 1),\n"                                                                    \
  "       i.deferred_at, i.shipment_id,\n"                                                                   \
  "       (SELECT p.last_error FROM print_jobs p WHERE p.kind = 'item_label' AND p.ref_id = i.id\n"           \
  "        ORDER BY p.id DESC LIMIT 1)\n"

constexpr std::string_view kItemsAll = PW_ITEM_COLUMNS "FROM order_items i\nORDER BY i.sequence_no";
constexpr std::string_view kItemsOfSession = PW_ITEM_COLUMNS
    "FROM orders o JOIN order_items i ON i.order_id = o.id\n"
    "WHERE o.session_id = ?1\n"
    "ORDER BY i.sequence_no";

#undef PW_ORDER_COLUMNS
#undef PW_ORDER_SORT
#undef PW_ITEM_COLUMNS

bool by_sequence_no(const OrderItemRow& a, const OrderItemRow& b) {
  // No number sorts before every number.
  return a.sequence_no < b.sequence_no;
}

// ---- demo data ----

struct DemoBuyer {
  std::string_view username, full_name, city;
};
constexpr std::array<DemoBuyer, 4> kDemoBuyers = {{
    {"stammkunde_rhein", "Testkundin Eins", "Rheinstadt"},
    {"sneaker_fan_muc", "Testkunde Zwei", "München"},
    {"vintage_sammler", "Testkundin Drei", "Hamburg"},
    {"schnaeppchen_fan", "Testkunde Vier", "Leipzig"},
}};

struct DemoSale {
  size_t buyer;
  std::string_view title, price, format;
};
// Sale n (1-based) is item number n of the session, sold 96 − 8·(n − 1)
// minutes before the seeding.
constexpr std::array<DemoSale, 12> kDemoSales = {{
    {0, "Sneaker Modell 90, Gr. 43", "87.50", "AUCTION"},
    {1, "Jeans Vintage, W32/L34", "45.00", "AUCTION"},
    {0, "Sneaker Klassik, Gr. 42", "65.00", "FIXED_PRICE"},
    {2, "Arbeitsjacke, L", "120.00", "AUCTION"},
    {0, "Sneaker Retro 550, Gr. 43", "95.00", "AUCTION"},
    {3, "Poloshirt, M", "25.00", "FIXED_PRICE"},
    {1, "Lederstiefel, Gr. 39", "78.00", "AUCTION"},
    {0, "Basketballschuh Mid, Gr. 44", "110.00", "AUCTION"},
    {2, "Sweatshirt, XL", "89.00", "AUCTION"},
    {0, "Skateschuh, Gr. 42", "38.00", "FIXED_PRICE"},
    {1, "Jeansjacke, S", "42.50", "AUCTION"},
    {3, "Daunenjacke, L", "150.00", "AUCTION"},
}};

Json demo_data_result(bool created, std::string message) {
  return Json{{"created", created}, {"message", std::move(message)}};
}

Status insert_demo_data(db::Connection& conn) {
  if (auto r = db::execute_sql(conn, kInsertDemoAccount); !r) return fail(r.error());
  const int64_t account_id = conn.last_insert_id();
  if (auto r = db::execute_sql(
          conn, "INSERT INTO sessions (title, started_at) VALUES ('Demo-Stream', datetime('now', '-2 hours'))");
      !r)
    return fail(r.error());
  const int64_t session_id = conn.last_insert_id();

  std::vector<int64_t> buyer_ids;
  for (const auto& b : kDemoBuyers) {
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, "
                                 "country_code)\n"
                                 "             VALUES (?1, ?2, ?3, 'Musterstraße 1', '50667', ?4, 'DE')",
                                 {account_id, std::string(b.username), std::string(b.full_name), std::string(b.city)});
        !r)
      return fail(r.error());
    buyer_ids.push_back(conn.last_insert_id());
  }

  for (size_t i = 0; i < kDemoSales.size(); ++i) {
    const auto& sale = kDemoSales[i];
    const int64_t n = static_cast<int64_t>(i) + 1;
    const std::string offset = fmt::format("-{} minutes", 96 - 8 * (n - 1));
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO orders (account_id, session_id, buyer_id, external_id,\n"
                                 "                                 created_at_remote, payment_status, total_amount, "
                                 "raw_json)\n"
                                 "             VALUES (?1, ?2, ?3, ?4, datetime('now', ?5), 'paid', ?6, '{}')",
                                 {account_id, session_id, buyer_ids[sale.buyer], fmt::format("DEMO-{:04}", n), offset,
                                  std::string(sale.price)});
        !r)
      return fail(r.error());
    const int64_t order_id = conn.last_insert_id();
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO order_items (order_id, sequence_no, external_id, title,\n"
                                 "                                      unit_price, sold_format, sold_at)\n"
                                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now', ?7))",
                                 {order_id, n, fmt::format("DEMO-ITEM-{:04}", n), std::string(sale.title),
                                  std::string(sale.price), std::string(sale.format), offset});
        !r)
      return fail(r.error());
  }
  // The next imported item of this session continues after the demo items.
  if (auto r = db::execute_sql(conn, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2",
                               {static_cast<int64_t>(kDemoSales.size()), session_id});
      !r)
    return fail(r.error());
  return {};
}

#define PW_TEST_ACCOUNTS "SELECT id FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'"
#define PW_TEST_BUYERS "SELECT id FROM buyers WHERE account_id IN (" PW_TEST_ACCOUNTS ")"

// Order matters: foreign keys are enforced, so whatever points at a row goes
// before it. Documents and orders (their items cascade) before shipments,
// shipments before buyers and sessions, buyers before their account.
constexpr std::array<std::string_view, 9> kRemoveDemoData = {
    // A print job has no foreign key; a delivery note's job would otherwise
    // stay queued for a document that no longer exists.
    "DELETE FROM print_jobs WHERE kind = 'delivery_note'\n"
    "  AND ref_id IN (SELECT id FROM documents WHERE buyer_id IN (" PW_TEST_BUYERS "))",
    "DELETE FROM documents WHERE buyer_id IN (" PW_TEST_BUYERS ")",
    "DELETE FROM orders WHERE account_id IN (" PW_TEST_ACCOUNTS ")",
    "DELETE FROM print_jobs WHERE kind = 'shipping_label'\n"
    "  AND ref_id IN (SELECT id FROM shipments WHERE buyer_id IN (" PW_TEST_BUYERS "))",
    "DELETE FROM shipments WHERE buyer_id IN (" PW_TEST_BUYERS ")",
    "DELETE FROM buyers WHERE account_id IN (" PW_TEST_ACCOUNTS ")",
    "DELETE FROM sessions\n"
    "  WHERE id NOT IN (SELECT DISTINCT session_id FROM orders WHERE session_id IS NOT NULL)",
    "DELETE FROM print_jobs\n"
    "  WHERE kind = 'item_label' AND ref_id NOT IN (SELECT id FROM order_items)",
    "DELETE FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'",
};

#undef PW_TEST_BUYERS
#undef PW_TEST_ACCOUNTS

}  // namespace

// ---- records as JSON ----

Json to_json(const SessionRow& s) {
  return JsonObject(10)
      .add("id", s.id)
      .add("title", s.title)
      .add("started_at", s.started_at)
      .add("ended_at", s.ended_at)
      .add("order_count", s.order_count)
      .add("item_count", s.item_count)
      .add("buyer_count", s.buyer_count)
      .add("revenue", s.revenue)
      .add("currency", s.currency)
      .add("cancelled_orders", s.cancelled_orders)
      .take();
}

Json to_json(const OrderItemRow& i) {
  return JsonObject(15)
      .add("id", i.id)
      .add("sequence_no", i.sequence_no)
      .add("title", i.title)
      .add("quantity", i.quantity)
      .add("unit_price", i.unit_price)
      .add("sold_format", i.sold_format)
      .add("sold_at", i.sold_at)
      .add("storage_slot", i.storage_slot)
      .add("printed_at", i.printed_at)
      .add("packed_at", i.packed_at)
      .add("print_status", i.print_status)
      .add("print_error", i.print_error)
      .add("deferred_at", i.deferred_at)
      .add("shipment_id", i.shipment_id)
      .add("payment_status", i.payment_status)
      .take();
}

// A JSON array of the rows' own JSON forms.
template <class T>
Json list_json(const std::vector<T>& rows) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

Json to_json(const OrderRow& o) {
  return JsonObject(14)
      .add("id", o.id)
      .add("external_id", o.external_id)
      .add("session_id", o.session_id)
      .add("buyer_id", o.buyer_id)
      .add("buyer_username", o.buyer_username)
      .add("buyer_name", o.buyer_name)
      .add("buyer_city", o.buyer_city)
      .add("buyer_country", o.buyer_country)
      .add("created_at_remote", o.created_at_remote)
      .add("payment_status", o.payment_status)
      .add("status", o.status)
      .add("total_amount", o.total_amount)
      .add("currency", o.currency)
      .add("items", list_json(o.items))
      .take();
}

Json to_json(const CustomerGroup& g) {
  return JsonObject(11)
      .add("buyer_id", g.buyer_id)
      .add("username", g.username)
      .add("full_name", g.full_name)
      .add("city", g.city)
      .add("country_code", g.country_code)
      .add("order_count", g.order_count)
      .add("item_count", g.item_count)
      .add("total", g.total)
      .add("currency", g.currency)
      .add("sequence_numbers", g.sequence_numbers)
      .add("items", list_json(g.items))
      .take();
}

// ---- loaders ----

ListQueries list_queries() {
  return {kSessionsSql, kRevenueSql, kOrdersAll, kOrdersOfSession, kItemsAll, kItemsOfSession};
}

Result<std::vector<OrderRow>> load_orders_with_items(db::Connection& conn, std::optional<int64_t> session_id) {
  const db::Params params = session_id ? db::Params{*session_id} : db::Params{};
  std::vector<OrderRow> orders;
  auto s = db::for_each_read(conn, session_id ? kOrdersOfSession : kOrdersAll, params, [&](db::RowReader& r) {
    OrderRow o;
    o.id = r.i64(0);
    o.external_id = r.text(1);
    o.session_id = r.opt_i64(2);
    o.buyer_id = r.i64(3);
    o.buyer_username = r.text(4);
    o.buyer_name = r.opt_text(5);
    o.created_at_remote = r.text(6);
    o.payment_status = r.text(7);
    o.status = r.text(8);
    o.total_amount = r.opt_text(9);
    o.currency = r.text(10);
    o.buyer_city = r.opt_text(11);
    o.buyer_country = r.opt_text(12);
    orders.push_back(std::move(o));
  });
  if (!s) return fail(s.error());

  std::unordered_map<int64_t, std::vector<OrderItemRow>> items_by_order;
  items_by_order.reserve(orders.size());
  s = db::for_each_read(conn, session_id ? kItemsOfSession : kItemsAll, params, [&](db::RowReader& r) {
    const int64_t order_id = r.i64(0);
    OrderItemRow i;
    i.id = r.i64(1);
    i.sequence_no = r.opt_i64(2);
    i.title = r.text(3);
    i.quantity = r.i64(4);
    i.unit_price = r.opt_text(5);
    i.sold_format = r.opt_text(6);
    i.sold_at = r.opt_text(7);
    i.storage_slot = r.opt_text(8);
    i.printed_at = r.opt_text(9);
    i.packed_at = r.opt_text(10);
    i.print_status = r.opt_text(11);
    i.deferred_at = r.opt_text(12);
    i.shipment_id = r.opt_i64(13);
    i.print_error = r.opt_text(14);
    items_by_order[order_id].push_back(std::move(i));
  });
  if (!s) return fail(s.error());

  for (auto& o : orders) {
    if (auto it = items_by_order.find(o.id); it != items_by_order.end()) o.items = std::move(it->second);
    // Each item carries its order's state: the buyer view and the pack
    // station list items, not orders, and must still show a cancelled sale.
    for (auto& item : o.items) item.payment_status = o.payment_status;
  }
  return orders;
}

std::vector<CustomerGroup> group_by_customer(std::vector<OrderRow> orders) {
  std::map<int64_t, CustomerGroup> by_buyer;
  std::map<int64_t, int64_t> cents;
  for (auto& o : orders) {
    auto [it, fresh] = by_buyer.try_emplace(o.buyer_id);
    CustomerGroup& g = it->second;
    if (fresh) {
      g.buyer_id = o.buyer_id;
      g.username = o.buyer_username;
      g.full_name = o.buyer_name;
      g.city = o.buyer_city;
      g.country_code = o.buyer_country;
      g.currency = o.currency;
    }
    ++g.order_count;
    if (o.payment_status != "cancelled" && o.total_amount) cents[o.buyer_id] += parse_amount(*o.total_amount);
    for (auto& item : o.items) {
      g.item_count += item.quantity;
      if (item.sequence_no) g.sequence_numbers.push_back(*item.sequence_no);
      g.items.push_back(std::move(item));
    }
  }

  std::vector<CustomerGroup> groups;
  groups.reserve(by_buyer.size());
  for (auto& [buyer_id, g] : by_buyer) {
    g.total = format_cents_decimal(cents[buyer_id]);
    std::ranges::sort(g.sequence_numbers);
    // Equal numbers keep the newer order's item first.
    std::ranges::stable_sort(g.items, by_sequence_no);
    groups.push_back(std::move(g));
  }
  std::ranges::stable_sort(groups, std::greater<>{}, &CustomerGroup::item_count);
  return groups;
}

// ---- commands ----

CommandResult list_sessions(App& app, const Args&) {
  Result<std::vector<SessionRow>> sessions;
  {
    auto conn = app.db().lock();
    sessions = load_sessions(*conn);
  }
  if (!sessions) return fail(sessions.error());
  return list_json(*sessions);
}

CommandResult rename_session(App& app, const Args& args) {
  const int64_t session_id = args.i64("sessionId");
  const std::string title(trim_unicode(args.text("title")));
  const size_t length = char_count(title);
  if (length == 0 || length > 80) return fail(AppError::other("Name muss 1 bis 80 Zeichen lang sein."));
  auto conn = app.db().lock();
  auto changed = db::execute_sql(*conn, "UPDATE sessions SET title = ?1 WHERE id = ?2", {title, session_id});
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(AppError::other("Session nicht gefunden."));
  return Json(nullptr);
}

CommandResult list_orders(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  Result<std::vector<OrderRow>> orders;
  {
    auto conn = app.db().lock();
    orders = load_orders_with_items(*conn, session_id);
  }
  if (!orders) return fail(orders.error());
  return list_json(*orders);
}

CommandResult list_customer_groups(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  std::vector<CustomerGroup> groups;
  {
    auto conn = app.db().lock();
    auto orders = load_orders_with_items(*conn, session_id);
    if (!orders) return fail(orders.error());
    groups = group_by_customer(std::move(*orders));
  }
  return list_json(groups);
}

CommandResult seed_demo_data(App& app, const Args&) {
  {
    auto conn = app.db().lock();
    auto existing = db::query_optional<int64_t>(*conn, "SELECT count(*) FROM accounts WHERE platform = 'demo'", {},
                                                [](const db::Statement& s) { return s.get_i64(0); });
    if (!existing) return fail(existing.error());
    if (existing->value_or(0) >= 1) return demo_data_result(false, "Testdaten sind bereits angelegt.");

    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    if (auto s = insert_demo_data(*conn); !s) return fail(s.error());
    if (auto s = tx->commit(); !s) return fail(s.error());
  }
  return demo_data_result(true, fmt::format("Testdaten angelegt: 1 Session, {} Käufer, {} Verkäufe.",
                                            kDemoBuyers.size(), kDemoSales.size()));
}

CommandResult remove_demo_data(App& app, const Args&) {
  {
    auto conn = app.db().lock();
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    for (std::string_view sql : kRemoveDemoData) {
      if (auto r = db::execute_sql(*conn, sql); !r) return fail(r.error());
    }
    if (auto s = tx->commit(); !s) return fail(s.error());
  }
  return demo_data_result(false, "Testdaten entfernt (Demo und Mock-Server).");
}

}  // namespace pw::commands
