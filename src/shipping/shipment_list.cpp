/*
 * Builds the shipment list as a JSON array, for one session or for all. A first query sums the
 * goods of each shipment into a map keyed by shipment id; a second, larger one reads the
 * shipments, and a table of members turns each of its rows into an object. Both queries filter by
 * the same ?1, so the map covers the items of the shipments listed. Prices and quantities go
 * through GoodsValue, which sums in whole cents and becomes text only when a row is built.
 */
#include "shipping/shipment_list.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/money.h"
#include "db/columns.h"

namespace pw::shipping {
namespace {

// The invoices not cancelled by a credit note that hold the orders of
// shipment s: made for the shipment, or for its buyer (in the show or in all
// shows) over items that lie in it.
constexpr std::string_view kInvoicesOfShipment = R"SQL(FROM documents d
         WHERE d.kind = 'invoice'
           AND NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)
           AND (d.shipment_id = s.id
                OR d.id IN (SELECT di.document_id FROM order_items i JOIN document_items di ON di.order_item_id = i.id
                             WHERE i.shipment_id = s.id))
         ORDER BY d.id DESC)SQL";

constexpr std::string_view kShipmentsSqlForm = R"SQL(
SELECT s.id AS id, s.buyer_id AS buyer_id, b.external_id AS buyer_username, b.full_name AS buyer_name,
       b.city AS city, b.country_code AS country_code, s.session_id AS session_id,
       (SELECT count(*) FROM order_items i WHERE i.shipment_id = s.id) AS item_count,
       s.weight_kg AS weight_kg, s.length_cm AS length_cm, s.width_cm AS width_cm, s.height_cm AS height_cm,
       s.provider AS provider, s.carrier AS carrier, s.service AS service,
       s.shipping_option_code AS shipping_option_code, s.tracking_number AS tracking_number,
       s.tracking_url AS tracking_url,
       -- A cancellation asked for and not finished: accepted by Sendcloud (1),
       -- or with its outcome unclear: sent without a clear answer (2), or
       -- checked and answered 404 (3); the label stays until it is known.
       CASE WHEN s.status = 'cancelled' THEN s.status
            WHEN s.cancel_requested IN (2, 3) THEN 'cancel_unclear'
            WHEN s.cancel_requested != 0 THEN 'cancel_requested'
            ELSE s.status END AS status,
       s.status != 'cancelled' AND s.cancel_requested = 3 AS cancel_not_found,
       s.cost AS cost, s.label_format AS label_format, s.label_error AS label_error,
       s.tracking_reported AS tracking_reported, s.created_at AS created_at,
       s.label_path AS label_path, s.pickup_id AS pickup_id,
       EXISTS (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id JOIN accounts a ON a.id = o.account_id
                WHERE i.shipment_id = s.id AND (a.platform = 'demo' OR a.keychain_ref IN ('mock', 'demo')))
         AS is_test,
       -- Newest first; two when the shipment holds orders of two invoices.
       (SELECT group_concat(number, ', ') FROM (SELECT d.number {0})) AS invoice_number,
       (SELECT d.path {0} LIMIT 1) AS invoice_path,
       (SELECT number FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'delivery_note'
         ORDER BY d.id DESC LIMIT 1) AS delivery_note_number,
       (SELECT path FROM documents d WHERE d.shipment_id = s.id AND d.kind = 'delivery_note'
         ORDER BY d.id DESC LIMIT 1) AS delivery_note_path,
       -- Orders of the shipment that should not go out as they stand.
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'cancelled') AS cancelled_orders,
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'cancel_requested') AS cancel_requested_orders,
       (SELECT count(DISTINCT o.id) FROM order_items i JOIN orders o ON o.id = i.order_id
         WHERE i.shipment_id = s.id AND o.payment_status = 'pending') AS unpaid_orders,
       -- Only eBay's own orders take a tracking number back (the same test as the report).
       EXISTS (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id JOIN accounts a ON a.id = o.account_id
                WHERE i.shipment_id = s.id AND a.platform = 'ebay') AS has_ebay_order,
       -- The running numbers of the items inside, which the seller searches the list by.
       (SELECT coalesce(group_concat(n, ','), '') FROM
          (SELECT i.sequence_no AS n FROM order_items i
            WHERE i.shipment_id = s.id AND i.sequence_no IS NOT NULL ORDER BY i.sequence_no)) AS sequence_nos,
       -- A purchase that may have bought a label without a clear answer.
       s.purchase_unresolved != 0 AS purchase_open,
       -- The reference of the last purchase, and Sendcloud's shipment of
       -- another parcel's label found under it (the next purchase asks).
       s.sendcloud_reference AS sendcloud_reference, s.foreign_label AS foreign_label
  FROM shipments s
  LEFT JOIN buyers b ON b.id = s.buyer_id
 WHERE (?1 IS NULL OR s.session_id = ?1)
 ORDER BY s.created_at DESC, s.id DESC)SQL";

// The items of every listed shipment, one row each: a price is read by the
// money reader as it is stored, never out of a joined text that a decimal
// comma ("12,5") would split.
constexpr std::string_view kGoodsSql = R"SQL(
SELECT i.shipment_id, coalesce(i.unit_price, '0'), CAST(i.quantity AS TEXT)
  FROM order_items i JOIN shipments s ON s.id = i.shipment_id
 WHERE (?1 IS NULL OR s.session_id = ?1))SQL";

using GoodsByShipment = std::unordered_map<int64_t, GoodsValue>;

// Every column named by the member of the row it becomes.
const std::string& shipments_sql() {
  // Formatted once, on the first call, and kept for the life of the program, so the returned
  // reference stays valid. fmt::runtime moves the check of the format string to that call: a stray
  // brace in the form throws there instead of failing the build.
  static const std::string sql = fmt::format(fmt::runtime(kShipmentsSqlForm), kInvoicesOfShipment);
  return sql;
}

// "3,12,47" (the query's list) as [3, 12, 47].
Json sequence_numbers(std::string_view list) {
  Json out = Json::array();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a comma, find gives npos and substr takes the whole rest; the next line then empties
    // the list, which ends the loop. "3,12,47" gives "3" and leaves "12,47".
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
    // An entry counts only if it is a number to its last character. An empty, malformed or
    // overflowing one is left out and the others are kept.
    if (ec == std::errc() && end == entry.data() + entry.size()) out.push_back(n);
  }
  return out;
}

// How a member of the row is read from the column of its name.
using ReadMember = Json (*)(db::RowReader&, std::string_view column);

// These readers share one signature so that kMembers can point to them. The optional ones give
// JSON null for a missing value, so the member still appears in the row.
Json whole(db::RowReader& r, std::string_view c) { return r.i64(c); }
Json optional_whole(db::RowReader& r, std::string_view c) { return json_or_null(r.opt_i64(c)); }
Json optional_number(db::RowReader& r, std::string_view c) { return json_or_null(r.opt_f64(c)); }
Json text(db::RowReader& r, std::string_view c) { return r.text(c); }
Json optional_text(db::RowReader& r, std::string_view c) { return json_or_null(r.opt_text(c)); }
Json flag(db::RowReader& r, std::string_view c) { return r.flag(c); }
// The query turns a missing list into '', which becomes an empty array here, not null.
Json sequence_list(db::RowReader& r, std::string_view c) { return sequence_numbers(r.text(c)); }

struct Member {
  // Both the column alias in the query and the key in the reply, so a rename has to be made in
  // kShipmentsSqlForm too.
  std::string_view name;
  // Null for a value that is not a column of the query; next_shipment_row then fills in the goods
  // value.
  ReadMember read;
};

// The members of a row in the reply's order.
constexpr Member kMembers[] = {
    {"id", whole},
    {"buyer_id", whole},
    {"buyer_username", optional_text},
    {"buyer_name", optional_text},
    {"city", optional_text},
    {"country_code", optional_text},
    {"session_id", optional_whole},
    {"item_count", whole},
    {"weight_kg", optional_number},
    {"length_cm", optional_number},
    {"width_cm", optional_number},
    {"height_cm", optional_number},
    {"provider", optional_text},
    {"carrier", optional_text},
    {"service", optional_text},
    {"shipping_option_code", optional_text},
    {"tracking_number", optional_text},
    {"tracking_url", optional_text},
    {"status", text},
    {"cost", optional_text},
    {"label_format", optional_text},
    {"label_error", optional_text},
    {"tracking_reported", flag},
    {"created_at", text},
    {"goods_value", nullptr},  // from the shipment's items, read apart
    {"label_path", optional_text},
    {"pickup_id", optional_whole},
    {"is_test", flag},
    {"invoice_number", optional_text},
    {"invoice_path", optional_text},
    {"delivery_note_number", optional_text},
    {"delivery_note_path", optional_text},
    {"cancelled_orders", whole},
    {"cancel_requested_orders", whole},
    {"unpaid_orders", whole},
    {"has_ebay_order", flag},
    {"sequence_nos", sequence_list},
    {"purchase_open", flag},
    {"sendcloud_reference", optional_text},
    {"foreign_label", optional_text},
    {"cancel_not_found", flag},
};

// Walks kMembers in order, so the table alone decides which members a row has and how they follow
// each other. The map has to be complete before the first call.
Json next_shipment_row(db::RowReader& r, const GoodsByShipment& goods) {
  JsonObject row(std::size(kMembers));
  for (const Member& m : kMembers) {
    if (m.read) {
      row.add(m.name, m.read(r, m.name));
      continue;
    }
    // A shipment without items has no entry in the map. It gets the text of an empty GoodsValue,
    // so its zero is written in the same format as any other sum.
    const auto value = goods.find(r.i64("id"));
    row.add(m.name, value == goods.end() ? GoodsValue().text() : value->second.text());
  }
  return row.take();
}

// "+12", "-3", "7"; anything else (also an overflow) gives none.
std::optional<int64_t> read_quantity(std::string_view s) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The check
  // for a minus after it keeps "+-3" from being read as -3.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text has to be used up: "2.0" stops at the point and gives none, as does "7x" or an
  // empty text.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

void GoodsValue::add(std::string_view unit_price, std::string_view quantity) {
  // A quantity that cannot be read counts as 1, but zero and negative ones are taken as they
  // stand, unlike in load_shipment_details: 1250 cents with "3" add 3750, with "0" nothing, with
  // "-1" they take 1250 off, and with "2.0" they add 1250. The cast comes before the
  // multiplication so that the product is formed in 128 bits.
  cents_ += static_cast<__int128>(parse_amount(unit_price)) * read_quantity(quantity).value_or(1);
}

std::string GoodsValue::text() const {
  // The sum is clamped only here, so a large intermediate value can still be brought back into
  // range by later negative items. The lower limit is -INT64_MAX, not INT64_MIN, which has no
  // positive counterpart in 64 bits.
  const int64_t cents = cents_ > INT64_MAX    ? INT64_MAX
                        : cents_ < -INT64_MAX ? -INT64_MAX
                                              : static_cast<int64_t>(cents_);
  return format_cents_decimal(cents);
}

// An empty session_id leaves ?1 as NULL, which switches off the session filter in both queries.
// The array keeps the order of the shipments query, and a failed read returns its error, never a
// partial list.
Result<Json> list_shipments(db::Connection& conn, std::optional<int64_t> session_id) {
  db::Params params(1);  // ?1: the session; NULL lists all sessions
  if (session_id) params[0] = *session_id;
  // Filled before the shipments are read, because each row looks up its finished sum. The first
  // item of a shipment creates its entry through operator[], and later items add to it, in
  // whatever order the rows arrive.
  GoodsByShipment goods;
  auto items =
      db::for_each_read(conn, kGoodsSql, params, [&](db::RowReader& r) { goods[r.i64(0)].add(r.text(1), r.text(2)); });
  if (!items) return fail(items.error());
  Json out = Json::array();
  auto read = db::for_each_read(conn, shipments_sql(), params,
                                [&](db::RowReader& r) { out.push_back(next_shipment_row(r, goods)); });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace pw::shipping
