/*
 * Searches the documents table with two statements that share one condition: the first counts and
 * sums over all matches, the second reads one window of them. Both take session, kind and needle
 * as parameters 1 to 3, and NULL in one of them switches that filter off. The text has to pass
 * through search_needle first, because the condition lower-cases only the stored side of each
 * comparison.
 */
#include "documents/document_search.h"

#include <fmt/format.h>

#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::documents {
namespace {

// ?1 session, ?2 kind, ?3 needle (NULL: no search). SQLite's lower() folds
// ASCII letters only; the needle is folded the same way.
constexpr std::string_view kMatching =
    "(?1 IS NULL OR d.session_id = ?1)\n"
    "   AND (?2 IS NULL OR d.kind = ?2)\n"
    "   AND (?3 IS NULL\n"
    "     OR instr(lower(d.number), ?3) > 0\n"
    "     OR (d.shipment_id IS NOT NULL AND instr('#' || d.shipment_id, ?3) > 0)\n"
    "     OR EXISTS (SELECT 1 FROM buyers b WHERE b.id = d.buyer_id\n"
    "                  AND (instr(lower(coalesce(b.external_id, '')), ?3) > 0\n"
    "                    OR instr(lower(coalesce(b.full_name, '')), ?3) > 0))\n"
    "     OR (json_valid(d.order_ids) AND json_type(d.order_ids) = 'array'\n"
    "         AND EXISTS (SELECT 1 FROM json_each(d.order_ids) o\n"
    "                      WHERE o.type = 'text' AND instr(lower(o.value), ?3) > 0)))";

// The fixed order by id is what makes paging work: without it, LIMIT and OFFSET could repeat or
// skip rows between windows. The shared condition tests json_valid ahead of json_type and
// json_each, since those two raise an error on malformed JSON.
std::string window_query() {
  return fmt::format("SELECT {} FROM documents d\n WHERE {}\n ORDER BY d.id DESC LIMIT ?4 OFFSET ?5", kRecordColumns,
                     kMatching);
}

// A comparison in SQLite is 1 or 0, so summing it counts the rows of a kind. A sum over no rows is
// NULL, which coalesce turns into 0 for the reader. Delivery notes add nothing to the money:
// totals of 5000 for an invoice, 5000 for its delivery note and -2000 for a credit note give 3000.
std::string figures_query() {
  return fmt::format(
      "SELECT count(*), coalesce(sum(d.kind = 'invoice'), 0), coalesce(sum(d.kind = 'delivery_note'), 0),\n"
      "       coalesce(sum(d.kind = 'credit_note'), 0),\n"
      "       coalesce(sum(CASE WHEN d.kind <> 'delivery_note' THEN d.total_cents ELSE 0 END), 0),\n"
      "       (SELECT count(*) FROM documents)\n"
      "  FROM documents d\n WHERE {}",
      kMatching);
}

}  // namespace

std::string search_needle(std::string_view text) {
  std::string needle(trim_unicode(text));
  // Folding more than A to Z would lose matches: lower() turns a stored "MÜLLER" into "mÜller",
  // and a needle with a small "ü" is not contained in that.
  for (char& c : needle)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return needle;
}

Result<DocumentPage> find_documents(db::Connection& conn, const DocumentQuery& q) {
  static const std::string window_sql = window_query();
  static const std::string figures_sql = figures_query();
  const std::string needle = search_needle(q.search);
  // A search text of blanks alone is empty after trimming and is bound as NULL, so it finds
  // everything instead of comparing.
  const db::Value needle_value = needle.empty() ? db::Value() : db::Value(needle);
  const db::Value kind_value = q.kind ? db::Value(*q.kind) : db::Value();

  DocumentPage page;
  auto counted = db::for_each_read(conn, figures_sql, {db::opt(q.session_id), kind_value, needle_value},
                                   [&](db::RowReader& r) {
                                     page.figures.matching = r.i64(0);
                                     page.figures.invoices = r.i64(1);
                                     page.figures.delivery_notes = r.i64(2);
                                     page.figures.credit_notes = r.i64(3);
                                     page.figures.invoice_sum_cents = r.i64(4);
                                     page.figures.all_documents = r.i64(5);
                                   });
  if (!counted) return fail(counted.error());
  // A negative offset starts at the first row. The limit is passed on unchanged, and SQLite takes
  // a negative one as no bound.
  auto read = db::for_each_read(
      conn, window_sql,
      {db::opt(q.session_id), kind_value, needle_value, q.limit, q.offset < 0 ? int64_t{0} : q.offset},
      [&](db::RowReader& r) { page.documents.push_back(map_document_record(r)); });
  if (!read) return fail(read.error());
  return page;
}

Json document_page_to_json(const DocumentPage& page) {
  Json documents = Json::array();
  for (const auto& d : page.documents) documents.push_back(document_record_to_json(d));
  return Json{{"documents", std::move(documents)},
              {"matching", page.figures.matching},
              {"invoices", page.figures.invoices},
              {"delivery_notes", page.figures.delivery_notes},
              {"credit_notes", page.figures.credit_notes},
              {"invoice_sum", format_cents_decimal(page.figures.invoice_sum_cents)},
              {"all_documents", page.figures.all_documents}};
}

}  // namespace pw::documents
