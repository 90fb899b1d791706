/*
 * Loads orders with their items and shapes them for the page, either as a list of orders or
 * grouped by buyer. load_orders_with_items runs one query for the orders and one for the items and
 * joins them in memory by order id, so the number of queries does not grow with the number of
 * orders. group_by_customer consumes that result and moves the items into their buyer's group. The
 * SQL texts and the row readers are tied together by column position, so a change to one needs the
 * same change in the other. Both commands release Db's lock before building JSON.
 */
#include "commands/orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "commands/record_json.h"
#include "commands/sessions.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::commands {
namespace {

// ---- orders ----

#define PW_ORDER_COLUMNS                                                                                     \
  "SELECT o.id, o.external_id, o.session_id, o.buyer_id, b.external_id, b.full_name, o.created_at_remote,\n" \
  "       o.payment_status, o.status, o.total_amount, coalesce(o.currency, 'EUR'), b.city, b.country_code,\n" \
  "       o.filed_late\n"                                                                                   \
  "FROM orders o JOIN buyers b ON b.id = o.buyer_id\n"
// The id settles orders created at the same time, which keeps the list in the same sequence from
// call to call. group_by_customer relies on newest first as well.
#define PW_ORDER_SORT "ORDER BY o.created_at_remote DESC, o.id DESC"

// Two texts rather than "(?1 IS NULL OR o.session_id = ?1)": with the OR,
// SQLite cannot use the session index and scans every order.
constexpr std::string_view kOrdersAll = PW_ORDER_COLUMNS PW_ORDER_SORT;
constexpr std::string_view kOrdersOfSession = PW_ORDER_COLUMNS "WHERE o.session_id = ?1\n" PW_ORDER_SORT;

// Read by position, from order_id at 0 to the invoice number at 15; a new column belongs at the
// end, or the later indexes shift. Both print_jobs subqueries pick the highest job id, so status
// and error describe the same job. The invoice is the newest one that no credit note refers to: if
// invoice 7 was credited and invoice 9 issued afterwards, 9's number is given; with only the
// credited 7 the column is NULL.
#define PW_ITEM_COLUMNS                                                                                      \
  "SELECT i.order_id, i.id, i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_format, i.sold_at,\n"   \
  "       i.storage_slot, i.printed_at, i.packed_at,\n"                                                        \
  "       (SELECT p.status FROM print_jobs p WHERE p.kind = 'item_label' AND p.ref_id = i.id\n"               \
  "        ORDER BY p.id DESC LIMIT 1),\n"                                                                    \
  "       i.deferred_at, i.shipment_id,\n"                                                                   \
  "       (SELECT p.last_error FROM print_jobs p WHERE p.kind = 'item_label' AND p.ref_id = i.id\n"           \
  "        ORDER BY p.id DESC LIMIT 1),\n"                                                                   \
  "       (SELECT d.number FROM document_items di JOIN documents d ON d.id = di.document_id\n"               \
  "         WHERE di.order_item_id = i.id AND d.kind = 'invoice' AND NOT EXISTS\n"                           \
  "               (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)\n"     \
  "         ORDER BY d.id DESC LIMIT 1)\n"

// SQLite sorts NULL first, so items without a number lead here, just as in by_sequence_no.
constexpr std::string_view kItemsAll = PW_ITEM_COLUMNS "FROM order_items i\nORDER BY i.sequence_no";
// The session is a column of orders, so items reach it through the join. The selected columns
// equal those of kItemsAll, which lets one reader serve both.
constexpr std::string_view kItemsOfSession = PW_ITEM_COLUMNS
    "FROM orders o JOIN order_items i ON i.order_id = o.id\n"
    "WHERE o.session_id = ?1\n"
    "ORDER BY i.sequence_no";

#undef PW_ORDER_COLUMNS
#undef PW_ORDER_SORT
#undef PW_ITEM_COLUMNS

// Two items without a number count as equal, so a stable sort leaves them in the order they came.
bool by_sequence_no(const OrderItemRow& a, const OrderItemRow& b) {
  // No number sorts before every number.
  return a.sequence_no < b.sequence_no;
}

}  // namespace

// ---- records as JSON ----

Json to_json(const OrderItemRow& i) {
  // 16 is the number of fields added below; the order and group records likewise give 15 and 12.
  // Whoever adds a field should raise the number with it.
  return JsonObject(16)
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
      .add("invoice_number", i.invoice_number)
      .take();
}

Json to_json(const OrderRow& o) {
  return JsonObject(15)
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
      .add("filed_late", o.filed_late)
      .add("items", list_json(o.items))
      .take();
}

// The buyer's values go out under other keys than in an order: username here is buyer_username
// there, and full_name is buyer_name.
Json to_json(const CustomerGroup& g) {
  return JsonObject(12)
      .add("buyer_id", g.buyer_id)
      .add("username", g.username)
      .add("full_name", g.full_name)
      .add("city", g.city)
      .add("country_code", g.country_code)
      .add("order_count", g.order_count)
      .add("cancelled_orders", g.cancelled_orders)
      .add("item_count", g.item_count)
      .add("total", g.total)
      .add("currency", g.currency)
      .add("sequence_numbers", g.sequence_numbers)
      .add("items", list_json(g.items))
      .take();
}

// ---- loaders ----

ListQueries list_queries() {
  // Hands out the very texts the loaders run, not copies. The result is filled by position, so the
  // sequence must match the members of ListQueries.
  const SessionQueries sessions = session_queries();
  return {sessions.sessions, sessions.revenue, kOrdersAll, kOrdersOfSession, kItemsAll, kItemsOfSession};
}

// The caller keeps Db's lock across the whole call, so that no other command's write through it
// falls between the two reads. If either read fails, the error is returned and no partial list.
Result<std::vector<OrderRow>> load_orders_with_items(db::Connection& conn, std::optional<int64_t> session_id) {
  // The texts for all orders have no ?1, so they get an empty parameter list; the same list then
  // serves the item query.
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
    o.filed_late = r.i64(13) != 0;
    orders.push_back(std::move(o));
  });
  if (!s) return fail(s.error());

  std::unordered_map<int64_t, std::vector<OrderItemRow>> items_by_order;
  items_by_order.reserve(orders.size());
  // Rows arrive sorted by running number, and appending keeps that sequence within each order's
  // list.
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
    i.invoice_number = r.opt_text(15);
    items_by_order[order_id].push_back(std::move(i));
  });
  if (!s) return fail(s.error());

  for (auto& o : orders) {
    // An order without items has no entry and keeps its empty list. Moving the list out is fine,
    // as order ids are unique and each entry is used once.
    if (auto it = items_by_order.find(o.id); it != items_by_order.end()) o.items = std::move(it->second);
    // Each item carries its order's state: the buyer view and the pack
    // station list items, not orders, and must still show a cancelled sale.
    for (auto& item : o.items) item.payment_status = o.payment_status;
  }
  return orders;
}

// Taken by value because the items are moved out of the orders. Groups are keyed by buyer id, so
// two buyers with the same name stay apart.
std::vector<CustomerGroup> group_by_customer(std::vector<OrderRow> orders) {
  std::map<int64_t, CustomerGroup> by_buyer;
  std::map<int64_t, int64_t> cents;
  for (auto& o : orders) {
    auto [it, fresh] = by_buyer.try_emplace(o.buyer_id);
    CustomerGroup& g = it->second;
    // The first order seen fills the buyer's fields. With the loader's sorting that is the newest
    // one, so the group shows that order's currency.
    if (fresh) {
      g.buyer_id = o.buyer_id;
      g.username = o.buyer_username;
      g.full_name = o.buyer_name;
      g.city = o.buyer_city;
      g.country_code = o.buyer_country;
      g.currency = o.currency;
    }
    ++g.order_count;
    // A cancelled order counts in both order_count and cancelled_orders but adds nothing to the
    // total. An order of 12.50 and a cancelled one of 3.00 give 2 orders, 1 cancelled and 1250
    // cents. An order without an amount adds nothing either. Summing whole cents avoids rounding
    // errors.
    if (o.payment_status == "cancelled")
      ++g.cancelled_orders;
    else if (o.total_amount)
      cents[o.buyer_id] += parse_amount(*o.total_amount);
    for (auto& item : o.items) {
      // Counts pieces, not rows: quantities 2 and 1 give 3. Items of cancelled orders are
      // included, and an item without a running number is listed but adds nothing to
      // sequence_numbers.
      g.item_count += item.quantity;
      if (item.sequence_no) g.sequence_numbers.push_back(*item.sequence_no);
      g.items.push_back(std::move(item));
    }
  }

  std::vector<CustomerGroup> groups;
  groups.reserve(by_buyer.size());
  for (auto& [buyer_id, g] : by_buyer) {
    // A buyer with only cancelled orders has no entry in cents; the lookup creates one at 0, so
    // the total is still filled.
    g.total = format_cents_decimal(cents[buyer_id]);
    std::ranges::sort(g.sequence_numbers);
    // Equal numbers keep the newer order's item first.
    std::ranges::stable_sort(g.items, by_sequence_no);
    groups.push_back(std::move(g));
  }
  // Buyers with the most pieces come first. The map delivers ascending buyer ids and the sort is
  // stable, so equal counts stay in id order.
  std::ranges::stable_sort(groups, std::greater<>{}, &CustomerGroup::item_count);
  return groups;
}

// ---- commands ----

CommandResult list_orders(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  // Declared outside the block so that the rows outlive the lock and the JSON is built without it.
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
    // Grouping still runs under the lock, since orders lives only in this block; just the finished
    // groups leave it.
    groups = group_by_customer(std::move(*orders));
  }
  return list_json(groups);
}

}  // namespace pw::commands
