#pragma once
// Where and how the program prints: one settings row per field. Every reader
// loads the record afresh under Db's lock; nothing is cached.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::printing {

struct PrintSettings {
  std::string printer_item_label;      // sale and test labels; empty: none chosen
  std::string printer_shipping_label;  // empty: none chosen
  std::string printer_packing_list;    // A4 documents; empty: none chosen
  std::string label_mode;              // "zpl" or "pdf"
  bool auto_print_labels = true;
  float label_width_mm = 101.6f;  // 4 × 6 inch by default
  float label_height_mm = 152.4f;
  std::string delivery_note_auto;  // "print", "create" or "off"
};

// Reads the record from a connection the caller has locked. Never fails: a
// missing, empty or unreadable key takes its default.
PrintSettings load_print_settings(db::Connection& conn);

// A printer name as the printers use it: trimmed, none when nothing is left.
std::optional<std::string> configured_printer(std::string_view name);

// The record's JSON members, in field order; the page sends the record either
// as an object with these members or as an array in this order.
inline constexpr std::string_view kPrintSettingsFields[] = {
    "printer_item_label", "printer_shipping_label", "printer_packing_list", "label_mode",
    "auto_print_labels",  "label_width_mm",         "label_height_mm",      "delivery_note_auto"};

// The eight members in field order; sizes in their shortest 32-bit form.
Json print_settings_to_json(const PrintSettings& settings);
// The page's record: every member required with its JSON type (texts,
// a boolean, two numbers), other members ignored. The complaint names the
// first member that is missing or of the wrong type.
std::expected<PrintSettings, std::string> print_settings_from_json(const nlohmann::json& record);

// A label both sides of which are at least 25 mm and at most 300 mm, and at
// least 50 mm long when its short side is under 34 mm (the narrow layout
// needs that length).
Status check_label_size(float width_mm, float height_mm);
// A label side as stored: exactly one decimal, a point ("100.0", "62.5").
std::string label_mm_text(float mm);

// Checks the label size, then writes the eight keys in field order in their
// stored form (printer names trimmed, unknown modes as "pdf" and "off") and
// reads the record back. A refused size writes nothing; a failed write keeps
// the keys written before it.
Result<PrintSettings> save_print_settings(db::Connection& conn, const PrintSettings& settings);

}  // namespace pw::printing
