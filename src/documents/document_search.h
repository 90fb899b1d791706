#pragma once
// Finding documents among all that were ever issued: the session, kind and
// search text are applied by the database, which also counts what matches and
// adds up the figures, so that the page can show one window of a long list
// and still find an invoice of last year by its number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"
#include "documents/document_records.h"

namespace pw::documents {

struct DocumentQuery {
  std::optional<int64_t> session_id;  // none: every session
  std::optional<std::string> kind;    // "invoice", "delivery_note", "credit_note"; none: all
  std::string search;                 // empty finds all
  int64_t offset = 0;
  int64_t limit = 500;
};

// Figures over every matching document, not only the window.
struct DocumentFigures {
  int64_t matching = 0;
  int64_t invoices = 0;
  int64_t delivery_notes = 0;
  int64_t credit_notes = 0;
  int64_t invoice_sum_cents = 0;  // invoices and credit notes, after credit notes
  int64_t all_documents = 0;      // in the database, whatever the filters
};

struct DocumentPage {
  std::vector<DocumentRecord> documents;  // newest first
  DocumentFigures figures;
};

// The search text as it is compared: trimmed, letters lower-cased. A
// document matches when its number, the buyer's user name or name, one of its
// order numbers, or "#" and its shipment id contains it.
std::string search_needle(std::string_view text);

Result<DocumentPage> find_documents(db::Connection& conn, const DocumentQuery& query);

Json document_page_to_json(const DocumentPage& page);

}  // namespace pw::documents
