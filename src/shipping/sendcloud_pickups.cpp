/*
 * Cancels shipments, asks how a cancellation stands, and books and queries carrier pickups, with
 * every request going through the SendcloudClient that the caller passes in. Answers become a
 * CancelOutcome, a PickupReply or an error. Cancelling and booking tell a clear refusal from an
 * open end by maybe_done in ChangeFailure, so a caller must look at that flag before it treats a
 * failure as "nothing happened". A cancellation that ends as Requested can be followed up with
 * sendcloud_cancellation_state. Booking and querying a pickup share one parser, so both read an
 * answer by the same rules. Nothing is kept between calls.
 */
#include "shipping/sendcloud_pickups.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/text.h"
#include "logging/log.h"
#include "shipping/announce.h"
#include "system/text_case.h"

namespace pw::shipping {
namespace {

using nlohmann::json;

constexpr logging::Target kLog{"shipping::sendcloud"};

// An id longer than this is no id but a broken answer.
constexpr size_t kMaxIdChars = 64;

// The size must match the entries: with fewer than 15 the rest would be empty strings, and
// is_pickup_carrier would accept an empty code.
constexpr std::array<std::string_view, 15> kPickupCarriers = {"brt",
                                                              "correos",
                                                              "correos_express",
                                                              "dhl",
                                                              "dhl_de",
                                                              "dhl_express",
                                                              "dhl_parcel_gb",
                                                              "dhl_parcel_iberia",
                                                              "dpd",
                                                              "dpd_at",
                                                              "fedex",
                                                              "gls_it",
                                                              "hermes_de",
                                                              "poste_it_delivery",
                                                              "ups"};

}  // namespace

namespace {

// Sendcloud's words for the state of a cancellation, in lower case.
constexpr std::array<std::string_view, 2> kCancelledWords = {"cancelled", "canceled"};
// A status word in neither list counts as a refusal in cancel_sendcloud_shipment, so a further
// word for "still waiting" has to be added here, in lower case.
constexpr std::array<std::string_view, 6> kPendingWords = {"queued",  "cancellation_requested", "requested",
                                                           "pending", "in_progress",            "being_cancelled"};

bool one_of(std::string_view word, auto const& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Sendcloud's parcel states in the seller's words, as they end "Laut
// Sendcloud ist das Paket …".
constexpr std::pair<std::string_view, std::string_view> kParcelStates[] = {
    {"READY_TO_SEND", "versandbereit"},
    {"ANNOUNCED", "beim Carrier angemeldet"},
    {"BEING_ANNOUNCED", "in der Anmeldung beim Carrier"},
    {"ANNOUNCED_NOT_COLLECTED", "angemeldet, aber noch nicht abgeholt"},
    {"SHIPMENT_PICKED_UP_BY_DRIVER", "vom Fahrer abgeholt"},
    {"EN_ROUTE_TO_SORTING_CENTER", "unterwegs zum Sortierzentrum"},
    {"AT_SORTING_CENTRE", "im Sortierzentrum"},
    {"BEING_SORTED", "im Sortierzentrum"},
    {"SORTED", "im Sortierzentrum"},
    {"PARCEL_EN_ROUTE", "unterwegs"},
    {"DRIVER_EN_ROUTE", "in der Zustellung"},
    {"DELIVERY_DELAYED", "unterwegs, die Zustellung verzögert sich"},
    {"AWAITING_CUSTOMER_PICKUP", "zur Abholung im Paketshop bereit"},
    {"DELIVERED", "zugestellt"},
    {"SHIPMENT_COLLECTED_BY_CUSTOMER", "vom Empfänger abgeholt"},
};

// Why the label stays valid, in German; Sendcloud's code only where no
// German words are known for it (then it is what support looks up).
std::string not_cancelled_text(std::string_view code) {
  // The codes are compared exactly, case included; one that differs only in case falls through to
  // the text that quotes it.
  for (const auto& [known, words] : kParcelStates)
    if (code == known)
      return fmt::format("Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket {} — das Label bleibt "
                         "gültig.",
                         words);
  return fmt::format(
      "Sendcloud hat das Storno nicht ausgeführt: Sendcloud meldet für das Paket den Status „{}“ — das Label bleibt "
      "gültig.",
      clip_text(code, 100));
}

}  // namespace

std::expected<CancelOutcome, ChangeFailure> cancel_sendcloud_shipment(const SendcloudClient& client,
                                                                      std::string_view shipment_id) {
  // maybe_done false: Sendcloud answered and said no, so the cancellation was not taken.
  const auto refused = [](AppError error) { return std::unexpected(ChangeFailure{std::move(error), false}); };
  // For answers that leave the outcome open: the body goes to the log, and the cause is short,
  // such as "HTTP 502".
  const auto unclear = [&](const http::Response& reply, AppError error) {
    log_unreadable_reply("Storno", reply.status, reply.body, client.secrets());
    return std::unexpected(ChangeFailure{std::move(error), true, fmt::format("HTTP {}", reply.status)});
  };
  // The id is encoded as one path segment, so a "/" or "?" in it cannot change which address is
  // called.
  auto reply = send_sendcloud(client, "POST", "/shipments/" + http::encode_path_segment(shipment_id) + "/cancel");
  // The connection can break after Sendcloud received the request, so no answer counts as maybe
  // done; the error's text serves as the cause too.
  if (!reply) {
    const AppError error = map_sendcloud_send_error(reply.error(), client.secrets());
    return std::unexpected(ChangeFailure{error, true, error.text()});
  }
  // Tested before the general check, which would otherwise word the failure by its own rules.
  if (reply->status == 409)
    return refused(AppError::other(
        "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs."));
  // Outside 2xx this holds the error used in the branch below; with a 2xx it can still fail, on a
  // body that is not JSON.
  auto checked = check_sendcloud_response(*reply, "Storno", client.secrets());
  if (reply->status < 200 || reply->status > 299) {
    // Sendcloud (or a gateway before it) failing says nothing about whether
    // the label is being voided.
    if (reply->status >= 500) return unclear(*reply, checked.error());
    return refused(checked.error());
  }
  // A success status alone is no outcome: only a body that names one counts
  // (an HTML page or an empty body from something before Sendcloud names
  // none). A bare 202 says the cancellation was taken, and no more.
  const json* data = checked ? member(*checked, "data") : nullptr;
  // The status is read inside "data" if there is one, else at the top level:
  // {"data":{"status":"Cancelled"}} gives "cancelled". An unreadable body and a missing status
  // both give an empty word.
  const std::string word =
      checked ? ascii_lower(string_member(data ? *data : *checked, "status").value_or("")) : std::string();
  // Without a word the HTTP status decides: a 202 is Requested even if its body could not be read,
  // while a 200 is unclear.
  if (word.empty()) {
    if (reply->status == 202) return CancelOutcome::Requested;
    return unclear(*reply, checked ? AppError::other("Sendcloud nennt in der Antwort auf das Storno keinen Stand.")
                                   : checked.error());
  }
  if (one_of(word, kCancelledWords)) return CancelOutcome::Cancelled;
  if (one_of(word, kPendingWords)) return CancelOutcome::Requested;
  // A word was found, so checked holds a value here. Without a "message" the lower-cased word
  // itself is quoted: the status "Rejected" ends the sentence with "rejected".
  const std::string message =
      clip_text(string_member(data ? *data : *checked, "message").value_or(word), kStoredOutsideChars);
  return refused(AppError::other(fmt::format("Sendcloud hat das Storno abgelehnt: {}", message)));
}

std::expected<CancelOutcome, ChangeFailure> sendcloud_cancellation_state(const SendcloudClient& client,
                                                                         std::string_view shipment_id) {
  // A failed question tells nothing about the cancellation, so each failure built here is
  // maybe_done, whatever went wrong.
  const auto unknown = [](AppError error, std::string cause, int status = 0) {
    return std::unexpected(ChangeFailure{std::move(error), true, std::move(cause), status});
  };
  auto reply = send_sendcloud(client, "GET", "/shipments/" + http::encode_path_segment(shipment_id));
  if (!reply) {
    const AppError error = map_sendcloud_send_error(reply.error(), client.secrets());
    return unknown(error, error.text());
  }
  auto shipment = check_sendcloud_response(*reply, "Storno prüfen", client.secrets());
  // A 404 is kept apart: Sendcloud no longer holds the shipment, so asking
  // again will not tell how the cancellation ended.
  if (!shipment) return unknown(shipment.error(), shipment.error().text(), reply->status == 404 ? 404 : 0);
  const json* data = member(*shipment, "data");
  const std::string code = data && data->is_object() ? parcel_status_code(*data).value_or("") : "";
  // Unlike the answer to the cancellation itself, the parcel's code is compared in upper case and
  // not converted first.
  if (code == "CANCELLED") return CancelOutcome::Cancelled;
  if (code == "CANCELLATION_REQUESTED" || code == "BEING_CANCELLED") return CancelOutcome::Requested;
  // Has to come before the final refusal: an empty code is no proof that the label stays valid.
  if (code.empty()) return unknown(AppError::other("Sendcloud nennt keinen Paketstatus."), "kein Paketstatus");
  // The log keeps the raw code, which the German message leaves out for the states it has words
  // for.
  logging::warn(kLog, "Storno nicht ausgeführt: Sendcloud-Sendung {} hat den Paketstatus {}", shipment_id,
                clip_text(code, 100));
  return std::unexpected(ChangeFailure{AppError::other(not_cancelled_text(code)), false});
}

bool is_pickup_carrier(std::string_view code) {
  return std::find(kPickupCarriers.begin(), kPickupCarriers.end(), code) != kPickupCarriers.end();
}

// There is no default label, so a compiler that checks switches over enums can point out a new
// value; Requested leaves the switch for the last return.
std::string_view pickup_status_text(PickupStatus status) {
  switch (status) {
    case PickupStatus::Confirmed:
      return "confirmed";
    case PickupStatus::Failed:
      return "failed";
    case PickupStatus::Cancelled:
      return "cancelled";
    case PickupStatus::Requested:
      break;
  }
  return "requested";
}

// floor rounds down before 1970 too, which keeps the time of day from going negative: one second
// before the epoch gives 1969-12-31T23:59:59Z.
std::string rfc3339_utc(UtcTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// All parcels go into a single item with their count and total weight, and the pickup has exactly
// one time slot.
nlohmann::json build_pickup_body(const PickupRequest& r) {
  json item = json::object();
  // A count of 0 is sent as 1.
  item["quantity"] = std::max<uint32_t>(r.parcel_count, 1);
  item["container_type"] = "parcel";
  // The weight is sent as text with two decimals and never below 0.01: 12.5 becomes "12.50", 0
  // becomes "0.01".
  item["total_weight"] = {{"value", fmt::format("{:.2f}", std::max(r.total_weight_kg, 0.01))}, {"unit", "kg"}};
  json slot = json::object();
  slot["start_at"] = rfc3339_utc(r.start_at);
  slot["end_at"] = rfc3339_utc(r.end_at);
  json body = json::object();
  body["carrier_code"] = r.carrier_code;
  body["address"] = build_sendcloud_address(r.sender);
  // json::array keeps this a list of one; plain braces around a single json value may be taken as
  // a copy of it.
  body["time_slots"] = json::array({slot});
  body["items"] = json::array({item});
  body["reference"] = r.reference;
  return body;
}

Result<PickupReply> parse_sendcloud_pickup(const nlohmann::json& value) {
  const json* data = member(value, "data");
  const json& p = data ? *data : value;
  PickupReply out;
  const json* id = member(p, "id");
  // The id may come as text or as a number; a number is kept as its digits, so 4711 becomes
  // "4711". Text over the limit ends in the same failure as a missing id.
  if (id && id->is_string() && id->get_ref<const std::string&>().size() <= kMaxIdChars)
    out.provider_pickup_id = id->get<std::string>();
  else if (id && id->is_number())
    out.provider_pickup_id = id->dump();
  else
    return fail(AppError::other("Sendcloud hat keine Abholauftrags-ID geliefert."));
  // Upper-cased before the comparison, so "created" is Confirmed as well. Any other or missing
  // status leaves the default Requested, with provider_status showing what Sendcloud said.
  out.provider_status = system::unicode_upper(clip_text(string_member(p, "status").value_or(""), 100));
  if (out.provider_status == "CREATED")
    out.status = PickupStatus::Confirmed;
  else if (out.provider_status == "FAILED")
    out.status = PickupStatus::Failed;
  else if (out.provider_status == "CANCELLED")
    out.status = PickupStatus::Cancelled;
  // An empty tracking number counts as none.
  out.tracking_number = non_empty_string_member(p, "tracking_number");
  if (out.tracking_number) out.tracking_number = clip_text(*out.tracking_number, 200);
  return out;
}

std::expected<PickupReply, ChangeFailure> create_sendcloud_pickup(const SendcloudClient& client,
                                                                  const PickupRequest& request) {
  if (!is_pickup_carrier(request.carrier_code))
    return std::unexpected(ChangeFailure{AppError::other(
        fmt::format("Für den Carrier „{}“ nimmt Sendcloud keine Abholaufträge an.", request.carrier_code))});
  // Only the JSON body comes back, not the HTTP status, hence the 0 in the log call below. A
  // failure is passed on unchanged, with its maybe_done.
  auto reply = post_sendcloud_change(client, "/pickups", build_pickup_body(request), "Abholauftrag");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto parsed = parse_sendcloud_pickup(*reply);
  if (parsed) return std::move(*parsed);
  // Sendcloud took the booking but named no id for it: it may stand all the
  // same, so it is recorded as maybe booked, not dropped.
  log_unreadable_reply("Abholauftrag", 0, reply->dump(), client.secrets());
  return std::unexpected(ChangeFailure{parsed.error(), true, "Antwort ohne Abholauftrags-ID"});
}

// Asking changes nothing at Sendcloud, so a plain Result without maybe_done is enough.
Result<PickupReply> fetch_sendcloud_pickup(const SendcloudClient& client, std::string_view pickup_id) {
  auto reply = get_sendcloud_json(client, "/pickups/" + http::encode_path_segment(pickup_id), "Abholauftrag abfragen");
  if (!reply) return fail(reply.error());
  return parse_sendcloud_pickup(*reply);
}

}  // namespace pw::shipping
