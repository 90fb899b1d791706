#pragma once
// The document settings: tax mode and rate, the seller's tax number and VAT
// id, the footer text and the number prefix of each kind, stored as eight
// keys of the settings table. Nothing caches them; every load reads anew.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::documents {

struct DocumentSettings {
  std::string tax_mode;  // "kleinunternehmer", "differenz", "regular", or empty while none was chosen
  double tax_rate_percent = 19.0;
  std::string tax_number;
  std::string vat_id;
  std::string footer;  // may hold several lines
  std::string invoice_prefix;
  std::string delivery_note_prefix;
  std::string credit_note_prefix;
  // Previews computed on every load; a save ignores them.
  std::string next_invoice_number;
  std::string next_delivery_note_number;
  std::string next_credit_note_number;
};

// The record's members in field order, as the page sends and receives them.
inline constexpr std::string_view kDocumentSettingsFields[] = {
    "tax_mode",       "tax_rate_percent",     "tax_number",         "vat_id",
    "footer",         "invoice_prefix",       "delivery_note_prefix", "credit_note_prefix",
    "next_invoice_number", "next_delivery_note_number", "next_credit_note_number"};

// Reads the eight keys and computes the next number of each kind for the
// local calendar year of `now`. A database error of the numbering fails it.
Result<DocumentSettings> load_document_settings(db::Connection& conn, std::chrono::system_clock::time_point now);

// Trimmed and upper-cased, the prefix must be 1 to 6 ASCII letters or
// digits; else "{label}: 1–6 Buchstaben/Ziffern, z. B. RE.".
Result<std::string> validate_number_prefix(std::string_view prefix, std::string_view label);

// The eleven members in field order; the rate is a number, the rest texts.
Json document_settings_to_json(const DocumentSettings& settings);
// The page's record: every member required with its JSON type, other members
// ignored. The complaint names the first member that is missing or of the
// wrong type.
std::expected<DocumentSettings, std::string> document_settings_from_json(const nlohmann::json& record);

// The checks of a save, before anything is written: a known tax mode, a rate
// from 0 to 100, three valid prefixes that differ. Answers the record with
// its prefixes normalised.
Result<DocumentSettings> check_document_settings(DocumentSettings settings);
// Writes the eight keys of checked settings in one transaction, then loads
// the settings back. The caller holds Db's lock.
Result<DocumentSettings> save_document_settings(db::Connection& conn, const DocumentSettings& checked,
                                                std::chrono::system_clock::time_point now);

// The shortest decimal text that reads back as the same value, without an
// exponent: 19 for 19.0, 7.5 for 7.5.
std::string shortest_decimal(double value);

}  // namespace pw::documents
