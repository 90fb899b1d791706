/*
 * Translates document kinds and tax modes to their stored and printed texts and back, using two
 * constant tables. From value to text the enum's number is the index; from text to value the table
 * is searched.
 */
#include "documents/document_types.h"

#include <array>
#include <utility>

namespace pw::documents {
namespace {

struct KindTexts {
  DocumentKind kind;
  std::string_view text, name, heading;
};
constexpr std::array<KindTexts, 3> kKinds = {{
    {DocumentKind::Invoice, "invoice", "Rechnung", "RECHNUNG"},
    {DocumentKind::DeliveryNote, "delivery_note", "Lieferschein", "LIEFERSCHEIN"},
    {DocumentKind::CreditNote, "credit_note", "Gutschrift", "GUTSCHRIFT"},
}};

// Relies on kKinds keeping the order of the enum: DeliveryNote is 1 and so must be the second row.
const KindTexts& texts(DocumentKind kind) { return kKinds[std::to_underlying(kind)]; }

constexpr std::array<std::pair<TaxMode, std::string_view>, 3> kTaxModes = {{
    {TaxMode::SmallBusiness, "kleinunternehmer"},
    {TaxMode::MarginScheme, "differenz"},
    {TaxMode::Regular, "regular"},
}};

}  // namespace

std::string_view kind_text(DocumentKind kind) { return texts(kind).text; }
std::string_view kind_name(DocumentKind kind) { return texts(kind).name; }
std::string_view kind_heading(DocumentKind kind) { return texts(kind).heading; }

std::optional<DocumentKind> parse_document_kind(std::string_view text) {
  for (const auto& k : kKinds)
    if (k.text == text) return k.kind;
  return std::nullopt;
}

std::optional<TaxMode> parse_tax_mode(std::string_view text) {
  for (const auto& [mode, stored] : kTaxModes)
    if (stored == text) return mode;
  return std::nullopt;
}

// Depends on kTaxModes following the enum's order in the same way; the search in parse_tax_mode
// does not.
std::string_view tax_mode_text(TaxMode mode) { return kTaxModes[std::to_underlying(mode)].second; }

}  // namespace pw::documents
