#include "shipping/shipment_list.h"

#include <charconv>
#include <optional>
#include <vector>

#include "core/money.h"
#include "db/columns.h"

namespace pw::shipping {
namespace {

constexpr std::string_view kShipmentsSql = R"SQL(
SELECT s.id, s.buyer_id, b.external_id, b.full_name, b.city, b.country_code, s.session_id,
       (SELECT count(*) FROM order_items i WHERE i.shipment_id = s.id),
       s.weight_kg, s.length_cm, s.width_cm, s.height_cm,
       s.provider, s.carrier, s.service, s.shipping_option_code, s.tracking_number, s.tracking_url,
       CASE WHEN s.cancel_requested != 0 AND s.status != 'cancelled' THEN 'cancel_requested' ELSE s.status END,
       s.cost, s.label_format, s.label_error, s.tracking_reported, s.created_at,
       (SELECT coalesce(group_concat(coalesce(i.unit_price, '0') || '*' || i.quantity, ','), '')
          FROM order_items i WHERE i.shipment_id = s.id),
       s.label_path, s.pickup_id,
       (SELECT number FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'invoice'
           AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)
         ORDER BY d.id DESC LIMIT 1),
       (SELECT path FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'invoice'
           AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)
         ORDER BY d.id DESC LIMIT 1),
       (SELECT number FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'delivery_note'
         ORDER BY d.id DESC LIMIT 1),
       (SELECT path FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'delivery_note'
         ORDER BY d.id DESC LIMIT 1),
       EXISTS (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id JOIN accounts a ON a.id = o.account_id
                WHERE i.shipment_id = s.id AND (a.platform = 'demo' OR a.keychain_ref IN ('mock', 'demo'))),
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'cancelled'),
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'cancel_requested'),
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'pending'),
       -- Only eBay's own orders take a tracking number back (the same test as the report).
       EXISTS (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id JOIN accounts a ON a.id = o.account_id
                WHERE i.shipment_id = s.id AND a.platform = 'ebay'),
       -- The running numbers of the items inside, which the seller searches the list by.
       (SELECT coalesce(group_concat(n, ','), '') FROM
          (SELECT i.sequence_no AS n FROM order_items i
            WHERE i.shipment_id = s.id AND i.sequence_no IS NOT NULL ORDER BY i.sequence_no))
  FROM shipments s
  LEFT JOIN buyers b ON b.id = s.buyer_id
 WHERE (?1 IS NULL OR s.session_id = ?1)
 ORDER BY s.created_at DESC, s.id DESC)SQL";

// "3,12,47" (the query's list) as [3, 12, 47].
Json sequence_numbers(std::string_view list) {
  Json out = Json::array();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
    if (ec == std::errc() && end == entry.data() + entry.size()) out.push_back(n);
  }
  return out;
}

// One row of the list, mapped column by column in the query's order; the
// member order is the reply's.
Json next_shipment_row(db::RowReader& r) {
  Json row = Json::object();
  row["id"] = r.i64(0);
  row["buyer_id"] = r.i64(1);
  row["buyer_username"] = json_or_null(r.opt_text(2));
  row["buyer_name"] = json_or_null(r.opt_text(3));
  row["city"] = json_or_null(r.opt_text(4));
  row["country_code"] = json_or_null(r.opt_text(5));
  row["session_id"] = json_or_null(r.opt_i64(6));
  row["item_count"] = r.i64(7);
  row["weight_kg"] = json_or_null(r.opt_f64(8));
  row["length_cm"] = json_or_null(r.opt_f64(9));
  row["width_cm"] = json_or_null(r.opt_f64(10));
  row["height_cm"] = json_or_null(r.opt_f64(11));
  row["provider"] = json_or_null(r.opt_text(12));
  row["carrier"] = json_or_null(r.opt_text(13));
  row["service"] = json_or_null(r.opt_text(14));
  row["shipping_option_code"] = json_or_null(r.opt_text(15));
  row["tracking_number"] = json_or_null(r.opt_text(16));
  row["tracking_url"] = json_or_null(r.opt_text(17));
  row["status"] = r.text(18);
  row["cost"] = json_or_null(r.opt_text(19));
  row["label_format"] = json_or_null(r.opt_text(20));
  row["label_error"] = json_or_null(r.opt_text(21));
  row["tracking_reported"] = r.flag(22);
  row["created_at"] = r.text(23);
  row["goods_value"] = goods_value_text(r.text(24));
  row["label_path"] = json_or_null(r.opt_text(25));
  row["pickup_id"] = json_or_null(r.opt_i64(26));
  row["is_test"] = r.flag(31);
  row["invoice_number"] = json_or_null(r.opt_text(27));
  row["invoice_path"] = json_or_null(r.opt_text(28));
  row["delivery_note_number"] = json_or_null(r.opt_text(29));
  row["delivery_note_path"] = json_or_null(r.opt_text(30));
  // Orders of the shipment that should not go out as they stand.
  row["cancelled_orders"] = r.i64(32);
  row["cancel_requested_orders"] = r.i64(33);
  row["unpaid_orders"] = r.i64(34);
  row["has_ebay_order"] = r.flag(35);
  row["sequence_nos"] = sequence_numbers(r.text(36));
  return row;
}

// "+12", "-3", "7"; anything else (also an overflow) gives none.
std::optional<int64_t> read_quantity(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string goods_value_text(std::string_view goods) {
  // Wide enough that no stored amount or quantity can overflow the sum; an
  // absurd total is clamped to the 64-bit range of a money amount.
  __int128 sum = 0;
  while (!goods.empty()) {
    const size_t comma = goods.find(',');
    const std::string_view entry = goods.substr(0, comma);
    goods = comma == std::string_view::npos ? std::string_view{} : goods.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t star = entry.find('*');
    const std::string_view price = entry.substr(0, star);
    const std::string_view quantity = star == std::string_view::npos ? "1" : entry.substr(star + 1);
    sum += static_cast<__int128>(parse_amount(price)) * read_quantity(quantity).value_or(1);
  }
  const int64_t cents = sum > INT64_MAX ? INT64_MAX : sum < -INT64_MAX ? -INT64_MAX : static_cast<int64_t>(sum);
  return format_cents_decimal(cents);
}

Result<Json> list_shipments(db::Connection& conn, std::optional<int64_t> session_id) {
  db::Params params(1);  // ?1: the session; NULL lists all sessions
  if (session_id) params[0] = *session_id;
  Json out = Json::array();
  auto read =
      db::for_each_read(conn, kShipmentsSql, params, [&](db::RowReader& r) { out.push_back(next_shipment_row(r)); });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace pw::shipping
