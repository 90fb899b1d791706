#pragma once
// What a document was issued with, kept in its row: the tax mode and rate,
// the seller's block, the buyer's block, the footer, the date of sale and the
// inputs its amounts came from. A lost PDF is drawn again from these, and a
// credit note reverses its invoice with them, whatever the settings say now.
// A member that is missing (rows written before these were kept, or by other
// means) is none, and the caller falls back to what is known today.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "documents/document_types.h"

namespace pw::documents {

// One table line as its item read when the document was issued.
struct LineInput {
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t quantity = 1;
  std::optional<std::string> unit_price;  // the stored money text
};

struct DocumentSnapshot {
  std::optional<TaxMode> tax_mode;  // none on delivery notes
  std::optional<double> tax_rate_percent;
  std::optional<DocumentSender> sender;
  std::optional<std::vector<LineInput>> lines;
  std::optional<DocumentRecipient> recipient;
  std::optional<std::string> footer;        // the footer text as set
  std::optional<std::string> service_date;  // as printed, "DD.MM.YYYY"
};

// The columns documents.sender and documents.contents as stored.
std::string sender_to_text(const DocumentSender& sender);
std::string contents_to_text(const DocumentSnapshot& snapshot);

// The snapshot of the document with that id; an unreadable member is none.
Result<DocumentSnapshot> load_document_snapshot(db::Connection& conn, int64_t document_id);

// The table lines of the inputs, priced as on issue.
std::vector<DocumentLine> lines_from_inputs(const std::vector<LineInput>& inputs);

}  // namespace pw::documents
