/*
 * Reads a shipment's cancelled orders from the database and turns a non-empty list into an error
 * that holds up the label purchase. The check builds on the lookup, so a failed read blocks the
 * purchase as well.
 */
#include "shipping/cancelled_orders.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/access.h"

namespace pw::shipping {

namespace {
// The join yields one row per item; DISTINCT folds two items of one order into one id, so the
// message counts orders, not items.
constexpr std::string_view kCancelledOrders =
    "SELECT DISTINCT o.external_id FROM order_items i JOIN orders o ON o.id = i.order_id "
    "WHERE i.shipment_id = ?1 AND o.payment_status = 'cancelled' ORDER BY o.external_id";
}  // namespace

Result<std::vector<std::string>> cancelled_orders_in_shipment(db::Connection& conn, int64_t shipment_id) {
  std::vector<std::string> ids;
  auto read = db::for_each_row(conn, kCancelledOrders, {shipment_id},
                               [&](const db::Statement& s) { ids.push_back(s.get_text(0).value_or("")); });
  if (!read) return fail(read.error());
  return ids;
}

Status check_cancelled_orders_before_purchase(db::Connection& conn, int64_t shipment_id, bool confirmed) {
  // A confirmed purchase skips the query too.
  if (confirmed) return {};
  auto ids = cancelled_orders_in_shipment(conn, shipment_id);
  if (!ids) return fail(ids.error());
  if (ids->empty()) return {};
  const std::string what = ids->size() == 1 ? "eine stornierte Bestellung"
                                            : fmt::format("{} stornierte Bestellungen", ids->size());
  return fail(AppError::other(fmt::format(
      "Die Sendung enthält {} ({}). Label trotzdem kaufen? Dann den Kauf ausdrücklich bestätigen.", what,
      fmt::join(*ids, ", "))));
}

}  // namespace pw::shipping
