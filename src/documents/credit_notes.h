#pragma once
// Credit notes: an invoice is never changed once issued; a credit note with
// its own number cancels it in full, for the same buyer, session, shipment,
// orders and items, with the invoice's amount as a negative total.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/sqlite.h"
#include "documents/document_records.h"

namespace pw::documents {

// The caller holds Db's lock for the whole call, the PDF included, and has no
// transaction open. The credit note never credits more than the invoice's
// total. When the invoice is already cancelled by a credit note whose PDF
// went missing, that credit note's PDF comes back under its number. Dated by
// `clock`.
Result<DocumentRecord> create_credit_note(const std::filesystem::path& data_dir, db::Connection& conn,
                                          const Clock& clock, int64_t invoice_id,
                                          const std::optional<std::string>& note);

}  // namespace pw::documents
