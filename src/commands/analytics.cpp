/*
 * Turns stored orders into the figures of one session or of all sessions, and those figures into
 * JSON. session_analytics holds the database only while compute_session_analytics runs. That
 * function walks the orders first, to set up one Customer per buyer, then the items, which add to
 * those entries, and finally ranks the buyers through pointers into the same map. Two further
 * queries ignore the session filter. A failing step ends the calculation with its error, so the
 * caller gets complete figures or none.
 */
#include "commands/analytics.h"

#include <algorithm>
#include <map>

#include "app/app.h"
#include "core/money.h"
#include "db/columns.h"

namespace pw::commands {
namespace {

constexpr int kTopCustomers = 10;

// Counted orders are those not cancelled, of the session or of all sessions.
// Each pass comes in two forms so that a single session is found through its
// index instead of a scan of every order.

// Order totals are money texts that only parse_amount reads, so orders are
// summed here, one row each.
constexpr std::string_view kOrdersOfSession =
    "SELECT o.buyer_id, o.total_amount, b.external_id, b.full_name FROM orders o JOIN buyers b ON b.id = o.buyer_id "
    "WHERE o.session_id = ?1 AND o.payment_status != 'cancelled'";
constexpr std::string_view kOrdersOfAll =
    "SELECT o.buyer_id, o.total_amount, b.external_id, b.full_name FROM orders o JOIN buyers b ON b.id = o.buyer_id "
    "WHERE o.payment_status != 'cancelled'";

// One row per counted item; "IS" compares byte for byte, so 'auction' is no
// auction. (Grouping by buyer in SQL measured several times slower than this
// single pass.)
constexpr std::string_view kItemsOfSession =
    "SELECT o.buyer_id, i.quantity, i.sold_format IS 'AUCTION', i.printed_at IS NOT NULL, i.packed_at IS NOT NULL "
    "FROM orders o JOIN order_items i ON i.order_id = o.id "
    "WHERE o.session_id = ?1 AND o.payment_status != 'cancelled'";
constexpr std::string_view kItemsOfAll =
    "SELECT o.buyer_id, i.quantity, i.sold_format IS 'AUCTION', i.printed_at IS NOT NULL, i.packed_at IS NOT NULL "
    "FROM orders o JOIN order_items i ON i.order_id = o.id WHERE o.payment_status != 'cancelled'";

// Over the whole database: orders without a session count, per buyer, as one
// session of their own.
constexpr std::string_view kLoyaltySql =
    "SELECT sum(n = 1), sum(n > 1) FROM (SELECT count(DISTINCT coalesce(session_id, 0)) AS n "
    "FROM orders WHERE payment_status != 'cancelled' GROUP BY buyer_id)";

constexpr std::string_view kSessionsSql = "SELECT count(*) FROM sessions";

// Running totals of one buyer. The orders pass fills the names, orders and cents; items stays 0
// until the items pass has run, so the ranking has to wait for both.
struct Customer {
  std::string username;
  std::optional<std::string> full_name;
  int64_t orders = 0;
  int64_t items = 0;
  int64_t cents = 0;
};

// Steps a statement to its end, handing each row to fn; fn's RowReader errors
// end the walk.
template <class Fn>
Status each_row(db::Statement& stmt, Fn&& fn) {
  while (true) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    db::RowReader r(stmt);
    fn(r);
    // Checked only after fn has run, so a row with an unreadable column may already be in the
    // sums. Callers must return the error and drop their figures.
    if (r.error()) return fail(*r.error());
  }
}

// A whole of 0 gives 0.0 instead of a division by zero; 3 of 8 gives 37.5.
double percent(int64_t part, int64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

Result<SessionAnalytics> compute_session_analytics(db::Connection& conn, std::optional<int64_t> session_id) {
  SessionAnalytics a;
  std::map<int64_t, Customer> customers;
  int64_t revenue = 0, auction_items = 0;

  // The session texts contain ?1 and the other two no parameter, so the list must be chosen by the
  // same test as the text.
  const db::Params filter = session_id ? db::Params{*session_id} : db::Params{};

  auto orders = conn.cached(session_id ? kOrdersOfSession : kOrdersOfAll);
  if (!orders) return fail(orders.error());
  if (auto b = orders->bind_all(filter); !b) return fail(b.error());
  auto s = each_row(*orders, [&](db::RowReader& r) {
    const auto total = r.opt_text(1);
    // An order without a total adds 0 cents but still counts as an order, which lowers the average
    // order value.
    const int64_t cents = total ? parse_amount(*total) : 0;
    // try_emplace leaves an existing entry alone: a buyer's first row sets the names, later rows
    // only add to the totals.
    auto [it, added] = customers.try_emplace(r.i64(0));
    if (added) {
      it->second.username = r.text(2);
      it->second.full_name = r.opt_text(3);
    }
    it->second.orders += 1;
    it->second.cents += cents;
    a.orders += 1;
    revenue += cents;
  });
  if (!s) return fail(s.error());
  a.buyers = static_cast<int64_t>(customers.size());

  auto items = conn.cached(session_id ? kItemsOfSession : kItemsOfAll);
  if (!items) return fail(items.error());
  if (auto b = items->bind_all(filter); !b) return fail(b.error());
  s = each_row(*items, [&](db::RowReader& r) {
    const int64_t buyer = r.i64(0), quantity = r.i64(1);
    // The shares count pieces, not rows: an auction row of quantity 3 beside a fixed-price row of
    // quantity 1 makes 75 percent auction. A missing sold_format is no auction, because IS yields
    // 0 for NULL where = would yield NULL.
    if (r.flag(2)) auction_items += quantity;
    if (r.flag(3)) a.printed_items += quantity;
    if (r.flag(4)) a.packed_items += quantity;
    a.items += quantity;
    // Looks the buyer up without inserting, since the number of buyers is already taken from the
    // map. Pieces of a buyer the first pass did not meet count in the overall sums only.
    if (auto it = customers.find(buyer); it != customers.end()) it->second.items += quantity;
  });
  if (!s) return fail(s.error());

  // Best first: revenue, then items; ties keep ascending buyer id.
  std::vector<std::pair<int64_t, const Customer*>> ranked;
  ranked.reserve(customers.size());
  // The pointers stay valid because the map outlives ranked and is not changed after the items
  // pass.
  for (const auto& [id, c] : customers) ranked.emplace_back(id, &c);
  // partial_sort needs its middle within the range, so with 4 customers keep is 4, not 10.
  const auto keep = std::min<size_t>(ranked.size(), kTopCustomers);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                    [](const auto& x, const auto& y) {
                      if (x.second->cents != y.second->cents) return x.second->cents > y.second->cents;
                      if (x.second->items != y.second->items) return x.second->items > y.second->items;
                      return x.first < y.first;
                    });
  for (size_t i = 0; i < keep; ++i) {
    const auto& [id, c] = ranked[i];
    a.top_customers.push_back({id, c->username, c->full_name, c->orders, c->items, format_cents_decimal(c->cents)});
  }

  auto loyalty = conn.cached(kLoyaltySql);
  if (!loyalty) return fail(loyalty.error());
  // The query yields a single row. A buyer with one order in session 5 and one without a session
  // has n = 2 and is returning; two orders without a session give n = 1.
  s = each_row(*loyalty, [&](db::RowReader& r) {
    // Without any order the sums are NULL.
    a.one_time_buyers = r.opt_i64(0).value_or(0);
    a.returning_buyers = r.opt_i64(1).value_or(0);
  });
  if (!s) return fail(s.error());

  auto sessions = conn.cached(kSessionsSql);
  if (!sessions) return fail(sessions.error());
  s = each_row(*sessions, [&](db::RowReader& r) { a.sessions_total = r.i64(0); });
  if (!s) return fail(s.error());

  a.revenue = format_cents_decimal(revenue);
  a.avg_items_per_buyer = a.buyers == 0 ? 0.0 : static_cast<double>(a.items) / static_cast<double>(a.buyers);
  // Integer division drops the fraction of a cent: 1000 cents over 3 orders give 333.
  a.avg_order_value = format_cents_decimal(a.orders == 0 ? 0 : revenue / a.orders);
  a.auction_share_percent = percent(auction_items, a.items);
  a.unprinted_items = a.items - a.printed_items;
  // The divisor comes from the loyalty query, not from a.buyers, which may cover a single session.
  // 3 one-time and 1 returning buyer give 25 percent.
  a.repeat_rate_percent = percent(a.returning_buyers, a.one_time_buyers + a.returning_buyers);
  return a;
}

Json to_json(const TopCustomer& c) {
  return JsonObject(6)
      .add("buyer_id", c.buyer_id)
      .add("username", c.username)
      .add("full_name", c.full_name)
      .add("orders", c.orders)
      .add("items", c.items)
      .add("revenue", c.revenue)
      .take();
}

Json to_json(const SessionAnalytics& a) {
  Json top = Json::array();
  for (const auto& c : a.top_customers) top.push_back(to_json(c));
  return JsonObject(15)
      .add("orders", a.orders)
      .add("items", a.items)
      .add("buyers", a.buyers)
      .add("revenue", a.revenue)
      .add("avg_items_per_buyer", a.avg_items_per_buyer)
      .add("avg_order_value", a.avg_order_value)
      .add("auction_share_percent", a.auction_share_percent)
      .add("printed_items", a.printed_items)
      .add("unprinted_items", a.unprinted_items)
      .add("packed_items", a.packed_items)
      .add("top_customers", std::move(top))
      .add("one_time_buyers", a.one_time_buyers)
      .add("returning_buyers", a.returning_buyers)
      .add("repeat_rate_percent", a.repeat_rate_percent)
      .add("sessions_total", a.sessions_total)
      .take();
}

CommandResult session_analytics(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  // The lambda's end releases the database before the JSON is built; the figures own their
  // strings, so nothing in them refers to the connection.
  Result<SessionAnalytics> figures = [&] {
    auto conn = app.db().lock();
    return compute_session_analytics(*conn, session_id);
  }();
  if (!figures) return fail(figures.error());
  return to_json(*figures);
}

}  // namespace pw::commands
