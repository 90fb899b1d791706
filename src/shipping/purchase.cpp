#include "shipping/purchase.h"

#include <fmt/format.h>

#include <random>

#include "app/app.h"
#include "core/money.h"
#include "core/text.h"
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

constexpr logging::Target kLog{"shipping::purchase"};
constexpr std::string_view kInstallationKey = "sendcloud_installation_ref";

Status set_label_error(db::Connection& conn, int64_t shipment_id, const std::string& text) {
  auto r = db::execute_sql(conn, "UPDATE shipments SET label_error = ?1 WHERE id = ?2",
                           {clip_text(text, kStoredOutsideChars), shipment_id});
  if (!r) return fail(r.error());
  return {};
}

// The purchase columns of a shipment: the reference of the last attempt,
// the number of attempts, whether the last one may have bought a label.
struct PurchaseState {
  std::optional<std::string> reference;
  int64_t attempts = 0;
  bool unresolved = false;
};

Result<PurchaseState> load_purchase_state(db::Connection& conn, int64_t id) {
  auto row = db::query_optional<PurchaseState>(
      conn, "SELECT sendcloud_reference, purchase_attempts, purchase_unresolved FROM shipments WHERE id = ?1", {id},
      [](const db::Statement& st) { return PurchaseState{st.get_text(0), st.get_i64(1), st.get_i64(2) != 0}; });
  if (!row) return fail(row.error());
  if (!*row) return fail(AppError::other("Sendung existiert nicht (mehr)."));
  return **row;
}

// The installation's short id, made at random once per database: a second
// installation or a fresh data folder on the same Sendcloud account gets
// another one, so its references never meet this one's.
Result<std::string> installation_ref(db::Connection& conn) {
  if (auto stored = read_setting(conn, kInstallationKey)) return *stored;
  std::random_device random;
  const std::string id = fmt::format("{:08x}", static_cast<uint32_t>(random()));
  if (auto written = write_setting(conn, kInstallationKey, id); !written) return fail(written.error());
  return id;
}

// What the seller reads when Sendcloud refuses a purchase's reference (409).
AppError reference_taken_error(const std::string& reference, bool recheck) {
  if (recheck)
    return AppError::other(fmt::format(
        "Sendcloud kennt diese Referenz schon ({}): der letzte Kaufversuch ist dort offenbar angekommen, aber noch "
        "nicht abrufbar. Bitte in ein paar Minuten erneut „Label kaufen“ — das Label wird dann übernommen, nicht neu "
        "gekauft.",
        reference));
  return AppError::other(fmt::format(
      "Sendcloud kennt diese Referenz schon ({}) — sie stammt wohl aus einer anderen Installation am selben "
      "Sendcloud-Konto. Bitte erneut „Label kaufen“: der nächste Versuch bekommt eine neue Referenz.",
      reference));
}

// A shipment Sendcloud holds under the reference counts as bought unless its
// parcel was refused or cancelled.
bool live_label(const Json& shipment) {
  const auto code = parcel_status_code(shipment).value_or("");
  return code != "ANNOUNCEMENT_FAILED" && code != "CANCELLED" && code != "CANCELLATION_REQUESTED";
}

// What Sendcloud says about a last attempt that ended without a clear
// answer: a label to take over, or nothing under the reference (then the
// same reference goes out again, so that a purchase Sendcloud has taken but
// does not show yet is refused rather than repeated), or only a refused or
// cancelled one (then a new attempt with a new reference).
struct LastAttempt {
  std::optional<AnnouncedParcel> taken_over;
  bool send_again = false;
};

Result<LastAttempt> check_last_attempt(const SendcloudClient& client, const std::string& reference) {
  auto found = find_sendcloud_shipment(client, reference);
  if (!found)
    return fail(AppError::other(fmt::format(
        "Sendcloud konnte nicht gefragt werden, ob der letzte Kaufversuch ({}) ein Label gekauft hat ({}). Bitte "
        "erneut versuchen — gekauft wird erst nach dieser Antwort.",
        reference, found.error().text())));
  if (!*found) return LastAttempt{std::nullopt, true};
  if (!live_label(**found)) return LastAttempt{};
  auto parcel = read_announce_reply(Json{{"data", **found}});
  if (!parcel) return fail(parcel.error());
  return LastAttempt{std::move(*parcel), false};
}

// Sends one purchase attempt. Its reference and the open outcome are stored
// before the request goes out, so that an attempt cut short is checked
// before the next; the answer then settles it (or, without a clear answer,
// leaves it open).
Result<AnnouncedParcel> send_attempt(App& app, const SendcloudClient& client, AnnounceRequest& announce, int64_t id,
                                     const PurchaseState& state, bool send_again, const std::string& option_code) {
  {
    auto conn = app.db().lock();
    int64_t attempt = state.attempts;
    std::string reference = state.reference.value_or("");
    if (!send_again) {
      auto installation = installation_ref(*conn);
      if (!installation) return fail(installation.error());
      attempt = state.attempts + 1;
      reference = purchase_reference(*installation, id, attempt);
    }
    announce.reference = reference;
    auto marked = db::execute_sql(*conn,
                                  "UPDATE shipments SET sendcloud_reference = ?1, purchase_attempts = ?2,\n"
                                  "purchase_unresolved = 1, label_error = ?3 WHERE id = ?4",
                                  {reference, attempt, kPurchaseUnderWay, id});
    if (!marked) return fail(marked.error());
  }
  logging::info(kLog, "Labelkauf für Sendung {} gestartet (Option {}, Referenz {})", id, option_code,
                announce.reference);
  auto answer = announce_sendcloud_shipment(client, announce);
  if (!answer) {
    const AnnounceFailure& failure = answer.error();
    const AppError error =
        failure.reference_taken ? reference_taken_error(announce.reference, send_again) : failure.error;
    // Unresolved stays set while a label may exist under the reference.
    const bool unresolved = failure.maybe_bought || (failure.reference_taken && send_again);
    if (failure.maybe_bought)
      logging::error(kLog, "Labelkauf für Sendung {} ohne klare Antwort ({}): {}", id, announce.reference,
                     error.text());
    else
      logging::warn(kLog, "Labelkauf für Sendung {} fehlgeschlagen: {}", id, error.text());
    auto conn = app.db().lock();
    auto recorded = db::execute_sql(
        *conn, "UPDATE shipments SET label_error = ?1, purchase_unresolved = ?2 WHERE id = ?3",
        {clip_text(error.text(), kStoredOutsideChars), int64_t(unresolved), id});
    if (!recorded) {
      if (failure.maybe_bought)
        logging::error(kLog, "Sendung {}: unklarer Labelkauf konnte nicht vermerkt werden: {}", id,
                       recorded.error().text());
      return fail(recorded.error());
    }
    return fail(error);
  }
  return std::move(*answer);
}

}  // namespace

std::string purchase_reference(std::string_view installation, int64_t shipment_id, int64_t attempt) {
  return fmt::format("LS-{}-{}-{}", installation, shipment_id, attempt);
}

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
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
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
  PurchaseState state;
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
    auto loaded_state = load_purchase_state(*conn, id);
    if (!loaded_state) return fail(loaded_state.error());
    state = std::move(*loaded_state);
  }
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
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
  announce.currency = details.currency;
  announce.total_order_value = format_cents_decimal(details.goods_cents);

  // A last attempt without a clear answer may have bought a label:
  // Sendcloud is asked under its reference before anything is bought again.
  LastAttempt last;
  if (state.unresolved && state.reference) {
    auto checked = check_last_attempt(*client, *state.reference);
    if (!checked) {
      auto conn = app.db().lock();
      if (auto recorded = set_label_error(*conn, id, checked.error().text()); !recorded) return fail(recorded.error());
      return fail(checked.error());
    }
    last = std::move(*checked);
    if (last.taken_over)
      logging::info(kLog, "Sendung {}: Label des letzten Kaufversuchs bei Sendcloud gefunden ({}), wird übernommen", id,
                    *state.reference);
  }
  std::optional<AnnouncedParcel> bought = std::move(last.taken_over);
  if (!bought) {
    auto sent = send_attempt(app, *client, announce, id, state, last.send_again, req.shipping_option_code);
    if (!sent) return fail(sent.error());
    bought = std::move(*sent);
  }
  const AnnouncedParcel& p = *bought;
  logging::info(kLog, "Label gekauft: Sendung {}, Sendcloud-Sendung {}, Paket {}, Carrier {}, Tracking {}", id,
                p.provider_shipment_id, p.parcel_id, p.carrier, p.tracking_number.value_or("–"));
  // The label costs what the chosen option costs; Sendcloud's answer only
  // echoes the order value. A label taken over from an attempt with another
  // option has no known price.
  const std::string option_code = p.shipping_option_code.value_or(req.shipping_option_code);
  const bool chosen_option = option_code == req.shipping_option_code;
  const std::optional<std::string> cost = chosen_option ? req.price : std::nullopt;
  // The list names a bought label by its option; one taken over from
  // another attempt keeps only its code.
  const std::optional<std::string> service =
      chosen_option && req.option_name ? std::optional(clip_text(*req.option_name, kStoredOutsideChars)) : std::nullopt;
  {
    auto conn = app.db().lock();
    // A cancelled shipment bought again leaves its old pickup: the new
    // label needs a pickup of its own.
    auto recorded =
        db::execute_sql(*conn,
                        "UPDATE shipments SET provider = ?1, provider_shipment_id = ?2, parcel_id = ?3, carrier = ?4,\n"
                        "shipping_option_code = ?5, tracking_number = ?6, tracking_url = ?7, cost = ?8,\n"
                        "status = 'purchased', label_error = NULL, tracking_reported = 0, pickup_id = NULL,\n"
                        "purchase_unresolved = 0, cancel_requested = 0, service = ?10\n"
                        "WHERE id = ?9",
                        {p.provider, p.provider_shipment_id, p.parcel_id, p.carrier, option_code,
                         db::opt(p.tracking_number), db::opt(p.tracking_url), db::opt(cost), id, db::opt(service)});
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
