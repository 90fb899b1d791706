/*
 * Finds the uncancelled invoices that already hold given order items, and words the message that
 * refuses a second one. The query gives one row per held item, sorted by invoice, and the reader
 * folds neighbouring rows into one entry per invoice while counting them.
 */
#include "documents/invoiced_items.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/json.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_store.h"

namespace pw::documents {
namespace {

// The asked items go in as one JSON array, so that one statement serves any
// number of them.
const std::string& holding_sql() {
  // The subquery counts all items of the invoice, not just the asked ones. Sorting by d.id first
  // is what keeps the rows of one invoice together for the reader.
  static const std::string sql = fmt::format(
      "SELECT d.id, d.number, o.external_id,\n"
      "       (SELECT count(*) FROM document_items a WHERE a.document_id = d.id)\n"
      "  FROM document_items di\n"
      "  JOIN documents d ON d.id = di.document_id\n"
      "  JOIN order_items i ON i.id = di.order_item_id\n"
      "  JOIN orders o ON o.id = i.order_id\n"
      " WHERE di.order_item_id IN (SELECT value FROM json_each(?1))\n"
      "   AND d.kind = 'invoice' AND {}\n"
      " ORDER BY d.id, i.sequence_no, i.id",
      kNotCancelled);
  return sql;
}

// At most this many order numbers per invoice in a message; a buyer's whole
// evening would not fit a line.
constexpr size_t kOrdersNamed = 3;

// Five orders give "Bestellungen A, B, C und 2 weitere stehen"; a single one takes the singular.
std::string orders_phrase(const std::vector<std::string>& orders) {
  std::vector<std::string> named(orders.begin(), orders.begin() + long(std::min(orders.size(), kOrdersNamed)));
  std::string list = fmt::format("{}", fmt::join(named, ", "));
  if (orders.size() > kOrdersNamed) list += fmt::format(" und {} weitere", orders.size() - kOrdersNamed);
  return orders.size() == 1 ? fmt::format("Bestellung {} steht", list) : fmt::format("Bestellungen {} stehen", list);
}

}  // namespace

Result<std::vector<StandingInvoice>> invoices_holding(db::Connection& conn, const std::vector<int64_t>& item_ids) {
  std::vector<StandingInvoice> standing;
  if (item_ids.empty()) return standing;
  std::vector<size_t> held;    // asked items on each invoice
  std::vector<int64_t> holds;  // all items of each invoice
  auto read = db::for_each_read(conn, holding_sql(), {to_compact(Json(item_ids))}, [&](db::RowReader& r) {
    const int64_t id = r.i64(0);
    // A changed id starts a new invoice. The three vectors grow together and share their index.
    if (standing.empty() || standing.back().id != id) {
      standing.push_back(StandingInvoice{id, r.text(1), {}, false});
      held.push_back(0);
      holds.push_back(r.i64(3));
    }
    std::string order = r.text(2);
    auto& orders = standing.back().order_numbers;
    if (std::ranges::find(orders, order) == orders.end()) orders.push_back(std::move(order));
    ++held.back();
  });
  if (!read) return fail(read.error());
  // Both counts are needed. With 3 asked items, an invoice holding 2 of them fails on held, and
  // one holding all 3 plus another fails on holds (4). The asked ids must be distinct, since a
  // repeated one raises size() but not held.
  for (size_t i = 0; i < standing.size(); ++i)
    standing[i].covers_exactly = held[i] == item_ids.size() && holds[i] == int64_t(item_ids.size());
  return standing;
}

std::string already_invoiced_message(const std::vector<StandingInvoice>& standing) {
  std::vector<std::string> parts;
  for (const auto& s : standing)
    parts.push_back(fmt::format("{} schon auf {}", orders_phrase(s.order_numbers), s.number));
  return fmt::format("{} — erst stornieren.", fmt::join(parts, "; "));
}

}  // namespace pw::documents
