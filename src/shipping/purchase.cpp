#include "shipping/purchase.h"

#include <fmt/format.h>

#include "app/app.h"
#include "core/money.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "shipping/announce.h"
#include "shipping/label_store.h"
#include "shipping/shipment_details.h"
#include "shipping/shipment_locks.h"

namespace pw::shipping {

const std::string kPurchaseUnderWay =
    fmt::format("Labelkauf bei Sendcloud begonnen, aber nicht abgeschlossen. {}", kLookInSendcloud);

namespace {

constexpr std::string_view kLog = "shipping::purchase";

Status set_label_error(db::Connection& conn, int64_t shipment_id, const std::string& text) {
  auto r = db::execute_sql(conn, "UPDATE shipments SET label_error = ?1 WHERE id = ?2", {text, shipment_id});
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Result<std::vector<ShippingOption>> shipment_options(App& app, int64_t shipment_id, const ParcelInput& parcel) {
  if (!(parcel.weight_kg > 0)) return fail(AppError::other("Bitte ein Gewicht größer 0 eingeben."));
  std::string public_key;
  {
    auto conn = app.db().lock();
    auto stored = db::execute_sql(
        *conn, "UPDATE shipments SET weight_kg = ?1, length_cm = ?2, width_cm = ?3, height_cm = ?4 WHERE id = ?5",
        {parcel.weight_kg, db::opt(parcel.length_cm), db::opt(parcel.width_cm), db::opt(parcel.height_cm),
         shipment_id});
    if (!stored) return fail(stored.error());
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  // The credential store answers over D-Bus: never under Db's lock.
  auto client = load_sendcloud_client(std::move(public_key));
  if (!client) return fail(client.error());
  Address sender;
  std::optional<ShipmentDetails> details;
  {
    auto conn = app.db().lock();
    sender = load_sender_address(*conn);
    auto loaded = load_shipment_details(*conn, shipment_id);
    if (!loaded) return fail(loaded.error());
    details = std::move(*loaded);
  }
  if (auto ok = sender_address_complete(sender); !ok) return fail(ok.error());
  if (auto ok = check_recipient_address(details->recipient); !ok) return fail(ok.error());
  return fetch_sendcloud_shipping_options(*client, sender, details->recipient, parcel);
}

Result<Json> buy_label(App& app, const BuyLabelRequest& req) {
  const int64_t id = req.shipment_id;
  auto hold = app.state<ShippingLocks>().hold_shipment(id);

  ShipmentDetails details;
  printing::PrintSettings print_settings;
  std::string public_key;
  Address sender;
  {
    auto conn = app.db().lock();
    auto loaded = load_shipment_details(*conn, id);
    if (!loaded) return fail(loaded.error());
    details = std::move(*loaded);
    if (details.status != "draft" && details.status != "cancelled")
      return fail(AppError::other(fmt::format(
          "Für diese Sendung wurde bereits ein Label gekauft (Status „{}“). Erst stornieren.", details.status)));
    print_settings = printing::load_print_settings(*conn);
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
    sender = load_sender_address(*conn);
  }
  auto client = load_sendcloud_client(std::move(public_key));
  if (!client) return fail(client.error());
  if (auto ok = sender_address_complete(sender); !ok) return fail(ok.error());
  if (auto ok = check_recipient_address(details.recipient); !ok) return fail(ok.error());
  const LabelFormat format = shipping_label_format(req.format, print_settings);
  if (!details.weight_kg || !(*details.weight_kg > 0))
    return fail(AppError::other("Bitte zuerst Gewicht eingeben und Versandoptionen laden."));

  AnnounceRequest announce;
  announce.parcel = {*details.weight_kg, details.length_cm, details.width_cm, details.height_cm};
  announce.sender = std::move(sender);
  announce.recipient = details.recipient;
  announce.shipping_option_code = req.shipping_option_code;
  announce.reference = fmt::format("LS-{}", id);
  announce.currency = details.currency;
  announce.total_order_value = format_cents_decimal(details.goods_cents);

  {
    auto conn = app.db().lock();
    if (auto marked = set_label_error(*conn, id, kPurchaseUnderWay); !marked) return fail(marked.error());
  }
  logging::info(kLog, "Labelkauf für Sendung {} gestartet (Option {})", id, req.shipping_option_code);
  auto bought = announce_sendcloud_shipment(*client, announce);
  if (!bought) {
    const AppError& error = bought.error().error;
    logging::warn(kLog, "Labelkauf für Sendung {} fehlgeschlagen: {}", id, error.text());
    auto conn = app.db().lock();
    if (auto recorded = set_label_error(*conn, id, error.text()); !recorded) {
      if (bought.error().maybe_bought)
        logging::error(kLog, "Sendung {}: unklarer Labelkauf konnte nicht vermerkt werden: {}", id,
                       recorded.error().text());
      return fail(recorded.error());
    }
    return fail(error);
  }
  const AnnouncedParcel& p = *bought;
  logging::info(kLog, "Label gekauft: Sendung {}, Sendcloud-Sendung {}, Paket {}, Carrier {}, Tracking {}", id,
                p.provider_shipment_id, p.parcel_id, p.carrier, p.tracking_number.value_or("–"));
  const std::optional<std::string> cost = p.total_order_price ? p.total_order_price : req.price;
  {
    auto conn = app.db().lock();
    // A cancelled shipment bought again leaves its old pickup: the new
    // label needs a pickup of its own.
    auto recorded =
        db::execute_sql(*conn,
                        "UPDATE shipments SET provider = ?1, provider_shipment_id = ?2, parcel_id = ?3, carrier = ?4,\n"
                        "shipping_option_code = ?5, tracking_number = ?6, tracking_url = ?7, cost = ?8,\n"
                        "status = 'purchased', label_error = NULL, tracking_reported = 0, pickup_id = NULL\n"
                        "WHERE id = ?9",
                        {p.provider, p.provider_shipment_id, p.parcel_id, p.carrier, req.shipping_option_code,
                         db::opt(p.tracking_number), db::opt(p.tracking_url), db::opt(cost), id});
    if (recorded && *recorded == 0) recorded = fail(AppError::other("Sendung existiert nicht (mehr)."));
    if (!recorded) {
      logging::error(kLog,
                     "Gekauftes Label nicht gespeichert — Sendung {}, Sendcloud-Sendung {}, Paket {}, Tracking {}: {}",
                     id, p.provider_shipment_id, p.parcel_id, p.tracking_number.value_or("–"), recorded.error().text());
      return fail(recorded.error());
    }
  }
  auto path = fetch_and_store_label(app, *client, id, p.parcel_id, format);
  if (!path) return fail(path.error());
  auto queued = queue_stored_label(app, id, *path, print_settings);
  if (!queued) return fail(queued.error());
  Json out = Json::object();
  out["shipment_id"] = id;
  out["tracking_number"] = json_or_null(p.tracking_number);
  out["carrier"] = p.carrier;
  out["cost"] = json_or_null(cost);
  out["label_path"] = *path;
  out["print_job_id"] = json_or_null(queued->job);
  out["print_problem"] = json_or_null(queued->print_problem);
  return out;
}

}  // namespace pw::shipping
