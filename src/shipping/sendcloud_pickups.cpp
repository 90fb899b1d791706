#include "shipping/sendcloud_pickups.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.h"
#include "shipping/announce.h"
#include "shipping/reply_members.h"
#include "system/text_case.h"

namespace pw::shipping {
namespace {

using nlohmann::json;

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

Status cancel_sendcloud_shipment(const SendcloudClient& client, std::string_view shipment_id) {
  auto reply = send_sendcloud(client, "POST", "/shipments/" + http::encode_path_segment(shipment_id) + "/cancel");
  if (!reply) return fail(map_sendcloud_send_error(reply.error(), client.secrets()));
  if (reply->status == 200 || reply->status == 202) return {};
  if (reply->status == 409)
    return fail(AppError::other(
        "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs."));
  auto checked = check_sendcloud_response(*reply, "Storno", client.secrets());
  if (!checked) return fail(checked.error());
  return {};
}

bool is_pickup_carrier(std::string_view code) {
  return std::find(kPickupCarriers.begin(), kPickupCarriers.end(), code) != kPickupCarriers.end();
}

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

std::string rfc3339_utc(UtcTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

nlohmann::json build_pickup_body(const PickupRequest& r) {
  json item = json::object();
  item["quantity"] = std::max<uint32_t>(r.parcel_count, 1);
  item["container_type"] = "parcel";
  item["total_weight"] = {{"value", fmt::format("{:.2f}", std::max(r.total_weight_kg, 0.01))}, {"unit", "kg"}};
  json slot = json::object();
  slot["start_at"] = rfc3339_utc(r.start_at);
  slot["end_at"] = rfc3339_utc(r.end_at);
  json body = json::object();
  body["carrier_code"] = r.carrier_code;
  body["address"] = build_sendcloud_address(r.sender);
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
  if (id && id->is_string())
    out.provider_pickup_id = id->get<std::string>();
  else if (id && id->is_number())
    out.provider_pickup_id = id->dump();
  else
    return fail(AppError::other("Sendcloud hat keine Abholauftrags-ID geliefert."));
  out.provider_status = system::unicode_upper(text_of(member(p, "status")).value_or(""));
  if (out.provider_status == "CREATED")
    out.status = PickupStatus::Confirmed;
  else if (out.provider_status == "FAILED")
    out.status = PickupStatus::Failed;
  else if (out.provider_status == "CANCELLED")
    out.status = PickupStatus::Cancelled;
  out.tracking_number = non_empty_text(member(p, "tracking_number"));
  return out;
}

std::expected<PickupReply, ChangeFailure> create_sendcloud_pickup(const SendcloudClient& client,
                                                                  const PickupRequest& request) {
  if (!is_pickup_carrier(request.carrier_code))
    return std::unexpected(ChangeFailure{AppError::other(
        fmt::format("Für den Carrier „{}“ nimmt Sendcloud keine Abholaufträge an.", request.carrier_code))});
  auto reply = post_sendcloud_change(client, "/pickups", build_pickup_body(request), "Abholauftrag");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto parsed = parse_sendcloud_pickup(*reply);
  if (!parsed) return std::unexpected(ChangeFailure{parsed.error()});
  return std::move(*parsed);
}

Result<PickupReply> fetch_sendcloud_pickup(const SendcloudClient& client, std::string_view pickup_id) {
  auto reply = get_sendcloud_json(client, "/pickups/" + http::encode_path_segment(pickup_id), "Abholauftrag abfragen");
  if (!reply) return fail(reply.error());
  return parse_sendcloud_pickup(*reply);
}

}  // namespace pw::shipping
