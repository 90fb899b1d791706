/*
 * Loads one shipment in two reads on the caller's connection. The first joins the shipment to its
 * buyer and fills address, measures and state; only when it has found a row does the second go
 * over the items and add up their value in cents. An error in either read ends the load without a
 * result.
 */
#include "shipping/shipment_details.h"

#include <limits>

#include "core/money.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::shipping {
namespace {

// load_shipment_details reads these columns by position, 0 to 15, so a column added or moved here
// shifts the indexes there.
constexpr std::string_view kShipmentSql =
    "SELECT b.full_name, b.external_id, b.company, b.street, b.street_extra, b.postal_code, b.city, "
    "b.country_code, b.email, b.phone, s.weight_kg, s.length_cm, s.width_cm, s.height_cm, s.status, "
    "s.provider_shipment_id "
    "FROM shipments s JOIN buyers b ON b.id = s.buyer_id WHERE s.id = ?1";

constexpr std::string_view kGoodsSql =
    "SELECT coalesce(i.unit_price, '0'), i.quantity, coalesce(o.currency, 'EUR') "
    "FROM order_items i JOIN orders o ON o.id = i.order_id WHERE i.shipment_id = ?1";

// Adds in 128 bits and clamps to the int64_t range, so a huge sum sticks at the limit instead of
// wrapping: INT64_MAX plus 1 stays INT64_MAX.
int64_t saturating_add(int64_t sum, __int128 add) {
  const __int128 total = static_cast<__int128>(sum) + add;
  if (total > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (total < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(total);
}

}  // namespace

Result<ShipmentDetails> load_shipment_details(db::Connection& conn, int64_t shipment_id) {
  ShipmentDetails d;
  bool found = false;
  auto read = db::for_each_read(conn, kShipmentSql, {shipment_id}, [&](db::RowReader& r) {
    if (found) return;  // the id is the key: there is at most one row
    found = true;
    const auto full_name = r.opt_text(0);
    const std::string external_id = r.text(1);
    Address& a = d.recipient;
    a.name = full_name && !full_name->empty() ? *full_name : external_id;
    a.company = r.opt_text(2);
    a.street = r.opt_text(3).value_or("");
    a.street_extra = r.opt_text(4);
    a.postal_code = r.opt_text(5).value_or("");
    a.city = r.opt_text(6).value_or("");
    a.country_code = r.opt_text(7).value_or("DE");
    a.email = r.opt_text(8);
    a.phone = r.opt_text(9);
    d.weight_kg = r.opt_f64(10);
    d.length_cm = r.opt_f64(11);
    d.width_cm = r.opt_f64(12);
    d.height_cm = r.opt_f64(13);
    d.status = r.text(14);
    d.provider_shipment_id = r.opt_text(15);
  });
  if (!read) return fail(read.error());
  // A query without rows is no read error; only the flag tells that nothing was there.
  if (!found) return fail(AppError::other("Sendung existiert nicht (mehr)."));

  auto goods = db::for_each_read(conn, kGoodsSql, {shipment_id}, [&](db::RowReader& r) {
    const int64_t cents = parse_amount(r.text(0));
    const int64_t quantity = r.i64(1);
    // Zero and negative quantities count as 1: 1250 cents with quantity 3 add 3750, with quantity
    // 0 they add 1250.
    d.goods_cents = saturating_add(d.goods_cents, static_cast<__int128>(cents) * (quantity < 2 ? 1 : quantity));
    d.currency = r.text(2);
  });
  if (!goods) return fail(goods.error());
  return d;
}

}  // namespace pw::shipping
