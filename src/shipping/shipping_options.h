#pragma once
// The shipping options Sendcloud offers for one parcel between two postal
// codes, with prices, in the order the seller chooses from: cheapest first,
// options without a price after them, Sendcloud's test letter last.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "shipping/address.h"
#include "shipping/sendcloud_client.h"

namespace pw::shipping {

// A parcel's weight and, when known, its measures.
struct ParcelInput {
  double weight_kg = 0;
  std::optional<double> length_cm, width_cm, height_cm;
};
inline constexpr FieldSpec kParcelFields[] = {{"weight_kg", FieldType::Number},
                                              {"length_cm", FieldType::OptNumber},
                                              {"width_cm", FieldType::OptNumber},
                                              {"height_cm", FieldType::OptNumber}};
inline constexpr std::string_view kParcelFieldNames[] = {"weight_kg", "length_cm", "width_cm", "height_cm"};
std::expected<ParcelInput, std::string> parcel_from_json(const nlohmann::json& record);

struct ShippingOption {
  std::string code;  // what buy_label sends back
  std::string carrier_code;
  std::string carrier_name;
  std::string name;                  // the code when Sendcloud gives no name
  std::optional<std::string> price;  // decimal text with a point
  std::optional<std::string> currency;
  std::optional<double> min_weight_kg, max_weight_kg;
  bool is_test = false;  // Sendcloud's test letter, "sendcloud:letter"
};
Json shipping_option_to_json(const ShippingOption& option);

// The parcel object of every Sendcloud request about a parcel: the weight in
// whole grams as kg text with three decimals (at least 0.001), the measures with one decimal
// and only when all three are known. Numbers are texts with a decimal point
// whatever the process locale.
nlohmann::json build_sendcloud_parcel(const ParcelInput& parcel);
// One element of Sendcloud's option list; none without a code.
std::optional<ShippingOption> map_shipping_option(const nlohmann::json& element);
// Stable: test options last, then by price; an unreadable price counts as
// none and goes after every priced option.
void sort_shipping_options(std::vector<ShippingOption>& options);

Result<std::vector<ShippingOption>> fetch_sendcloud_shipping_options(const SendcloudClient& client,
                                                                     const Address& sender, const Address& recipient,
                                                                     const ParcelInput& parcel);

}  // namespace pw::shipping
