/*
 * Turns a parcel and two addresses into a request for Sendcloud's shipping options, and the reply
 * into a sorted list. The fetch builds the parcel object, posts the request, maps each element of
 * the reply's data array and sorts what could be mapped. A failed call is passed on as an error,
 * while an element without a code is dropped silently. Separate converters read a parcel from a
 * JSON record and write an option as JSON.
 */
#include "shipping/shipping_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/money.h"
#include "shipping/parcel_weight.h"

namespace pw::shipping {
namespace {

using nlohmann::json;

// An absent key and an explicit null both give none. The caller must have checked the type of any
// other value, since get<double> throws on a string.
std::optional<double> opt_number(const json& record, const char* key) {
  const json* v = member(record, key);
  if (!v || v->is_null()) return std::nullopt;
  return v->get<double>();
}

// A float that is not finite has no JSON form: null.
Json finite_or_null(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

// The price as a number for the sort; none when it does not read as one.
std::optional<double> sort_price(const ShippingOption& o) {
  if (!o.price) return std::nullopt;
  auto v = read_decimal(*o.price);
  // NaN compares false with every number, which would break the strict weak ordering that
  // stable_sort needs.
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::expected<ParcelInput, std::string> parcel_from_json(const nlohmann::json& record) {
  // Must run before the reads below: indexing a const JSON object with a key it lacks is
  // undefined, and the number reads rely on the field types.
  if (auto complaint = check_record(record, kParcelFields)) return std::unexpected(*complaint);
  ParcelInput p;
  p.weight_kg = record["weight_kg"].get<double>();
  p.length_cm = opt_number(record, "length_cm");
  p.width_cm = opt_number(record, "width_cm");
  p.height_cm = opt_number(record, "height_cm");
  return p;
}

Json shipping_option_to_json(const ShippingOption& o) {
  return JsonObject(9)
      .add("code", o.code)
      .add("carrier_code", o.carrier_code)
      .add("carrier_name", o.carrier_name)
      .add("name", o.name)
      .add("price", o.price)
      .add("currency", o.currency)
      .add("min_weight_kg", finite_or_null(o.min_weight_kg))
      .add("max_weight_kg", finite_or_null(o.max_weight_kg))
      .add("is_test", o.is_test)
      .take();
}

nlohmann::json build_sendcloud_parcel(const ParcelInput& p) {
  json parcel = json::object();
  parcel["weight"] = {{"value", weight_kg_text(weight_grams(p.weight_kg))}, {"unit", "kg"}};
  if (p.length_cm && p.width_cm && p.height_cm)
    parcel["dimensions"] = {{"length", fmt::format("{:.1f}", *p.length_cm)},
                            {"width", fmt::format("{:.1f}", *p.width_cm)},
                            {"height", fmt::format("{:.1f}", *p.height_cm)},
                            {"unit", "cm"}};
  return parcel;
}

namespace {

std::optional<double> weight_kg(const nlohmann::json& weight) {
  const auto grams = read_weight_grams(weight);
  if (!grams) return std::nullopt;
  // Dividing as double keeps the fraction: 1250 grams give 1.25.
  return double(*grams) / 1000;
}

}  // namespace

std::optional<ShippingOption> map_shipping_option(const nlohmann::json& e) {
  auto code = string_member(e, "code");
  if (!code) return std::nullopt;
  ShippingOption o;
  o.code = *code;
  // Only the first quote is looked at. An option without quotes is still kept, just without price
  // and currency.
  if (const json* quotes = array_member(e, "quotes"); quotes && !quotes->empty()) {
    if (const json* total = object_member(member((*quotes)[0], "price"), "total")) {
      const json* value = member(*total, "value");
      o.price = string_member(*total, "value");
      // A price sent as text is kept as it is; one sent as a number becomes text with two
      // decimals, so 5.9 gives "5.90".
      if (!o.price && value && value->is_number()) o.price = fmt::format("{:.2f}", value->get<double>());
      o.currency = string_member(*total, "currency");
    }
  }
  o.is_test = o.code == "sendcloud:letter";
  const json* carrier = member(e, "carrier");
  o.carrier_code = string_member(carrier, "code").value_or("");
  o.carrier_name = string_member(carrier, "name").value_or("");
  o.name = string_member(e, "name").value_or(o.code);
  if (const json* weight = member(e, "weight")) {
    if (const json* min = member(*weight, "min")) o.min_weight_kg = weight_kg(*min);
    if (const json* max = member(*weight, "max")) o.max_weight_kg = weight_kg(*max);
  }
  return o;
}

// Prices 4.99, none, 3.50 and a test option at 0.00 come out as 3.50, 4.99, none, test.
void sort_shipping_options(std::vector<ShippingOption>& options) {
  std::stable_sort(options.begin(), options.end(), [](const ShippingOption& a, const ShippingOption& b) {
    if (a.is_test != b.is_test) return !a.is_test;
    const auto pa = sort_price(a), pb = sort_price(b);
    if (pa && pb) return *pa < *pb;
    // At least one price is missing here. Two unpriced options compare as equal, so the stable
    // sort leaves them in the order Sendcloud sent.
    return pa.has_value() && !pb.has_value();
  });
}

Result<std::vector<ShippingOption>> fetch_sendcloud_shipping_options(const SendcloudClient& client,
                                                                     const Address& sender, const Address& recipient,
                                                                     const ParcelInput& parcel) {
  json body = json::object();
  body["from_country_code"] = sender.country_code;
  body["from_postal_code"] = sender.postal_code;
  body["to_country_code"] = recipient.country_code;
  body["to_postal_code"] = recipient.postal_code;
  body["parcels"] = json::array({build_sendcloud_parcel(parcel)});
  body["calculate_quotes"] = true;
  auto reply = post_sendcloud_json(client, "/shipping-options", body, "Versandoptionen");
  if (!reply) return fail(reply.error());
  std::vector<ShippingOption> options;
  const json* data = member(*reply, "data");
  if (!data || !data->is_array()) return options;  // nothing offered is no error
  for (const json& element : *data)
    if (auto o = map_shipping_option(element)) options.push_back(std::move(*o));
  sort_shipping_options(options);
  return options;
}

}  // namespace pw::shipping
