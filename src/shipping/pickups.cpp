/*
 * Turns waiting shipments into carrier pickup bookings at Sendcloud and keeps the results in the
 * pickups table. Shipments are folded into one group per carrier; the groups feed both the preview
 * and the booking, which sends one request per supported group and stores the answer as a row. The
 * link between the two tables, shipments.pickup_id, is the shared state: NULL means waiting,
 * recording a pickup sets it and discarding one clears it. Requests to Sendcloud run outside the
 * database lock, which is taken once to read and again to store.
 */
#include "shipping/pickups.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"
#include "logging/log.h"
#include "shipping/address.h"
#include "shipping/pickup_window.h"
#include "shipping/sendcloud_pickups.h"
#include "shipping/shipment_locks.h"

namespace pw::shipping {
namespace {

constexpr logging::Target kLog{"shipping::pickups"};

// read_pickup_row reads these columns by position, so a change in their order or number has to be
// made there too. The trailing space lets callers append WHERE or ORDER BY directly.
constexpr std::string_view kPickupColumns =
    "SELECT id, provider, provider_pickup_id, carrier_code, status, provider_status, start_at, end_at, "
    "parcel_count, total_weight_kg, reference, tracking_number, error, created_at FROM pickups ";

PickupRow read_pickup_row(db::RowReader& r) {
  PickupRow p;
  p.id = r.i64(0);
  p.provider = r.text(1);
  p.provider_pickup_id = r.opt_text(2);
  p.carrier_code = r.text(3);
  p.status = r.text(4);
  p.provider_status = r.opt_text(5);
  p.start_at = r.text(6);
  p.end_at = r.text(7);
  p.parcel_count = r.i64(8);
  // A NULL weight becomes 0, so the row always carries a number.
  p.total_weight_kg = r.opt_f64(9).value_or(0);
  p.reference = r.opt_text(10);
  p.tracking_number = r.opt_text(11);
  p.error = r.opt_text(12);
  p.created_at = r.text(13);
  return p;
}

Json pickup_group_to_json(const PickupGroup& g) {
  return JsonObject(5)
      .add("carrier_code", g.carrier_code)
      .add("shipment_ids", g.shipment_ids)
      .add("parcel_count", g.parcel_count)
      .add("total_weight_kg", g.total_weight_kg)
      .add("supported", g.supported)
      .take();
}

// The result for one carrier. A set pickup_id with ok false means that a row was stored although
// the booking failed or is unclear; no pickup_id means that nothing was stored for the carrier.
struct Outcome {
  std::string carrier_code;
  bool ok = false;
  std::string message;
  std::optional<int64_t> pickup_id;
};

Json outcome_to_json(const Outcome& o) {
  return JsonObject(4)
      .add("carrier_code", o.carrier_code)
      .add("ok", o.ok)
      .add("message", o.message)
      .add("pickup_id", o.pickup_id)
      .take();
}

// Stores a pickup row and links the group's shipments that have no pickup
// yet; the new row's id. Separate statements: a row stored before a failing
// link stays as the trace of the booking.
Result<int64_t> record_pickup(db::Connection& conn, const PickupGroup& group, const PickupRequest& request,
                              const std::optional<PickupReply>& reply, const std::optional<std::string>& error) {
  // Without a reply the provider id, provider status and tracking number are stored as NULL and
  // the status as requested. refresh_pickup refuses such a row, since it has no id to ask
  // Sendcloud about.
  auto inserted = db::execute_sql(
      conn,
      "INSERT INTO pickups (provider, provider_pickup_id, carrier_code, status, provider_status, start_at, end_at,\n"
      "parcel_count, total_weight_kg, reference, tracking_number, error)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {std::string("sendcloud"), reply ? db::Value(reply->provider_pickup_id) : db::Value(), group.carrier_code,
       std::string(pickup_status_text(reply ? reply->status : PickupStatus::Requested)),
       reply ? db::Value(reply->provider_status) : db::Value(), format_timestamp(request.start_at),
       format_timestamp(request.end_at), int64_t(group.parcel_count), group.total_weight_kg, request.reference,
       reply ? db::opt(reply->tracking_number) : db::Value(), db::opt(error)});
  if (!inserted) return fail(inserted.error());
  // Taken straight after the insert, because another insert on this connection would replace it.
  const int64_t pickup_id = conn.last_insert_id();
  // The IS NULL condition leaves a shipment alone that already belongs to another pickup. An
  // update that matches no row does not count as a failure.
  for (int64_t shipment_id : group.shipment_ids)
    if (auto linked = db::execute_sql(conn, "UPDATE shipments SET pickup_id = ?1 WHERE id = ?2 AND pickup_id IS NULL",
                                      {pickup_id, shipment_id});
        !linked)
      return fail(linked.error());
  return pickup_id;
}

// The outcome of one carrier's booking. The page puts the carrier's name in
// front of it, so the message itself does not name the carrier.
std::string booked_message(const PickupGroup& g, PickupStatus status) {
  const std::string parcels = counted(int64_t(g.parcel_count), "Paket", "Pakete");
  switch (status) {
    case PickupStatus::Confirmed:
      // Sendcloud's CREATED: the request reached the carrier, which has not
      // necessarily confirmed it.
      return fmt::format("Abholung für {} angemeldet und an den Spediteur übermittelt.", parcels);
    case PickupStatus::Requested:
      return fmt::format("Abholung für {} angemeldet — Bestätigung des Carriers steht aus.", parcels);
    // Both share the text after the switch. It tells the seller to discard the pickup because its
    // shipments are already linked to the stored row, and load_pickup_groups does not offer them
    // again until discard_pickup clears that link.
    case PickupStatus::Failed:
    case PickupStatus::Cancelled:
      break;
  }
  return fmt::format("Sendcloud meldet den Abholauftrag für {} als {} — zum erneuten Anmelden den Auftrag verwerfen.",
                     parcels, status == PickupStatus::Failed ? "abgelehnt" : "storniert");
}

}  // namespace

// The keys are the column names listed in kPickupColumns.
Json pickup_row_to_json(const PickupRow& p) {
  return JsonObject(14)
      .add("id", p.id)
      .add("provider", p.provider)
      .add("provider_pickup_id", p.provider_pickup_id)
      .add("carrier_code", p.carrier_code)
      .add("status", p.status)
      .add("provider_status", p.provider_status)
      .add("start_at", p.start_at)
      .add("end_at", p.end_at)
      .add("parcel_count", p.parcel_count)
      .add("total_weight_kg", p.total_weight_kg)
      .add("reference", p.reference)
      .add("tracking_number", p.tracking_number)
      .add("error", p.error)
      .add("created_at", p.created_at)
      .take();
}

Result<PickupRow> load_pickup(db::Connection& conn, int64_t pickup_id) {
  // Stays empty when the callback never runs, which tells a missing row apart from a failed read.
  std::optional<PickupRow> row;
  auto read = db::for_each_read(conn, std::string(kPickupColumns) + "WHERE id = ?1", {pickup_id},
                                [&](db::RowReader& r) { row = read_pickup_row(r); });
  if (!read) return fail(read.error());
  if (!row) return fail(AppError::other("Abholauftrag existiert nicht (mehr)."));
  return std::move(*row);
}

Result<std::vector<PickupRow>> list_pickups(db::Connection& conn, int64_t limit) {
  std::vector<PickupRow> rows;
  // The timestamps are text with the year first, so sorting them as text sorts them by time. The
  // id decides between equal starts, which are usual: one booking gives every carrier the same
  // window.
  auto read = db::for_each_read(conn, std::string(kPickupColumns) + "ORDER BY start_at DESC, id DESC LIMIT ?1", {limit},
                                [&](db::RowReader& r) { rows.push_back(read_pickup_row(r)); });
  if (!read) return fail(read.error());
  return rows;
}

Result<PickupRow> refresh_pickup(App& app, int64_t pickup_id) {
  // Copied out of the block so that nothing needs the database lock while the client is loaded and
  // Sendcloud is asked.
  std::string provider_id, public_key;
  {
    auto conn = app.db().lock();
    auto row = load_pickup(*conn, pickup_id);
    if (!row) return fail(row.error());
    // Rows stored after an unreadable answer have no provider id, so there is nothing to look up.
    if (!row->provider_pickup_id || row->provider_pickup_id->empty())
      return fail(AppError::other("Dieser Abholauftrag hat keine Anbieter-ID."));
    provider_id = *row->provider_pickup_id;
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
  if (!client) return fail(client.error());
  auto reply = fetch_sendcloud_pickup(*client, provider_id);
  if (!reply) return fail(reply.error());
  auto conn = app.db().lock();
  // coalesce keeps a tracking number stored earlier when the reply names none, while both status
  // columns are overwritten. The shipments stay linked even if the new status is failed or
  // cancelled; only a discard frees them.
  auto updated = db::execute_sql(*conn,
                                 "UPDATE pickups SET status = ?1, provider_status = ?2, "
                                 "tracking_number = coalesce(?3, tracking_number) WHERE id = ?4",
                                 {std::string(pickup_status_text(reply->status)), reply->provider_status,
                                  db::opt(reply->tracking_number), pickup_id});
  if (!updated) return fail(updated.error());
  // Read back under the same lock, so the caller gets what is stored. It also reports a row that
  // vanished during the request, which the update alone would pass over by matching nothing.
  return load_pickup(*conn, pickup_id);
}

Status discard_pickup(db::Connection& conn, int64_t pickup_id) {
  // Loaded only to prove that the row exists: for an unknown id both updates would match nothing
  // and the discard would seem to succeed.
  if (auto row = load_pickup(conn, pickup_id); !row) return fail(row.error());
  // Both or neither: shipments freed from a pickup that stays "requested"
  // would be announced twice by the next pickup request.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  for (std::string_view sql : {"UPDATE shipments SET pickup_id = NULL WHERE pickup_id = ?1",
                               "UPDATE pickups SET status = 'cancelled' WHERE id = ?1"})
    if (auto r = db::execute_sql(conn, sql, {pickup_id}); !r) return fail(r.error());
  return tx->commit();
}

Result<std::vector<PickupGroup>> load_pickup_groups(db::Connection& conn) {
  std::vector<PickupGroup> groups;
  // One pass builds the groups because rows arrive sorted by carrier: a new code opens a group, an
  // equal one adds to the last. Rows (1, a, 2.0), (4, a, 0.5), (2, b, 1.0) give group a with ids 1
  // and 4, two parcels and 2.5 kg, then group b with id 2, one parcel and 1.0 kg.
  auto read =
      db::for_each_read(conn,
                        "SELECT id, carrier, coalesce(weight_kg, 0) FROM shipments\n"
                        "WHERE status IN ('purchased', 'printed', 'reported') AND pickup_id IS NULL AND provider = ?1\n"
                        "AND carrier IS NOT NULL AND carrier != '' AND cancel_requested = 0 ORDER BY carrier, id",
                        {std::string("sendcloud")}, [&](db::RowReader& r) {
                          const int64_t id = r.i64(0);
                          std::string carrier = r.text(1);
                          const double weight = r.opt_f64(2).value_or(0);
                          // SQLite orders TEXT by bytes: equal carriers are neighbours.
                          if (groups.empty() || groups.back().carrier_code != carrier) {
                            PickupGroup g;
                            // Has to come before the next line, which moves the carrier text away.
                            g.supported = is_pickup_carrier(carrier);
                            g.carrier_code = std::move(carrier);
                            groups.push_back(std::move(g));
                          }
                          auto& g = groups.back();
                          g.shipment_ids.push_back(id);
                          // Each shipment counts as exactly one parcel.
                          ++g.parcel_count;
                          g.total_weight_kg += weight;
                        });
  if (!read) return fail(read.error());
  return groups;
}

std::vector<PickupGroup> filter_pickup_groups(std::vector<PickupGroup> groups,
                                              const std::optional<std::vector<std::string>>& carriers) {
  // No list and an empty list differ: without a list every group stays, with an empty one none
  // does, and create_pickups then answers that no shipments are waiting. Listed codes without a
  // group are ignored, and the groups keep their own order.
  if (!carriers) return groups;
  std::vector<PickupGroup> kept;
  for (auto& g : groups)
    if (std::find(carriers->begin(), carriers->end(), g.carrier_code) != carriers->end()) kept.push_back(std::move(g));
  return kept;
}

Result<Json> pickup_preview(db::Connection& conn, UtcTime now) {
  auto groups = load_pickup_groups(conn);
  if (!groups) return fail(groups.error());
  Json list = Json::array();
  for (const auto& g : *groups) list.push_back(pickup_group_to_json(g));
  Json out = Json::object();
  out["groups"] = std::move(list);
  out["suggested_date"] = next_working_day(now);
  // An incomplete address is only a flag here, so the preview still succeeds; create_pickups
  // refuses the booking with the reason.
  out["sender_ok"] = sender_address_complete(load_sender_address(conn)).has_value();
  return out;
}

// All checks of the input come before the booking lock and the first request, so a bad date or
// window neither waits for another booking nor reaches Sendcloud.
Result<Json> create_pickups(App& app, const PickupBooking& booking) {
  const auto date = parse_pickup_date(booking.date);
  if (!date) return fail(AppError::other("Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT)."));
  const auto from = parse_time_of_day(booking.from);
  if (!from) return fail(AppError::other("Zeitfenster-Beginn fehlt oder ist ungültig (Format HH:MM)."));
  const auto until = parse_time_of_day(booking.until);
  if (!until) return fail(AppError::other("Zeitfenster-Ende fehlt oder ist ungültig (Format HH:MM)."));
  // Both times belong to the same date, so a window cannot cross midnight: 22:00 to 02:00 compares
  // 120 with 1320 minutes and is refused, as are equal times.
  if (*until <= *from) return fail(AppError::other("Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00)."));
  // Start and end are converted separately because the offset to UTC can change between them on a
  // day with a clock change.
  auto start = resolve_local_time(*date, *from);
  if (!start) return fail(start.error());
  auto end = resolve_local_time(*date, *until);
  if (!end) return fail(end.error());
  // Only the end counts: at 12:00 a window from 09:00 to 17:00 can still be booked, while one
  // ending at this very second is refused.
  if (*end <= app.clock().now_seconds()) return fail(AppError::other("Das Zeitfenster liegt in der Vergangenheit."));

  // One booking at a time: a second call waits and then finds the shipments
  // the first one booked already linked.
  auto booking_lock = app.state<ShippingLocks>().hold_pickup_booking();
  auto client = load_sendcloud_client(app.db(), app.endpoints());
  if (!client) return fail(client.error());
  Address sender;
  std::vector<PickupGroup> groups;
  {
    auto conn = app.db().lock();
    sender = load_sender_address(*conn);
    if (auto ok = sender_address_complete(sender); !ok) return fail(ok.error());
    auto loaded = load_pickup_groups(*conn);
    if (!loaded) return fail(loaded.error());
    groups = std::move(*loaded);
  }
  groups = filter_pickup_groups(std::move(groups), booking.carriers);
  if (groups.empty())
    return fail(AppError::other("Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten."));

  Json outcomes = Json::array();
  // A carrier that is unsupported or clearly refused does not stop the others; only a failure to
  // store a pickup ends the loop early.
  for (const PickupGroup& g : groups) {
    Outcome o{g.carrier_code};
    // No row is stored here, so these shipments stay unlinked and turn up again in the next
    // preview.
    if (!g.supported) {
      o.message = fmt::format("keine Abholung möglich — {} selbst einliefern (Briefkasten/Filiale).",
                              counted(int64_t(g.parcel_count), "Sendung", "Sendungen"));
      outcomes.push_back(outcome_to_json(o));
      continue;
    }
    PickupRequest request;
    request.carrier_code = g.carrier_code;
    request.sender = sender;
    // The date goes in as the caller wrote it, so a one-digit month that parse_pickup_date accepts
    // stays one digit. Booking the same carrier again for the same date text gives the same
    // reference.
    request.reference = fmt::format("LS-{}-{}", booking.date, g.carrier_code);
    request.total_weight_kg = g.total_weight_kg;
    request.start_at = *start;
    request.end_at = *end;
    request.parcel_count = g.parcel_count;
    auto reply = create_sendcloud_pickup(*client, request);
    // Only a refusal that surely booked nothing is dropped without a row, which leaves the
    // shipments free for another try. An error with maybe_done set goes on below and is stored.
    if (!reply && !reply.error().maybe_done) {
      o.message = reply.error().error.text();
      outcomes.push_back(outcome_to_json(o));
      continue;
    }
    // Exactly one of the two is set from here on; the code below tests answer and relies on error
    // being there when it is empty.
    std::optional<PickupReply> answer;
    std::optional<std::string> error;
    if (reply) {
      answer = *reply;
      logging::info(kLog, "Abholung angemeldet: {} Sendcloud-Abholauftrag {}, Status {}, Sendungen {}", g.carrier_code,
                    reply->provider_pickup_id, reply->provider_status, fmt::join(g.shipment_ids, ", "));
    } else {
      // No readable answer: the booking may stand at Sendcloud. The shipments
      // stay on a row of their own until the seller has looked and discards it.
      error = fmt::format(
          "Keine lesbare Antwort von Sendcloud auf den Abholauftrag ({}). Möglicherweise wurde die Abholung trotzdem "
          "angemeldet — bitte in Sendcloud nachsehen; zum erneuten Anmelden den Auftrag verwerfen.",
          reply.error().cause);
      logging::warn(kLog, "Abholauftrag {} ohne lesbare Antwort (Sendungen {}): {}", g.carrier_code,
                    fmt::join(g.shipment_ids, ", "), reply.error().cause);
    }
    // Declared outside the block so that the lock is released before the logging and the next
    // carrier's request.
    Result<int64_t> stored = 0;
    {
      auto conn = app.db().lock();
      stored = record_pickup(*conn, g, request, answer, error);
    }
    if (!stored) {
      // The pickup may exist at Sendcloud without a row here, so the log names everything needed
      // to find it; the question mark stands in when no answer gave an id.
      logging::error(kLog, "Abholauftrag nicht gespeichert — {} Sendcloud-Abholauftrag {}, Sendungen {}: {}",
                     g.carrier_code, answer ? answer->provider_pickup_id : std::string("?"),
                     fmt::join(g.shipment_ids, ", "), stored.error().text());
      // Ends the whole call: the remaining carriers are not booked and the outcomes gathered so
      // far are not returned, but the rows already stored for earlier carriers remain.
      return fail(stored.error());
    }
    o.pickup_id = *stored;
    if (answer) {
      // A reply of failed or cancelled is stored and linked like the others, yet reported as not
      // ok.
      o.ok = answer->status == PickupStatus::Confirmed || answer->status == PickupStatus::Requested;
      o.message = booked_message(g, answer->status);
    } else {
      // The same text that was stored in the row's error column.
      o.message = *error;
    }
    outcomes.push_back(outcome_to_json(o));
  }
  return outcomes;
}

}  // namespace pw::shipping
