#pragma once
// Issuing invoices and delivery notes for one shipment, or for one buyer
// (optionally within one session): numbered, written as A4 PDF into
// "belege" and recorded in documents and document_items. Asking again for
// the same scope answers the document that exists; credit notes come from an
// invoice (credit_notes.h), never from here. An item is on at most one
// invoice that no credit note cancels: an invoice asked for in another scope
// over exactly the items of an existing one answers that one, and any other
// overlap is refused with the invoice and its orders named.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/sqlite.h"
#include "documents/document_records.h"
#include "documents/document_types.h"

namespace pw::documents {

inline constexpr std::string_view kTaxModeMissingForInvoice =
    "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & Lieferschein (Kleinunternehmer, "
    "Differenzbesteuerung oder Regelbesteuerung).";

// The caller holds Db's lock for the whole call and has no transaction open;
// the lock covers the check for an existing document, the number, the PDF
// and the rows, so two requests can neither issue one scope twice nor take
// one number twice. `created` in the answer tells whether this call issued
// the document. A recorded document of the scope whose PDF went missing gets
// its PDF back under its number. Dated by `clock`.
Result<DocumentRecord> issue_document(const std::filesystem::path& data_dir, db::Connection& conn, const Clock& clock,
                                      DocumentKind kind, std::optional<int64_t> shipment_id,
                                      std::optional<int64_t> buyer_id, std::optional<int64_t> session_id);

}  // namespace pw::documents
