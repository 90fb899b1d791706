/*
 * Reads issued documents from the database and renders them as JSON. The query for one id and the
 * filtered list are built on the same select list, and both hand their rows to one mapper that
 * fetches columns by position, so the list and the mapper have to change together. Mapping a row
 * also asks the file system about its PDF, so file_exists tells the state at the moment of reading
 * and is not a stored value.
 */
#include "documents/document_records.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/money.h"

namespace pw::documents {

// Subqueries instead of joins keep one result row per document: a missing buyer, session or
// reference gives NULL and the document still appears, and an invoice with two credit notes is not
// listed twice. A column inserted anywhere but at the end shifts the positions used in
// map_document_record.
const std::string_view kRecordColumns =
    "d.id, d.kind, d.number, d.buyer_id, d.session_id, d.shipment_id, d.order_ids, d.issued_on, d.total_cents, "
    "d.currency, d.path, d.created_at,\n"
    "    (SELECT external_id FROM buyers b WHERE b.id = d.buyer_id), "
    "(SELECT full_name FROM buyers b WHERE b.id = d.buyer_id),\n"
    "    (SELECT title FROM sessions s WHERE s.id = d.session_id),\n"
    "    (SELECT number FROM documents r WHERE r.id = d.reference_id),\n"
    "    (SELECT number FROM documents c WHERE c.kind = 'credit_note' AND c.reference_id = d.id ORDER BY c.id DESC "
    "LIMIT 1),\n"
    "    d.note";

namespace {

// A JSON array of strings with nothing but white space around it; anything
// else reads as no order numbers.
std::vector<std::string> read_order_ids(const std::string& text) {
  // With exceptions switched off, malformed text gives a discarded value, which is no array and so
  // ends in the empty list.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& v : parsed) {
    // One entry of another type drops the whole list: ["A1", 7] yields nothing, not just "A1".
    if (!v.is_string()) return {};
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

std::string by_id_query() { return "SELECT " + std::string(kRecordColumns) + " FROM documents d WHERE d.id = ?1"; }

// A filter bound as NULL switches its condition off, so one text serves every combination of
// filters; those that are set narrow the result together.
std::string list_query() {
  return "SELECT " + std::string(kRecordColumns) +
         " FROM documents d\n"
         "          WHERE (?1 IS NULL OR d.shipment_id = ?1)\n"
         "            AND (?2 IS NULL OR d.buyer_id = ?2)\n"
         "            AND (?3 IS NULL OR d.session_id = ?3)\n"
         "          ORDER BY d.id DESC LIMIT ?4";
}

}  // namespace

bool document_file_exists(std::string_view path) {
  std::error_code ec;
  // The overload with an error code turns a missing or unreadable path into a plain false, where
  // the other one could throw. A directory at the path counts as existing too.
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  return !ec && std::filesystem::exists(status);
}

DocumentRecord map_document_record(db::RowReader& r) {
  DocumentRecord d;
  d.id = r.i64(0);
  d.kind = r.text(1);
  d.number = r.text(2);
  d.buyer_id = r.i64(3);
  d.session_id = r.opt_i64(4);
  d.shipment_id = r.opt_i64(5);
  d.order_ids = read_order_ids(r.text(6));
  d.issued_on = r.text(7);
  d.total_cents = r.i64(8);
  d.currency = r.text(9);
  d.path = r.text(10);
  d.created_at = r.text(11);
  d.buyer_username = r.opt_text(12);
  d.buyer_name = r.opt_text(13);
  d.session_title = r.opt_text(14);
  d.reference_number = r.opt_text(15);
  d.cancelled_by = r.opt_text(16);
  d.note = r.opt_text(17);
  // After a failed column read the path may not be the stored one, so the disk is not asked.
  d.file_exists = !r.error() && document_file_exists(d.path);
  return d;
}

Result<std::optional<DocumentRecord>> query_document_record(db::Connection& conn, int64_t id) {
  static const std::string sql = by_id_query();
  std::optional<DocumentRecord> found;
  auto read = db::for_each_read(conn, sql, {id}, [&](db::RowReader& r) { found = map_document_record(r); });
  if (!read) return fail(read.error());
  return found;
}

Result<std::vector<DocumentRecord>> list_documents(db::Connection& conn, const DocumentFilter& f) {
  static const std::string sql = list_query();
  std::vector<DocumentRecord> records;
  auto read = db::for_each_read(
      conn, sql, {db::opt(f.shipment_id), db::opt(f.buyer_id), db::opt(f.session_id), f.limit.value_or(500)},
      [&](db::RowReader& r) { records.push_back(map_document_record(r)); });
  if (!read) return fail(read.error());
  return records;
}

Json document_record_to_json(const DocumentRecord& d) {
  return Json{{"id", d.id},
              {"kind", d.kind},
              {"number", d.number},
              {"buyer_id", d.buyer_id},
              {"session_id", json_or_null(d.session_id)},
              {"shipment_id", json_or_null(d.shipment_id)},
              {"order_ids", d.order_ids},
              {"issued_on", d.issued_on},
              {"total", format_cents_decimal(d.total_cents)},
              {"currency", d.currency},
              {"path", d.path},
              {"created_at", d.created_at},
              {"created", d.created},
              {"buyer_username", json_or_null(d.buyer_username)},
              {"buyer_name", json_or_null(d.buyer_name)},
              {"session_title", json_or_null(d.session_title)},
              {"file_exists", d.file_exists},
              {"reference_number", json_or_null(d.reference_number)},
              {"cancelled_by", json_or_null(d.cancelled_by)},
              {"note", json_or_null(d.note)}};
}

}  // namespace pw::documents
