#pragma once
// Writing a document for good: its number, rows and PDF commit together, and
// the PDF of a recorded document that went missing is drawn again for the
// same row (same number, date, items and total) instead of issuing anew.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/clock.h"
#include "db/sqlite.h"
#include "documents/document_records.h"
#include "documents/document_snapshot.h"
#include "documents/document_types.h"
#include "documents/page_layout.h"

namespace pw::documents {

// The documents row of a new document and the order items it covers.
struct NewDocument {
  DocumentKind kind = DocumentKind::Invoice;
  std::string number;
  int64_t buyer_id = 0;
  std::optional<int64_t> session_id;
  std::optional<int64_t> shipment_id;
  std::vector<std::string> order_ids;
  std::string issued_on;  // local date "YYYY-MM-DD"
  int64_t total_cents = 0;
  std::string currency;
  std::optional<int64_t> reference_id;  // the invoice a credit note cancels
  std::optional<std::string> note;
  std::vector<int64_t> item_ids;
  DocumentSnapshot snapshot;  // what the document was issued with
};

// Stages the PDF in "belege" and, in one transaction, puts the file in place
// and inserts the rows; a failure leaves neither rows nor file behind.
// Answers the new record with `created` set. The caller holds Db's lock and
// has no transaction open.
Result<DocumentRecord> commit_new_document(const std::filesystem::path& data_dir, db::Connection& conn,
                                           const NewDocument& document, const RenderedPdf& pdf);

// Draws the PDF of a recorded document again from its row and its items, and
// puts it at "belege/{number}.pdf" (the row's path follows when it pointed
// elsewhere). What the row kept from its issue (tax, sender, buyer, lines,
// footer) is drawn as kept; only what it lacks is read as it is now (by
// `clock`).
Result<DocumentRecord> restore_document_file(const std::filesystem::path& data_dir, db::Connection& conn,
                                             const Clock& clock, const DocumentRecord& record);

// The newest invoice not cancelled by a credit note for the buyer and the
// shipment, or (without a shipment) for the buyer's session or no session:
// the invoice a delivery note refers to.
Result<std::optional<std::string>> matching_invoice_number(db::Connection& conn, int64_t buyer_id,
                                                           std::optional<int64_t> shipment_id,
                                                           std::optional<int64_t> session_id);

// "no credit note refers to d" in SQL.
inline constexpr std::string_view kNotCancelled =
    "NOT EXISTS (SELECT 1 FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id)";

}  // namespace pw::documents
