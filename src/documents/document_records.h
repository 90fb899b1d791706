#pragma once
// Issued documents as the page sees them: the documents row with the buyer's
// names, the session title, the numbers of the invoice a credit note cancels
// and of the credit note that cancels an invoice, and whether the PDF is on
// disk. One select list serves every query that reads records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/columns.h"
#include "db/sqlite.h"

namespace pw::documents {

struct DocumentRecord {
  int64_t id = 0;
  std::string kind;
  std::string number;
  int64_t buyer_id = 0;
  std::optional<int64_t> session_id;
  std::optional<int64_t> shipment_id;
  std::vector<std::string> order_ids;
  std::string issued_on;  // "YYYY-MM-DD"
  int64_t total_cents = 0;
  std::string currency;
  std::string path;
  std::string created_at;
  bool created = false;  // set by the command that issued it just now
  std::optional<std::string> buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> session_title;
  bool file_exists = false;
  std::optional<std::string> reference_number;  // a credit note's invoice
  std::optional<std::string> cancelled_by;      // an invoice's newest credit note
  std::optional<std::string> note;
};

// The select list over "documents d", in DocumentRecord's order.
extern const std::string_view kRecordColumns;

// Reads one row of a query over kRecordColumns; a value that does not fit
// its field is the reader's database error.
DocumentRecord map_document_record(db::RowReader& row);

// The document with that id; none when there is no such row.
Result<std::optional<DocumentRecord>> query_document_record(db::Connection& conn, int64_t id);

struct DocumentFilter {
  std::optional<int64_t> shipment_id;
  std::optional<int64_t> buyer_id;
  std::optional<int64_t> session_id;
  std::optional<int64_t> limit;  // none: 500; negative: no bound
};
// Newest first; the whole list or the first error.
Result<std::vector<DocumentRecord>> list_documents(db::Connection& conn, const DocumentFilter& filter);

// The twenty members in field order; the total as decimal text ("-12.34").
Json document_record_to_json(const DocumentRecord& record);

// Whether the file system can read the metadata of the file at path.
bool document_file_exists(std::string_view path);

}  // namespace pw::documents
