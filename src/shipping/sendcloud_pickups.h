#pragma once
// The smaller Sendcloud operations: cancelling a bought label, booking a
// carrier pickup for the parcels of one carrier, and asking for a booked
// pickup's state.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/time_text.h"
#include "shipping/address.h"
#include "shipping/sendcloud_client.h"

namespace pw::shipping {

// How far a cancellation got: done, accepted by Sendcloud and still waiting
// for the carrier, or sent without a clear answer (it may have been taken).
enum class CancelOutcome { Cancelled, Requested, Unclear };

// Asks Sendcloud to cancel the label of a shipment and reads the answer's
// status: "cancelled" is done, "queued" and its kin are pending (as is a bare
// 202). A refusal is a failure with Sendcloud's message (a 409 means the
// carrier's cut-off has passed); a request without an answer that states the
// outcome (none, any 5xx, a 200 with an HTML page, an empty body or no
// status) is a failure marked maybe_done: the cancellation may be under way
// all the same.
std::expected<CancelOutcome, ChangeFailure> cancel_sendcloud_shipment(const SendcloudClient& client,
                                                                      std::string_view shipment_id);
// The state of a pending cancellation, read from the shipment's parcel: done,
// still pending, or (any other parcel status) not done, a failure whose text
// says in German how the parcel stands and that the label stays valid. An
// answer that names no parcel status, or none at all, says nothing of the
// outcome: a failure marked maybe_done, with status 404 when Sendcloud no
// longer holds the shipment.
std::expected<CancelOutcome, ChangeFailure> sendcloud_cancellation_state(const SendcloudClient& client,
                                                                         std::string_view shipment_id);

// The carrier codes for which Sendcloud takes pickup orders (exact, case
// counts).
bool is_pickup_carrier(std::string_view carrier_code);

enum class PickupStatus { Requested, Confirmed, Failed, Cancelled };
// "requested", "confirmed", "failed", "cancelled": the stored form.
std::string_view pickup_status_text(PickupStatus status);

struct PickupRequest {
  std::string carrier_code;
  Address sender;  // the pickup address
  std::string reference;
  double total_weight_kg = 0;
  UtcTime start_at, end_at;
  uint32_t parcel_count = 0;
};

struct PickupReply {
  std::string provider_pickup_id;
  PickupStatus status = PickupStatus::Requested;
  std::string provider_status;  // upper case; empty when Sendcloud gives none
  std::optional<std::string> tracking_number;
};

// "2026-12-15T08:00:00Z": whole seconds, always Z.
std::string rfc3339_utc(UtcTime t);
nlohmann::json build_pickup_body(const PickupRequest& request);
// Reads an answer with the members at the top level or inside "data".
Result<PickupReply> parse_sendcloud_pickup(const nlohmann::json& value);

// A carrier without pickup service is refused before any request. A
// failure without a readable answer says so (the booking may stand).
std::expected<PickupReply, ChangeFailure> create_sendcloud_pickup(const SendcloudClient& client,
                                                                  const PickupRequest& request);
Result<PickupReply> fetch_sendcloud_pickup(const SendcloudClient& client, std::string_view pickup_id);

}  // namespace pw::shipping
