/*
 * Sends a shipment's tracking number to eBay for each eBay order in it, then records the result
 * locally. It first reads and checks the shipment and its orders under the database lock, uploads
 * with that lock released, then locks again and writes both status changes in one transaction.
 * Because the shipment can change in between, the final write tests the cancellation state again.
 * The uploads are not undone, so an error after them means that eBay already has the number while
 * the local rows stay unchanged.
 */
#include "shipping/tracking_report.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/app.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "ebay/access_context.h"
#include "ebay/tracking_upload.h"
#include "logging/log.h"
#include "shipping/label_validity.h"
#include "system/text_case.h"

namespace pw::shipping {
namespace {

constexpr logging::Target kLog{"shipping::tracking"};

// Keys must be lower case, since the lookup compares them with lower-cased input. Several codes
// may share one eBay name, as dhl and dhl_de do.
constexpr std::pair<std::string_view, std::string_view> kEbayCarriers[] = {
    {"dhl", "DHL"},     {"dhl_de", "DHL"},      {"dhl_express", "DHLExpress"}, {"dpd", "DPD"},
    {"ups", "UPS"},     {"gls", "GLS"},         {"hermes", "Hermes"},          {"evri", "Hermes"},
    {"fedex", "FedEx"}, {"dp", "DeutschePost"}, {"post", "DeutschePost"},      {"deutsche_post", "DeutschePost"}};

// A copy of the shipment's fields taken under the lock, so the uploads can use them after the
// connection is given back.
struct Tracked {
  std::optional<std::string> tracking_number;
  std::optional<std::string> carrier;
  LabelState state;
};

}  // namespace

std::string ebay_carrier_code(std::string_view carrier) {
  std::string lower = system::unicode_lower(carrier);
  // Only a whole code matches: "DHL_DE" is lowered to dhl_de and gives DHL, while dhl_parcel
  // matches nothing and is returned as it is.
  for (const auto& [code, name] : kEbayCarriers)
    if (lower == code) return std::string(name);
  return lower;
}

Result<Json> report_shipment_tracking(App& app, int64_t id) {
  Tracked tracked;
  // eBay order id → the shipment's line item ids of that order, ordered by bytes.
  std::map<std::string, std::vector<std::string>> orders;
  {
    auto conn = app.db().lock();
    auto row = db::query_optional<Tracked>(
        *conn, "SELECT tracking_number, carrier, status, cancel_requested FROM shipments WHERE id = ?1", {id},
        [](const db::Statement& st) {
          return Tracked{st.get_text(0), st.get_text(1), {st.get_text(2).value_or(""), st.get_i64(3)}};
        });
    if (!row) return fail(row.error());
    // The outer result was fine but holds no row: there is no shipment with this id.
    if (!*row) return fail(AppError::db("Query returned no rows"));
    tracked = std::move(**row);
    // The buyer would follow a tracking number that no parcel carries.
    if (auto refusal = void_label_refusal(tracked.state.status, tracked.state.cancel_mark, LabelUse::Report))
      return fail(*refusal);
    // The uploads and messages below dereference tracking_number without another check and rely on
    // this one.
    if (!tracked.tracking_number || tracked.tracking_number->empty())
      return fail(AppError::other("Die Sendung hat noch keine Trackingnummer — erst Label kaufen."));
    // Rows are grouped by order: two items of one order and one of another make two uploads, the
    // first with both line items. Orders of accounts on other platforms are not picked up.
    auto read = db::for_each_row(
        *conn,
        "SELECT o.external_id, i.external_id FROM order_items i JOIN orders o ON o.id = i.order_id\n"
        "              WHERE i.shipment_id = ?1 AND o.account_id IN (SELECT id FROM accounts WHERE platform = 'ebay')",
        {id},
        [&](const db::Statement& st) { orders[st.get_text(0).value_or("")].push_back(st.get_text(1).value_or("")); });
    if (!read) return fail(read.error());
    if (orders.empty())
      return fail(
          AppError::other("Keine eBay-Bestellungen in dieser Sendung (Demo-Daten lassen sich nicht zurückmelden)."));
  }
  auto ctx = ebay::acquire_ebay_context(app);
  if (!ctx) return fail(ctx.error());
  if (!*ctx) return fail(AppError::other("Kein eBay-Konto verbunden — Tracking kann nicht übermittelt werden."));
  const std::string carrier = ebay_carrier_code(tracked.carrier.value_or(""));
  int64_t reported = 0;
  for (const auto& [order_id, line_items] : orders) {
    // If the second of three orders fails, the first is already at eBay, the third is not tried
    // and no local row has changed. A new call starts again with the first.
    if (auto up = ebay::upload_tracking(**ctx, order_id, line_items, carrier, *tracked.tracking_number); !up) {
      logging::warn(kLog, "Tracking für Sendung {} bei Bestellung {} abgelehnt: {}", id, order_id, up.error().text());
      return fail(up.error());
    }
    ++reported;
  }
  logging::info(kLog, "Tracking {} für Sendung {} an eBay gemeldet ({} Bestellungen)", *tracked.tracking_number, id,
                reported);
  {
    // Both or neither: a shipment marked reported whose orders still look
    // unshipped would never be reported again.
    auto conn = app.db().lock();
    // An early return below leaves tx uncommitted, and the updates made so far are rolled back
    // with it.
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    // A cancellation may have ended or begun while the uploads went out; its
    // state is never overwritten, and the seller learns what eBay now shows.
    auto shipment = db::execute_sql(*conn,
                                    "UPDATE shipments SET tracking_reported = 1, status = 'reported', shipped_at = ?1 "
                                    "WHERE id = ?2 AND status != 'cancelled' AND cancel_requested = 0",
                                    {now_timestamp(), id});
    if (!shipment) return fail(shipment.error());
    // No row changed, so the WHERE clause turned the shipment down. Its state is read again to
    // tell which case it was: row gone, label cancelled, or otherwise a cancellation requested.
    if (*shipment == 0) {
      auto now = load_label_state(*conn, id);
      if (!now) return fail(now.error());
      const std::string what = !*now                           ? "wurde die Sendung verworfen"
                               : (*now)->status == "cancelled" ? "wurde das Label storniert"
                                                               : "wurde für das Label ein Storno angefragt";
      logging::error(kLog, "Tracking {} für Sendung {} an eBay gemeldet, aber währenddessen {}",
                     *tracked.tracking_number, id, what);
      return fail(AppError::other(fmt::format(
          "Die Trackingnummer {} ging an eBay ({}), aber währenddessen {} — eBay zeigt dem Käufer damit eine "
          "Sendungsnummer, die womöglich nicht mehr gilt. Hier bleibt die Sendung, wie sie ist; das Tracking eines "
          "neuen Labels wieder an eBay übermitteln.",
          *tracked.tracking_number,
          counted(reported, "Bestellung", "Bestellungen"), what)));
    }
    // Unlike the query for the uploads, this one has no platform filter: an order from elsewhere
    // with an item in this shipment is marked shipped too.
    auto shipped =
        db::execute_sql(*conn,
                        "UPDATE orders SET status = 'shipped'\n"
                        "          WHERE id IN (SELECT DISTINCT order_id FROM order_items WHERE shipment_id = ?1)",
                        {id});
    if (!shipped) return fail(shipped.error());
    if (auto done = tx->commit(); !done) return fail(done.error());
  }
  Json out = Json::object();
  out["shipment_id"] = id;
  out["orders_reported"] = reported;
  return out;
}

}  // namespace pw::shipping
