#pragma once
// The cartons and envelopes the seller keeps at hand, and the suggestion of
// the smallest one that takes a shipment's items and weight.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/args.h"
#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::shipping {

struct PackageSize {
  std::optional<int64_t> id;  // none for a carton not stored yet
  std::string name;
  double length_cm = 0, width_cm = 0, height_cm = 0;
  double max_weight_kg = 0;
  std::optional<std::string> carrier, service;  // kept, not used by the suggestion
  bool active = true;
};
inline constexpr FieldSpec kPackageSizeFields[] = {
    {"id", FieldType::OptInteger},   {"name", FieldType::Text},        {"length_cm", FieldType::Number},
    {"width_cm", FieldType::Number}, {"height_cm", FieldType::Number}, {"max_weight_kg", FieldType::Number},
    {"carrier", FieldType::OptText}, {"service", FieldType::OptText},  {"active", FieldType::Boolean}};
inline constexpr std::string_view kPackageSizeFieldNames[] = {
    "id", "name", "length_cm", "width_cm", "height_cm", "max_weight_kg", "carrier", "service", "active"};

Json package_size_to_json(const PackageSize& size);
std::expected<PackageSize, std::string> package_size_from_json(const nlohmann::json& record);
// Litres: length × width × height / 1000.
double volume_litres(const PackageSize& size);

// All of these run under the caller's Db lock and answer the whole list
// afterwards, smallest volume first (active and inactive).
Result<std::vector<PackageSize>> load_package_sizes(db::Connection& conn);
// With an id: updates that row (a vanished id changes nothing); without: inserts.
Result<std::vector<PackageSize>> save_package_size(db::Connection& conn, const PackageSize& size);
Result<std::vector<PackageSize>> delete_package_size(db::Connection& conn, int64_t id);
// The five standard cartons, only into an empty table.
Result<std::vector<PackageSize>> seed_package_sizes(db::Connection& conn);

// The smallest active carton whose volume takes the items (litres per item
// from packaging_liters_per_item, 1.5 by default) and whose weight limit
// takes the weight; the largest when none does. Answers package (or null
// without active cartons), item_count and weight_kg.
Result<Json> suggest_package(db::Connection& conn, int64_t shipment_id, std::optional<double> weight_kg);

}  // namespace pw::shipping
