#pragma once
// Parcel weights in whole grams. What is stored on a shipment, what goes to
// Sendcloud and what a label found there is compared with all follow this one
// rule, so that rounding alone never makes the same parcel another one.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace pw::shipping {

// A weight in kg as whole grams: rounded half away from zero, at least 1 g
// (nothing weighs less on a label), at most kMaxWeightGrams.
inline constexpr int64_t kMaxWeightGrams = 1'000'000'000;
int64_t weight_grams(double kg);

// A weight in kg cut to whole grams, as a shipment stores it.
double whole_grams_kg(double kg);

// Grams as Sendcloud's weight text in kg with three decimals: 1200 → "1.200".
std::string weight_kg_text(int64_t grams);

// Sendcloud's weight object ({"value": "1.200" or 1.2, "unit": "kg"}, also
// "g", "oz" and "lbs"; kg when no unit is named) in grams; none when it
// names no readable, finite, non-negative weight.
std::optional<int64_t> read_weight_grams(const nlohmann::json& weight);

}  // namespace pw::shipping
