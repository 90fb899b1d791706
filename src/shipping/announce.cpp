#include "shipping/announce.h"

#include <fmt/format.h>

#include <limits>

#include "core/text.h"
#include "shipping/reply_members.h"

namespace pw::shipping {
namespace {

using nlohmann::json;

// A text as it is, or a whole number within signed 64 bits in decimal.
std::optional<std::string> id_text(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(v->get<uint64_t>());
  }
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  return std::nullopt;
}

void put_if_present(json& out, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) out[key] = *value;
}

}  // namespace

bool email_passes(std::string_view email) {
  const std::string_view trimmed = trim_unicode(email);
  const size_t at = trimmed.find('@');
  if (at == std::string_view::npos || at + 1 >= trimmed.size()) return false;
  const std::string domain = ascii_lower(trimmed.substr(at + 1));
  const std::string_view d = domain;
  if (d == "localhost" || d.starts_with("example.")) return false;
  for (std::string_view reserved : {".example", ".test", ".invalid", ".localhost"})
    if (d.ends_with(reserved)) return false;
  return true;
}

nlohmann::json build_sendcloud_address(const Address& a) {
  json out = json::object();
  out["name"] = a.name;
  out["address_line_1"] = a.street;
  out["postal_code"] = a.postal_code;
  out["city"] = a.city;
  out["country_code"] = a.country_code;
  put_if_present(out, "company_name", a.company);
  put_if_present(out, "house_number", a.house_number);
  put_if_present(out, "address_line_2", a.street_extra);
  put_if_present(out, "phone_number", a.phone);
  if (a.email && email_passes(*a.email)) out["email"] = *a.email;
  return out;
}

nlohmann::json build_announce_body(const AnnounceRequest& r) {
  json body = json::object();
  body["order_number"] = r.reference;
  body["external_reference_id"] = r.reference;
  body["from_address"] = build_sendcloud_address(r.sender);
  body["to_address"] = build_sendcloud_address(r.recipient);
  body["ship_with"] = {{"type", "shipping_option_code"},
                       {"properties", {{"shipping_option_code", r.shipping_option_code}}}};
  body["parcels"] = json::array({build_sendcloud_parcel(r.parcel)});
  if (r.total_order_value) body["total_order_price"] = {{"value", *r.total_order_value}, {"currency", r.currency}};
  return body;
}

Result<AnnouncedParcel> read_announce_reply(const nlohmann::json& reply) {
  const json* data = member(reply, "data");
  const json* parcels = data && data->is_object() ? member(*data, "parcels") : nullptr;
  if (!parcels || !parcels->is_array() || parcels->empty())
    return fail(AppError::other("Sendcloud hat kein Paket zurückgegeben."));
  const json& p = (*parcels)[0];
  const json* status = member(p, "status");
  if (status && text_of(member(*status, "code")) == "ANNOUNCEMENT_FAILED") {
    const json* errors = member(*data, "errors");
    return fail(AppError::other(
        fmt::format("Sendcloud konnte die Sendung nicht anmelden: {}{}",
                    text_of(member(*status, "message")).value_or("unbekannter Grund"),
                    errors && errors->is_array() && !errors->empty() ? " (Details in der Sendcloud-Oberfläche)" : "")));
  }
  AnnouncedParcel out;
  out.provider_shipment_id = id_text(member(*data, "id")).value_or("");
  auto parcel_id = id_text(member(p, "id"));
  if (!parcel_id) return fail(AppError::other("Sendcloud-Antwort ohne Paket-ID."));
  out.parcel_id = *parcel_id;
  const json* carrier = member(p, "carrier");
  out.carrier = text_of(carrier ? member(*carrier, "code") : nullptr).value_or("");
  out.tracking_number = non_empty_text(member(p, "tracking_number"));
  out.tracking_url = non_empty_text(member(p, "tracking_url"));
  if (const json* price = member(*data, "total_order_price")) {
    out.total_order_price = text_of(member(*price, "value"));
    out.total_order_currency = text_of(member(*price, "currency"));
  }
  return out;
}

std::expected<AnnouncedParcel, AnnounceFailure> announce_sendcloud_shipment(const SendcloudClient& client,
                                                                            const AnnounceRequest& request) {
  auto reply = post_sendcloud_change(client, "/shipments/announce", build_announce_body(request), "Labelkauf");
  if (!reply) {
    if (!reply.error().maybe_done) return std::unexpected(AnnounceFailure{reply.error().error, false});
    return std::unexpected(
        AnnounceFailure{AppError::other(fmt::format("Keine lesbare Antwort von Sendcloud auf den Labelkauf ({}). {}",
                                                    reply.error().cause, kLookInSendcloud)),
                        true});
  }
  auto parcel = read_announce_reply(*reply);
  if (!parcel) return std::unexpected(AnnounceFailure{parcel.error(), false});
  return std::move(*parcel);
}

}  // namespace pw::shipping
