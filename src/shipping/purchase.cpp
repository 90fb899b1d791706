#include "shipping/purchase.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "app/app.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "shipping/announce.h"
#include "shipping/label_store.h"
#include "shipping/parcel_weight.h"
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

// How long after a purchase request Sendcloud may still be making its label:
// a gateway that gave up does not stop the purchase behind it, and Sendcloud
// lists a label only once it is made. Sooner, a look-up that finds nothing
// under the reference proves nothing.
constexpr std::chrono::minutes kListingDelay{15};

// The purchase columns of a shipment: the reference of the last attempt,
// the number of attempts, whether the last one may have bought a label and
// when its request went out, and the Sendcloud shipment of another parcel
// found under the last reference.
struct PurchaseState {
  std::optional<std::string> reference;
  int64_t attempts = 0;
  bool unresolved = false;
  std::optional<UtcTime> sent_at;
  std::optional<std::string> foreign_label;
};

Result<PurchaseState> load_purchase_state(db::Connection& conn, int64_t id) {
  auto row = db::query_optional<PurchaseState>(
      conn,
      "SELECT sendcloud_reference, purchase_attempts, purchase_unresolved, purchase_sent_at, foreign_label\n"
      "FROM shipments WHERE id = ?1",
      {id}, [](const db::Statement& st) {
        return PurchaseState{st.get_text(0), st.get_i64(1), st.get_i64(2) != 0,
                             st.get_text(3).and_then([](const std::string& t) { return parse_timestamp(t); }),
                             st.get_text(4)};
      });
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

std::expected<Finding, LookupFailure> look_up_reference(const SendcloudClient& client, const std::string& reference) {
  auto found = find_sendcloud_shipment(client, reference);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Finding{};
  const bool live = label_is_live(**found);
  return Finding{live ? Finding::Kind::LiveLabel : Finding::Kind::DeadLabel, std::move(**found)};
}

// `what` is "gekauft wird" or "verworfen wird".
AppError open_purchase_unchecked(const std::string& reference, const LookupFailure& cause, std::string_view what) {
  if (!cause.retry_helps)
    return AppError::other(
        fmt::format("Ob der letzte Kaufversuch ({}) ein Label gekauft hat, lässt sich bei Sendcloud "
                    "nicht nachschlagen — {} erst, wenn das geklärt ist. {}",
                    reference, what, cause.error.text()));
  return AppError::other(fmt::format(
      "Sendcloud konnte nicht gefragt werden, ob der letzte Kaufversuch ({}) ein Label gekauft hat ({}). Bitte "
      "erneut versuchen — {} erst nach dieser Antwort.",
      reference, cause.error.text(), what));
}

// The open-purchase error when the client itself cannot be had (keys missing).
AppError open_purchase_unchecked(const std::string& reference, const AppError& cause, std::string_view what) {
  return open_purchase_unchecked(reference, LookupFailure{cause}, what);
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

// What an attempt that bought no label leaves known about its reference,
// and so what the shipment's marks say afterwards.
enum class Outcome {
  // Sendcloud's word that no label of ours lies under it (a clear refusal of
  // a reference never sent before, a label listed as refused or cancelled):
  // the purchase is settled, the next one goes out under a new reference.
  Evidence,
  // A label may lie under it (no readable answer, or a refusal of a reference
  // sent before without one): the purchase stays open, and the next one asks
  // Sendcloud first.
  NoEvidence,
  // A live label of another parcel lies under it: the next purchase asks the
  // seller before it buys.
  Foreign,
};

// Stores how an attempt ended without a label: the German text the seller
// reads, and what is known of its reference (with the Sendcloud shipment of
// a foreign label).
Status record_attempt_end(App& app, int64_t id, const AppError& error, Outcome outcome,
                          const std::optional<std::string>& foreign = std::nullopt) {
  auto conn = app.db().lock();
  auto recorded = db::execute_sql(
      *conn, "UPDATE shipments SET label_error = ?1, purchase_unresolved = ?2, foreign_label = ?3 WHERE id = ?4",
      {clip_text(error.text(), kStoredOutsideChars), int64_t(outcome == Outcome::NoEvidence),
       outcome == Outcome::Foreign ? db::opt(foreign) : db::Value{}, id});
  if (!recorded) {
    if (outcome == Outcome::NoEvidence)
      logging::error(kLog, "Sendung {}: offener Labelkauf konnte nicht vermerkt werden: {}", id,
                     recorded.error().text());
    return fail(recorded.error());
  }
  return {};
}

// A label the shipment ends up with: bought by this purchase, or one that an
// earlier attempt bought, taken over.
struct Bought {
  AnnouncedParcel parcel;
  bool taken_over = false;
};

// Ends the purchase with an error, kept on the shipment.
Result<Bought> end_without_label(App& app, int64_t id, const AppError& error, Outcome outcome,
                                 const std::optional<std::string>& foreign = std::nullopt) {
  if (auto recorded = record_attempt_end(app, id, error, outcome, foreign); !recorded) return fail(recorded.error());
  return fail(error);
}

// A label found under a reference of this shipment, taken over.
Result<Bought> take_over(App& app, int64_t id, const nlohmann::json& shipment) {
  auto parcel = label_of(shipment);
  if (!parcel) return end_without_label(app, id, parcel.error(), Outcome::NoEvidence);
  return Bought{std::move(*parcel), true};
}

// The question before a purchase for a shipment under whose last reference
// another parcel's label was found.
AppError foreign_label_question(const PurchaseState& state) {
  return AppError::other(fmt::format(
      "Unter der Referenz {} dieser Sendung führt Sendcloud ein gültiges Label, das nach Empfänger oder Gewicht zu "
      "einem anderen Paket gehört (Sendcloud-Sendung {}). Bitte im Sendcloud-Panel prüfen, zu welchem Paket es "
      "gehört, und dann beim Kauf angeben, ob es ein anderes Paket ist (dann wird ein neues Label gekauft) oder "
      "dieses (dann wird es übernommen).",
      state.reference.value_or("?"), state.foreign_label.value_or("?")));
}

// Sends purchase requests until one buys a label, a label of this parcel is
// found under a reference Sendcloud refused as taken, or the purchase ends.
// Before each request the shipment records its reference and that its
// outcome is open; only evidence about that reference clears the mark: a
// label bought or found under it, or Sendcloud listing its label as refused
// or cancelled. A clear refusal of a reference never sent before is such
// evidence too (nothing else went out under it).
Result<Bought> send_purchase(App& app, const SendcloudClient& client, AnnounceRequest& announce, int64_t id,
                             Attempt attempt, const std::string& option_code) {
  for (int step = 0;; ++step) {
    announce.reference = attempt.reference;
    {
      auto conn = app.db().lock();
      auto marked = db::execute_sql(
          *conn,
          "UPDATE shipments SET sendcloud_reference = ?1, purchase_attempts = ?2,\n"
          "purchase_unresolved = 1, label_error = ?3, purchase_sent_at = ?5,\n"
          "foreign_label = NULL WHERE id = ?4",
          {attempt.reference, attempt.number, kPurchaseUnderWay, id, format_timestamp(app.clock().now_seconds())});
      if (!marked) return fail(marked.error());
    }
    logging::info(kLog, "Labelkauf für Sendung {} gestartet (Option {}, Referenz {})", id, option_code,
                  attempt.reference);
    auto answer = announce_sendcloud_shipment(client, announce);
    if (answer) return Bought{std::move(*answer)};
    const AnnounceFailure& failure = answer.error();
    if (failure.maybe_bought) {
      logging::error(kLog, "Labelkauf für Sendung {} ohne klare Antwort ({}): {}", id, attempt.reference,
                     failure.error.text());
      return end_without_label(app, id, failure.error, Outcome::NoEvidence);
    }
    if (!failure.reference_taken) {
      logging::warn(kLog, "Labelkauf für Sendung {} fehlgeschlagen: {}", id, failure.error.text());
      if (!attempt.again) return end_without_label(app, id, failure.error, Outcome::Evidence);
      // The first request under this reference may still have bought a
      // label that Sendcloud does not list yet.
      return end_without_label(
          app, id,
          AppError::other(fmt::format("{} Der frühere Kaufversuch ({}) bleibt offen: vor dem nächsten Kauf wird erneut "
                                      "bei Sendcloud nachgefragt.",
                                      failure.error.text(), attempt.reference)),
          Outcome::NoEvidence);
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
              attempt.reference, finding.error().error.text())),
          Outcome::NoEvidence);
    switch (finding->kind) {
      case Finding::Kind::Nothing:
        return end_without_label(
            app, id,
            AppError::other(fmt::format(
                "Sendcloud kennt die Referenz {} schon, zeigt die Sendung dazu aber (noch) nicht. Bitte im "
                "Sendcloud-Panel nach dieser Referenz sehen. Vor jedem weiteren Kauf wird zuerst dort nachgefragt und "
                "ein gefundenes Label übernommen, statt ein zweites zu kaufen.",
                attempt.reference)),
            Outcome::NoEvidence);
      case Finding::Kind::LiveLabel: {
        if (attempt.again ||
            shipment_is_this_parcel(finding->shipment, announce.recipient, weight_grams(announce.parcel.weight_kg))) {
          logging::info(kLog, "Sendung {}: Label unter der Referenz {} gehört zu diesem Paket, wird übernommen", id,
                        attempt.reference);
          return take_over(app, id, finding->shipment);
        }
        const std::string other = sendcloud_shipment_id(finding->shipment).value_or("?");
        logging::error(kLog, "Sendung {}: unter der Referenz {} liegt ein fremdes Label (Sendcloud-Sendung {})", id,
                       attempt.reference, other);
        return end_without_label(
            app, id,
            AppError::other(fmt::format(
                "Unter der Referenz {} führt Sendcloud schon ein gültiges Label für einen anderen Empfänger oder ein "
                "anderes Gewicht (Sendcloud-Sendung {}). Diese Datenbank kennt den Kauf nicht — wurde sie aus einer "
                "Sicherung zurückgeholt oder der Datenordner kopiert? Bitte im Sendcloud-Panel unter dieser Referenz "
                "prüfen, zu welchem Paket das Label gehört: Der nächste Kauf fragt zuerst danach.",
                attempt.reference, other)),
            Outcome::Foreign, other);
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
          Outcome::Evidence);
    auto next = next_attempt(app, id, attempt.number);
    if (!next) return fail(next.error());
    logging::info(kLog, "Sendung {}: Referenz {} trägt nur ein storniertes oder abgelehntes Label, weiter mit {}", id,
                  attempt.reference, next->reference);
    attempt = std::move(*next);
  }
}

// Records a bought (or taken over) label on the shipment: its ids, tracking
// data, option, weight (as Sendcloud names it) and cost, state purchased; the
// purchase's marks and any cancellation mark are cleared. A cancelled
// shipment bought again leaves its old pickup: the new label needs a pickup
// of its own.
Status record_bought_label(App& app, int64_t id, const AnnouncedParcel& p, const std::string& option_code,
                           const std::optional<std::string>& cost, const std::optional<std::string>& service) {
  logging::info(kLog, "Label gekauft: Sendung {}, Sendcloud-Sendung {}, Paket {}, Carrier {}, Tracking {}", id,
                p.provider_shipment_id, p.parcel_id, p.carrier, p.tracking_number.value_or("–"));
  auto conn = app.db().lock();
  auto recorded = db::execute_sql(
      *conn,
      "UPDATE shipments SET provider = ?1, provider_shipment_id = ?2, parcel_id = ?3, carrier = ?4,\n"
      "shipping_option_code = ?5, tracking_number = ?6, tracking_url = ?7, cost = ?8,\n"
      "status = 'purchased', label_error = NULL, tracking_reported = 0, pickup_id = NULL,\n"
      "purchase_unresolved = 0, cancel_requested = 0, service = ?10, foreign_label = NULL,\n"
      "weight_kg = coalesce(?11 / 1000.0, weight_kg)\n"
      "WHERE id = ?9",
      {p.provider, p.provider_shipment_id, p.parcel_id, p.carrier, option_code, db::opt(p.tracking_number),
       db::opt(p.tracking_url), db::opt(cost), id, db::opt(service), db::opt(p.weight_grams)});
  if (recorded && *recorded == 0) recorded = fail(AppError::other("Sendung existiert nicht (mehr)."));
  if (!recorded) {
    logging::error(kLog,
                   "Gekauftes Label nicht gespeichert — Sendung {}, Sendcloud-Sendung {}, Paket {}, Tracking {}: {}",
                   id, p.provider_shipment_id, p.parcel_id, p.tracking_number.value_or("–"), recorded.error().text());
    return fail(recorded.error());
  }
  return {};
}

// The label of a shipment whose last reference holds another parcel's label,
// when the seller says it is this parcel's after all: taken over if it is
// still valid there. Anything else settles the reference and ends the
// purchase with what Sendcloud shows.
Result<Bought> take_over_foreign_label(App& app, const SendcloudClient& client, int64_t id,
                                       const PurchaseState& state) {
  const std::string reference = state.reference.value_or("");
  auto finding = look_up_reference(client, reference);
  if (!finding) return fail(open_purchase_unchecked(reference, finding.error(), "übernommen wird"));
  if (finding->kind == Finding::Kind::LiveLabel) {
    logging::info(kLog,
                  "Sendung {}: Label unter der Referenz {} gehört laut Verkäufer zu diesem Paket, wird übernommen", id,
                  reference);
    return take_over(app, id, finding->shipment);
  }
  return end_without_label(app, id,
                           AppError::other(fmt::format(
                               "Unter der Referenz {} führt Sendcloud kein gültiges Label mehr (storniert, abgelehnt "
                               "oder nicht mehr vorhanden) — übernommen wird nichts. Für dieses Paket bitte ein "
                               "neues Label kaufen.",
                               reference)),
                           Outcome::Evidence);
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
    // Stored in whole grams, as it goes to Sendcloud.
    auto stored = db::execute_sql(
        *conn, "UPDATE shipments SET weight_kg = ?1, length_cm = ?2, width_cm = ?3, height_cm = ?4 WHERE id = ?5",
        {whole_grams_kg(parcel.weight_kg), db::opt(parcel.length_cm), db::opt(parcel.width_cm),
         db::opt(parcel.height_cm), shipment_id});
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
  // Another parcel's label under the last reference: nothing is bought or
  // taken over before the seller has said which parcel it belongs to.
  const bool foreign = state.foreign_label && state.reference;
  if (foreign && req.foreign_label == ForeignLabelAnswer::None) return fail(foreign_label_question(state));

  AnnounceRequest announce;
  announce.parcel = {*details.weight_kg, details.length_cm, details.width_cm, details.height_cm};
  announce.sender = std::move(sender);
  announce.recipient = details.recipient;
  announce.shipping_option_code = req.shipping_option_code;
  announce.currency = details.currency;
  announce.total_order_value = format_cents_decimal(details.goods_cents);

  std::optional<Bought> bought;
  std::optional<Attempt> attempt;
  if (foreign && req.foreign_label == ForeignLabelAnswer::ThisParcel) {
    auto taken = take_over_foreign_label(app, *client, id, state);
    if (!taken) return fail(taken.error());
    bought = std::move(*taken);
  } else if (state.unresolved && state.reference) {
    // A last attempt without a clear answer may have bought a label:
    // Sendcloud is asked under its reference before anything is bought again.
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
        auto taken = take_over(app, id, finding->shipment);
        if (!taken) return fail(taken.error());
        bought = std::move(*taken);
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
  const AnnouncedParcel& p = bought->parcel;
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
  // A label taken over is what an earlier attempt bought: its own option and
  // weight, which the seller may have changed since.
  out["taken_over"] = bought->taken_over;
  out["label_option"] = option_code;
  out["label_weight_kg"] = p.weight_grams ? Json(double(*p.weight_grams) / 1000) : Json(nullptr);
  out["option_differs"] = bought->taken_over && !chosen_option;
  out["weight_differs"] = bought->taken_over && p.weight_grams && *p.weight_grams != weight_grams(*details.weight_kg);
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
  if (!client) return fail(open_purchase_unchecked(*state.reference, client.error(), "verworfen wird"));
  auto finding = look_up_reference(*client, *state.reference);
  if (!finding) return fail(open_purchase_unchecked(*state.reference, finding.error(), "verworfen wird"));
  if (finding->kind == Finding::Kind::Nothing && state.sent_at) {
    // Nothing listed yet is no proof while Sendcloud may still be making the
    // label: the row, and with it the reference, stays until it is.
    const UtcTime trusted = *state.sent_at + kListingDelay;
    if (app.clock().now_seconds() < trusted) {
      logging::info(kLog, "Sendung {}: offener Kauf ({}) zu frisch zum Verwerfen", id, *state.reference);
      return fail(AppError::other(fmt::format(
          "Der offene Kauf ({}) ging um {} Uhr an Sendcloud. Ein so frisch gekauftes Label zeigt Sendcloud manchmal "
          "erst einige Minuten später an — verworfen werden kann die Sendung ab {} Uhr, damit kein bezahltes Label "
          "ohne Sendung bleibt. Bis dahin übernimmt „Label kaufen“ ein dort auftauchendes Label, statt ein zweites zu "
          "kaufen.",
          *state.reference, format_local_datetime(*state.sent_at, "%H:%M"), format_local_datetime(trusted, "%H:%M"))));
    }
  }
  if (finding->kind != Finding::Kind::LiveLabel) {
    // Nothing there long enough after the request, or only a refused or
    // cancelled label: no label was bought under the reference, and the
    // shipment may go.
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
