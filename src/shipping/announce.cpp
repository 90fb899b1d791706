/*
 * Buys a label by announcing a shipment at Sendcloud, and looks up shipments already held there. A
 * purchase builds the request body from the two addresses and the parcel, posts it, and sorts the
 * answer into a parcel, a clear refusal or an outcome that may have been a purchase. For that last
 * case the look-up searches by the same reference the purchase sent, and shipment_is_this_parcel
 * can compare a hit with the parcel at hand. The small readers in between work on the reply's JSON
 * and treat missing members as no value.
 */
#include "shipping/announce.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json.h"
#include "core/money.h"
#include "core/text.h"
#include "shipping/parcel_weight.h"

namespace pw::shipping {
namespace {

using nlohmann::json;

// A text as it is, or a whole number within signed 64 bits in decimal.
std::optional<std::string> id_text(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // Tested before is_number_integer, which is also true for unsigned numbers: 9223372036854775808
  // would otherwise reach get<int64_t> and turn negative. It gives none here, as does a number
  // with a fraction part.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(v->get<uint64_t>());
  }
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  return std::nullopt;
}

// An absent and an empty text are treated alike: the key is left out of the request.
void put_if_present(json& out, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) out[key] = *value;
}

}  // namespace

bool email_passes(std::string_view email) {
  const std::string_view trimmed = trim_unicode(email);
  const size_t at = trimmed.find('@');
  // Refuses a text without @ and one that ends right after it, such as "name@", so the domain
  // taken below has at least one character.
  if (at == std::string_view::npos || at + 1 >= trimmed.size()) return false;
  const std::string domain = ascii_lower(trimmed.substr(at + 1));
  const std::string_view d = domain;
  if (d == "localhost" || d.starts_with("example.")) return false;
  // The leading dot limits the match to a whole last label: shop.test is refused, while
  // shop.latest passes.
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
  // find_sendcloud_shipment searches by this member, so it must carry the same reference;
  // otherwise a purchase with an unclear outcome could not be found again.
  body["external_reference_id"] = r.reference;
  body["from_address"] = build_sendcloud_address(r.sender);
  body["to_address"] = build_sendcloud_address(r.recipient);
  body["ship_with"] = {{"type", "shipping_option_code"},
                       {"properties", {{"shipping_option_code", r.shipping_option_code}}}};
  // json::array is spelled out because bare braces around a single json value may yield that value
  // itself instead of a list, depending on the compiler.
  body["parcels"] = json::array({build_sendcloud_parcel(r.parcel)});
  if (r.total_order_value) body["total_order_price"] = {{"value", *r.total_order_value}, {"currency", r.currency}};
  return body;
}

namespace {

// The first parcel of a shipment object, or none.
const json* first_parcel(const json* data) {
  const json* parcels = array_member(data, "parcels");
  if (!parcels || parcels->empty()) return nullptr;
  return &(*parcels)[0];
}

// The carrier code of an object's "carrier" member, or none.
std::optional<std::string> carrier_code_of(const json& object) {
  return non_empty_string_member(member(object, "carrier"), "code");
}

}  // namespace

// Expects the whole reply with its "data" member, whereas parcel_status_code and the other
// shipment readers below take the shipment object itself.
std::optional<AppError> announcement_refusal(const nlohmann::json& reply) {
  const json* data = member(reply, "data");
  const json* p = first_parcel(data);
  const json* status = p ? member(*p, "status") : nullptr;
  if (!status || string_member(*status, "code") != "ANNOUNCEMENT_FAILED") return std::nullopt;
  // A status was found, so the parcel and the data it came from exist and can be dereferenced.
  const json* errors = array_member(*data, "errors");
  return AppError::other(fmt::format(
      "Sendcloud konnte die Sendung nicht anmelden: {}{}",
      clip_text(string_member(*status, "message").value_or("unbekannter Grund"), kStoredOutsideChars),
      errors && !errors->empty() ? " (Details in der Sendcloud-Oberfläche)" : ""));
}

std::optional<std::string> parcel_status_code(const nlohmann::json& shipment) {
  const json* p = first_parcel(&shipment);
  const json* status = p ? member(*p, "status") : nullptr;
  return status ? string_member(*status, "code") : std::nullopt;
}

// A numeric id 42 and the text "42" give the same result. An empty text counts as none, and a
// longer id is cut to 100.
std::optional<std::string> sendcloud_shipment_id(const nlohmann::json& shipment) {
  auto id = id_text(member(shipment, "id"));
  if (!id || id->empty()) return std::nullopt;
  return clip_text(*id, 100);
}

std::optional<int64_t> label_weight_grams(const nlohmann::json& shipment) {
  const json* p = first_parcel(&shipment);
  const json* weight = p ? member(*p, "weight") : nullptr;
  return weight ? read_weight_grams(*weight) : std::nullopt;
}

bool label_is_live(const nlohmann::json& shipment) {
  // A shipment without a readable status code becomes the empty text, matches none of the four
  // codes and so counts as live. In doubt a label is taken as bought.
  const auto code = parcel_status_code(shipment).value_or("");
  return code != "ANNOUNCEMENT_FAILED" && code != "CANCELLED" && code != "CANCELLATION_REQUESTED" &&
         code != "BEING_CANCELLED";
}

namespace {

std::string folded(std::string_view text) { return ascii_lower(trim_unicode(text)); }

// Drops inner spaces as well as outer blanks and case, so "1012 AB" and "1012ab" compare equal.
std::string postal_code_folded(std::string_view text) {
  std::string out;
  for (char c : folded(text))
    if (c != ' ') out += c;
  return out;
}

}  // namespace

bool shipment_is_this_parcel(const nlohmann::json& shipment, const Address& recipient, int64_t grams) {
  const json* to = member(shipment, "to_address");
  if (!to || !to->is_object()) return false;
  const auto same = [&](const char* key, const std::string& ours) {
    const auto theirs = string_member(*to, key);
    return theirs && folded(*theirs) == folded(ours);
  };
  const auto postal = string_member(*to, "postal_code");
  if (!same("name", recipient.name) || !same("address_line_1", recipient.street) ||
      !same("country_code", recipient.country_code) || !postal ||
      postal_code_folded(*postal) != postal_code_folded(recipient.postal_code))
    return false;
  // The weight must be known and equal to the gram: 1000 against 1001 is no match.
  const auto theirs = label_weight_grams(shipment);
  return theirs && *theirs == grams;
}

Result<AnnouncedParcel> read_announce_reply(const nlohmann::json& reply) {
  const json* data = member(reply, "data");
  const json* first = first_parcel(data);
  if (!first) return fail(AppError::other("Sendcloud hat kein Paket zurückgegeben."));
  // Comes after the parcel test because a refusal is read from the first parcel's status, and
  // before the ids so that the user sees Sendcloud's reason instead of a complaint about a missing
  // id.
  if (auto refused = announcement_refusal(reply)) return fail(*refused);
  const json& p = *first;
  AnnouncedParcel out;
  out.provider_shipment_id = clip_text(id_text(member(*data, "id")).value_or(""), kStoredOutsideChars);
  auto parcel_id = id_text(member(p, "id"));
  // A parcel id over 64 bytes is an error and is not clipped like the other texts: a shortened id
  // would no longer name the parcel whose label is fetched by it.
  if (!parcel_id || parcel_id->empty() || parcel_id->size() > 64)
    return fail(AppError::other("Sendcloud-Antwort ohne Paket-ID."));
  out.parcel_id = *parcel_id;
  // Sendcloud names the carrier on the shipment; a parcel's own carrier is
  // only the fallback for replies that put it there.
  out.carrier = clip_text(carrier_code_of(*data).value_or(carrier_code_of(p).value_or("")), 100);
  // An empty tracking number is stored as absent, so callers need not test for both.
  out.tracking_number = non_empty_string_member(p, "tracking_number");
  if (out.tracking_number) out.tracking_number = clip_text(*out.tracking_number, 200);
  out.tracking_url = non_empty_string_member(p, "tracking_url");
  if (out.tracking_url) out.tracking_url = clip_text(*out.tracking_url, kStoredOutsideChars);
  if (const json* weight = member(p, "weight")) out.weight_grams = read_weight_grams(*weight);
  if (const json* with = member(*data, "ship_with")) {
    out.shipping_option_code = non_empty_string_member(member(*with, "properties"), "shipping_option_code");
  }
  if (const json* price = member(*data, "total_order_price")) {
    out.total_order_price = string_member(*price, "value");
    out.total_order_currency = string_member(*price, "currency");
  }
  return out;
}

std::expected<AnnouncedParcel, AnnounceFailure> announce_sendcloud_shipment(const SendcloudClient& client,
                                                                            const AnnounceRequest& request) {
  const auto maybe_bought = [](std::string_view cause) {
    // The message puts the cause in brackets followed by its own full stop, so a cause ending in
    // one loses it.
    if (cause.ends_with('.')) cause.remove_suffix(1);
    return std::unexpected(AnnounceFailure{
        AppError::other(fmt::format("Keine lesbare Antwort von Sendcloud auf den Labelkauf ({}). {}", cause,
                                    kLookInSendcloud)),
        true});
  };
  auto reply = post_sendcloud_change(client, "/shipments/announce", build_announce_body(request), "Labelkauf");
  if (!reply) {
    // With maybe_done unset the failure is definite and its own error is passed on. Status 409 is
    // singled out so that the caller can tell a reference already in use from other refusals.
    if (!reply.error().maybe_done)
      return std::unexpected(AnnounceFailure{reply.error().error, false, reply.error().status == 409});
    return maybe_bought(reply.error().cause);
  }
  // A refused announcement is a clear answer: nothing was bought.
  if (auto refused = announcement_refusal(*reply)) return std::unexpected(AnnounceFailure{*refused, false, false});
  // The refusal was handled above, so an error here means a missing parcel or an unusable parcel
  // id. Without that earlier check, a refused announcement would be reported as a possible
  // purchase.
  auto parcel = read_announce_reply(*reply);
  if (parcel) return std::move(*parcel);
  // A success status whose body names no usable parcel: Sendcloud took the
  // request and may have charged the label all the same.
  log_unreadable_reply("Labelkauf", 0, reply->dump(), client.secrets());
  return maybe_bought(parcel.error().text());
}

// Walks the result pages until a live label turns up or no further page is announced. The shipment
// returned may be a cancelled or refused one, so callers have to check label_is_live themselves.
std::expected<std::optional<nlohmann::json>, LookupFailure> find_sendcloud_shipment(const SendcloudClient& client,
                                                                                   std::string_view reference) {
  // Leaves retry_helps at its default of true; only the page limit at the end sets it to false.
  const auto failed = [](AppError error) { return std::unexpected(LookupFailure{std::move(error)}); };
  const std::string query = "/shipments?external_reference_id=" + http::form_encode(reference);
  std::optional<json> found;
  std::optional<std::string> cursor;
  // If the tenth page still announces another, the loop ends in the failure below, even when a
  // cancelled match is already held in found.
  for (int page = 0; page < kLookupPages; ++page) {
    // The filter is repeated with the cursor on later pages, so both go into the request together.
    auto reply = send_sendcloud(client, "GET", cursor ? query + "&cursor=" + http::form_encode(*cursor) : query);
    if (!reply) return failed(map_sendcloud_send_error(reply.error(), client.secrets()));
    auto body = check_sendcloud_response(*reply, "Labelkauf prüfen", client.secrets());
    if (!body) return failed(body.error());
    const json* data = member(*body, "data");
    if (!data || !data->is_array())
      return failed(AppError::other("Unerwartete Antwort von Sendcloud auf die Suche nach der Referenz."));
    for (const json& shipment : *data) {
      if (string_member(shipment, "external_reference_id") != reference) continue;
      // Keeps the first match and replaces it only when it is dead and the new one is live.
      // Cancelled then live gives the live one; two cancelled ones give the first.
      if (!found || (!label_is_live(*found) && label_is_live(shipment))) found = shipment;
    }
    // References are unique per account: a live label found is the one.
    if (found && label_is_live(*found)) return found;
    cursor = next_page_cursor(*reply);
    if (!cursor) return found;
  }
  // Sendcloud pages through far more than one reference can hold: the filter
  // was not applied, and asking again gets the same answer.
  return std::unexpected(LookupFailure{
      AppError::other(fmt::format(
          "Sendcloud liefert zur Referenz {0} mehr als {1} Seiten Sendungen, statt nur die Sendung dieser Referenz — "
          "ob darunter ein Label liegt, lässt sich so nicht feststellen, und ein neuer Versuch ändert daran nichts. "
          "Bitte im Sendcloud-Panel unter „Versand“ nach der Referenz {0} suchen: Liegt dort ein gültiges Label, "
          "gehört es zu dieser Sendung.",
          reference, kLookupPages)),
      false});
}

}  // namespace pw::shipping
