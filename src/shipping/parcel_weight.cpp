/*
 * Converts parcel weights between kilograms, whole grams and text. Weights on their way out are
 * forced into the range from 1 gram to kMaxWeightGrams, while weights read from JSON are rejected
 * when they do not fit.
 */
#include "shipping/parcel_weight.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/money.h"
#include "core/text.h"

namespace pw::shipping {

int64_t weight_grams(double kg) {
  const double grams = kg * 1000;
  if (!(grams >= 1)) return 1;  // also NaN
  // Capped before rounding, because llround has no defined result for values beyond its integer
  // type.
  if (grams >= double(kMaxWeightGrams)) return kMaxWeightGrams;
  return std::llround(grams);
}

// For example, 0.2504 kg becomes 250 g and so 0.25 kg.
double whole_grams_kg(double kg) { return double(weight_grams(kg)) / 1000; }

// Pads to three digits: 1050 gives "1.050".
std::string weight_kg_text(int64_t grams) { return fmt::format("{}.{:03}", grams / 1000, grams % 1000); }

std::optional<int64_t> read_weight_grams(const nlohmann::json& weight) {
  if (!weight.is_object()) return std::nullopt;
  const nlohmann::json* value = member(weight, "value");
  std::optional<double> amount;
  if (value && value->is_string())
    amount = read_decimal(value->get_ref<const std::string&>());
  else if (value && value->is_number())
    amount = value->get<double>();
  if (!amount) return std::nullopt;
  const nlohmann::json* unit_value = member(weight, "unit");
  // A missing or non-text unit means kilograms; an unknown one is rejected below.
  const std::string unit = unit_value && unit_value->is_string() ? ascii_lower(unit_value->get<std::string>()) : "kg";
  // Grams per unit.
  constexpr std::pair<std::string_view, double> kUnits[] = {
      {"kg", 1000}, {"g", 1}, {"oz", 28.349523125}, {"lbs", 453.59237}};
  const auto found = std::ranges::find(kUnits, unit, &std::pair<std::string_view, double>::first);
  if (found == std::end(kUnits)) return std::nullopt;
  // For example, 2 lbs are 907.18 g, which rounds to 907.
  const double grams = *amount * found->second;
  if (!std::isfinite(grams) || grams < 0 || grams >= double(kMaxWeightGrams)) return std::nullopt;
  return std::llround(grams);
}

}  // namespace pw::shipping
