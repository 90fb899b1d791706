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

// What Sendcloud holds under a purchase's reference.
struct Finding {
  enum class Kind { Nothing, LiveLabel, DeadLabel } kind = Kind::Nothing;
  nlohmann::json shipment;  // with a label
};

Result<Finding> look_up_reference(const SendcloudClient& client, const std::string& reference) {
  auto found = find_sendcloud_shipment(client, reference);
  if (!found) return fail(found.error());
  if (!*found) return Finding{};
  const bool live = label_is_live(**found);
  return Finding{live ? Finding::Kind::LiveLabel : Finding::Kind::DeadLabel, std::move(**found)};
}

AppError open_purchase_unchecked(const std::string& reference, const AppError& cause, std::string_view what) {
  return AppError::other(fmt::format(
      "Sendcloud konnte nicht gefragt werden, ob der letzte Kaufversuch ({}) ein Label gekauft hat ({}). Bitte "
      "erneut versuchen — {} erst nach dieser Antwort.",
      reference, cause.text(), what));
}

// The label Sendcloud holds under a reference, read like a purchase's answer.
Result<AnnouncedParcel> label_of(const nlohmann::json& shipment) {
  return read_announce_reply(nlohmann::json{{"data", shipment}});
}

// The numbers and reference one request goes out under. `again` marks a
// reference sent before without a clear answer: Sendcloud may hold a label
// under it already.
struct Attempt {
  int64_t number = 0;
  std::string reference;
  bool again = false;
};

// The attempt after `number`, under a reference never sent before.
Result<Attempt> next_attempt(App& app, int64_t id, int64_t number) {
  auto conn = app.db().lock();
  auto installation = installation_ref(*conn);
  if (!installation) return fail(installation.error());
  return Attempt{number + 1, purchase_reference(*installation, id, number + 1), false};
}

// The references of a purchase whose earlier ones Sendcloud holds as
// refused or cancelled labels (a database that lost its count) are walked
// forward at most this far in one "Label kaufen".
constexpr int kReferenceSteps = 10;

// Stores how an attempt ended without a label: the German text the seller
// reads, and whether a label may still exist under its reference.
Status record_attempt_end(App& app, int64_t id, const AppError& error, bool unresolved) {
  auto conn = app.db().lock();
  auto recorded =
      db::execute_sql(*conn, "UPDATE shipments SET label_error = ?1, purchase_unresolved = ?2 WHERE id = ?3",
                      {clip_text(error.text(), kStoredOutsideChars), int64_t(unresolved), id});
  if (!recorded) {
    if (unresolved)
      logging::error(kLog, "Sendung {}: offener Labelkauf konnte nicht vermerkt werden: {}", id,
                     recorded.error().text());
    return fail(recorded.error());
  }
  return {};
}

// Ends the purchase with an error, kept on the shipment.
Result<AnnouncedParcel> end_without_label(App& app, int64_t id, const AppError& error, bool unresolved) {
  if (auto recorded = record_attempt_end(app, id, error, unresolved); !recorded) return fail(recorded.error());
  return fail(error);
}

// Sends purchase requests until one buys a label, a label of this parcel is
// found under a reference Sendcloud refused as taken, or the purchase ends.
// Before each request the shipment records its reference and that its
// outcome is open; only evidence about that reference clears the mark: a
// label bought or found under it, or Sendcloud listing its label as refused
// or cancelled. A clear refusal of a reference never sent before is such
// evidence too (nothing else went out under it).
Result<AnnouncedParcel> send_purchase(App& app, const SendcloudClient& client, AnnounceRequest& announce, int64_t id,
                                      Attempt attempt, const std::string& option_code) {
  for (int step = 0;; ++step) {
    announce.reference = attempt.reference;
    {
      auto conn = app.db().lock();
      auto marked = db::execute_sql(*conn,
                                    "UPDATE shipments SET sendcloud_reference = ?1, purchase_attempts = ?2,\n"
                                    "purchase_unresolved = 1, label_error = ?3 WHERE id = ?4",
                                    {attempt.reference, attempt.number, kPurchaseUnderWay, id});
      if (!marked) return fail(marked.error());
    }
    logging::info(kLog, "Labelkauf für Sendung {} gestartet (Option {}, Referenz {})", id, option_code,
                  attempt.reference);
    auto answer = announce_sendcloud_shipment(client, announce);
    if (answer) return std::move(*answer);
    const AnnounceFailure& failure = answer.error();
    if (failure.maybe_bought) {
      logging::error(kLog, "Labelkauf für Sendung {} ohne klare Antwort ({}): {}", id, attempt.reference,
                     failure.error.text());
      return end_without_label(app, id, failure.error, true);
    }
    if (!failure.reference_taken) {
      logging::warn(kLog, "Labelkauf für Sendung {} fehlgeschlagen: {}", id, failure.error.text());
      if (!attempt.again) return end_without_label(app, id, failure.error, false);
      // The first request under this reference may still have bought a
      // label that Sendcloud does not list yet.
      return end_without_label(
          app, id,
          AppError::other(fmt::format("{} Der frühere Kaufversuch ({}) bleibt offen: vor dem nächsten Kauf wird erneut "
                                      "bei Sendcloud nachgefragt.",
                                      failure.error.text(), attempt.reference)),
          true);
    }

    // 409: Sendcloud holds the reference already. Either an earlier request
    // of ours arrived after all, or the database lost its count (restored,
    // copied) and the reference went out before, for this parcel or another.
    logging::warn(kLog, "Sendung {}: Sendcloud kennt die Referenz {} schon — wird nachgeschlagen", id,
                  attempt.reference);
    auto finding = look_up_reference(client, attempt.reference);
    if (!finding)
      return end_without_label(
          app, id,
          AppError::other(fmt::format(
              "Sendcloud kennt die Referenz {} schon; ob darunter ein Label dieser Sendung liegt, konnte nicht geprüft "
              "werden ({}). Vor jedem weiteren Kauf wird zuerst dort nachgefragt.",
              attempt.reference, finding.error().text())),
          true);
    switch (finding->kind) {
      case Finding::Kind::Nothing:
        return end_without_label(
            app, id,
            AppError::other(fmt::format(
                "Sendcloud kennt die Referenz {} schon, zeigt die Sendung dazu aber (noch) nicht. Bitte im "
                "Sendcloud-Panel nach dieser Referenz sehen. Vor jedem weiteren Kauf wird zuerst dort nachgefragt und "
                "ein gefundenes Label übernommen, statt ein zweites zu kaufen.",
                attempt.reference)),
            true);
      case Finding::Kind::LiveLabel: {
        if (attempt.again ||
            shipment_is_this_parcel(finding->shipment, announce.recipient, announce.parcel.weight_kg)) {
          logging::info(kLog, "Sendung {}: Label unter der Referenz {} gehört zu diesem Paket, wird übernommen", id,
                        attempt.reference);
          auto parcel = label_of(finding->shipment);
          if (!parcel) return end_without_label(app, id, parcel.error(), true);
          return std::move(*parcel);
        }
        const std::string other = string_member(finding->shipment, "id").value_or("?");
        logging::error(kLog, "Sendung {}: unter der Referenz {} liegt ein fremdes Label (Sendcloud-Sendung {})", id,
                       attempt.reference, other);
        return end_without_label(
            app, id,
            AppError::other(fmt::format(
                "Unter der Referenz {} führt Sendcloud schon ein gültiges Label für einen anderen Empfänger oder ein "
                "anderes Gewicht (Sendcloud-Sendung {}). Diese Datenbank kennt den Kauf nicht — wurde sie aus einer "
                "Sicherung zurückgeholt oder der Datenordner kopiert? Bitte im Sendcloud-Panel unter dieser Referenz "
                "prüfen, zu welchem Paket das Label gehört.",
                attempt.reference, clip_text(other, 100))),
            false);
      }
      case Finding::Kind::DeadLabel:
        break;
    }
    // The reference holds only a refused or cancelled label: it is used up,
    // and the next one is tried.
    if (step + 1 >= kReferenceSteps)
      return end_without_label(
          app, id,
          AppError::other(fmt::format(
              "Sendcloud kennt die Referenzen dieser Sendung bis {} schon, jeweils mit storniertem oder abgelehntem "
              "Label. Bitte im Sendcloud-Panel prüfen, ob für dieses Paket schon ein gültiges Label besteht.",
              attempt.reference)),
          false);
    auto next = next_attempt(app, id, attempt.number);
    if (!next) return fail(next.error());
    logging::info(kLog, "Sendung {}: Referenz {} trägt nur ein storniertes oder abgelehntes Label, weiter mit {}", id,
                  attempt.reference, next->reference);
    attempt = std::move(*next);
  }
}

// Records a bought (or taken over) label on the shipment: its ids, tracking
// data, option and cost, state purchased; the purchase's mark and any
// cancellation mark are cleared. A cancelled shipment bought again leaves its
// old pickup: the new label needs a pickup of its own.
Status record_bought_label(App& app, int64_t id, const AnnouncedParcel& p, const std::string& option_code,
                           const std::optional<std::string>& cost, const std::optional<std::string>& service) {
  logging::info(kLog, "Label gekauft: Sendung {}, Sendcloud-Sendung {}, Paket {}, Carrier {}, Tracking {}", id,
                p.provider_shipment_id, p.parcel_id, p.carrier, p.tracking_number.value_or("–"));
  auto conn = app.db().lock();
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
                   "Gekauftes Label nicht gespeichert — Sendung {}, Sendcloud-Sendung {}, Paket {}, Tracking {}: {}", id,
                   p.provider_shipment_id, p.parcel_id, p.tracking_number.value_or("–"), recorded.error().text());
    return fail(recorded.error());
  }
  return {};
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
  std::optional<AnnouncedParcel> bought;
  std::optional<Attempt> attempt;
  if (state.unresolved && state.reference) {
    auto finding = look_up_reference(*client, *state.reference);
    if (!finding) {
      const AppError error = open_purchase_unchecked(*state.reference, finding.error(), "gekauft wird");
      auto conn = app.db().lock();
      if (auto recorded = set_label_error(*conn, id, error.text()); !recorded) return fail(recorded.error());
      return fail(error);
    }
    switch (finding->kind) {
      case Finding::Kind::LiveLabel: {
        logging::info(kLog, "Sendung {}: Label des letzten Kaufversuchs bei Sendcloud gefunden ({}), wird übernommen",
                      id, *state.reference);
        auto parcel = label_of(finding->shipment);
        if (!parcel) return fail(parcel.error());
        bought = std::move(*parcel);
        break;
      }
      case Finding::Kind::Nothing:
        // The same reference again: a purchase that Sendcloud has taken but
        // does not list yet is then refused (409), not repeated.
        attempt = Attempt{state.attempts, *state.reference, true};
        break;
      case Finding::Kind::DeadLabel:
        break;  // refused or cancelled there: a new attempt
    }
  }
  if (!bought) {
    if (!attempt) {
      auto next = next_attempt(app, id, state.attempts);
      if (!next) return fail(next.error());
      attempt = std::move(*next);
    }
    auto sent = send_purchase(app, *client, announce, id, std::move(*attempt), req.shipping_option_code);
    if (!sent) return fail(sent.error());
    bought = std::move(*sent);
  }
  const AnnouncedParcel& p = *bought;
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
  if (auto recorded = record_bought_label(app, id, p, option_code, cost, service); !recorded)
    return fail(recorded.error());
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

Status settle_open_purchase(App& app, int64_t id) {
  PurchaseState state;
  printing::PrintSettings print_settings;
  {
    auto conn = app.db().lock();
    auto loaded = load_purchase_state(*conn, id);
    if (!loaded) return fail(loaded.error());
    state = std::move(*loaded);
    print_settings = printing::load_print_settings(*conn);
  }
  if (!state.unresolved || !state.reference) return {};
  auto client = load_sendcloud_client(app.db(), app.endpoints());
  if (!client)
    return fail(open_purchase_unchecked(*state.reference, client.error(), "verworfen wird"));
  auto finding = look_up_reference(*client, *state.reference);
  if (!finding) return fail(open_purchase_unchecked(*state.reference, finding.error(), "verworfen wird"));
  if (finding->kind != Finding::Kind::LiveLabel) {
    // Nothing there, or only a refused or cancelled label: no label was
    // bought under the reference, and the shipment may go.
    logging::info(kLog, "Sendung {}: offener Kauf ({}) hat bei Sendcloud kein gültiges Label", id, *state.reference);
    return {};
  }
  auto parcel = label_of(finding->shipment);
  if (!parcel) return fail(parcel.error());
  const std::string option_code = parcel->shipping_option_code.value_or("");
  if (auto recorded = record_bought_label(app, id, *parcel, option_code, std::nullopt, std::nullopt); !recorded)
    return fail(recorded.error());
  // The file is kept for "Drucken"; whether the label goes on a parcel at
  // all is the seller's call now.
  const LabelFormat format = shipping_label_format(std::nullopt, print_settings);
  if (auto path = fetch_and_store_label(app, *client, id, parcel->parcel_id, format); !path)
    logging::warn(kLog, "Sendung {}: übernommenes Label nicht geladen: {}", id, path.error().text());
  return fail(AppError::other(fmt::format(
      "Der offene Kauf ({}) hat bei Sendcloud doch ein Label gekauft{}: es wurde übernommen, die Sendung bleibt. Wird "
      "es nicht gebraucht, bitte „Stornieren“.",
      *state.reference,
      parcel->tracking_number ? fmt::format(" (Sendungsnummer {})", *parcel->tracking_number) : std::string())));
}

}  // namespace pw::shipping
