/*
 * Issues an invoice or a delivery note for a shipment or a buyer, or answers with the document
 * that already stands for it. The request is first resolved to a scope, then checked against
 * existing documents, and only then are items, settings and addresses read. From these come the
 * page data to be rendered and the row with its snapshot, which are committed together.
 */
#include "documents/issuing.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/money.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_contents.h"
#include "documents/document_pdf.h"
#include "documents/document_settings.h"
#include "documents/document_store.h"
#include "documents/invoiced_items.h"
#include "documents/numbering.h"

namespace pw::documents {
namespace {

constexpr std::string_view kShipmentScope = "SELECT buyer_id, session_id, tracking_number FROM shipments WHERE id = ?1";

// A shipment takes precedence: its own row supplies buyer and session, and the ones passed in are
// ignored. Without a shipment a buyer is required, while the session may be none.
Result<DocumentScope> build_scope(db::Connection& conn, std::optional<int64_t> shipment_id,
                                  std::optional<int64_t> buyer_id, std::optional<int64_t> session_id) {
  if (shipment_id) {
    std::optional<DocumentScope> found;
    auto read = db::for_each_read(conn, kShipmentScope, {*shipment_id}, [&](db::RowReader& r) {
      DocumentScope scope;
      scope.buyer_id = r.i64(0);
      scope.session_id = r.opt_i64(1);
      scope.shipment_id = shipment_id;
      // An empty tracking text is treated like a missing one.
      if (auto tracking = r.opt_text(2); tracking && !tracking->empty()) scope.tracking_number = std::move(tracking);
      found = std::move(scope);
    });
    if (!read) return fail(read.error());
    if (!found) return fail(AppError::other("Sendung existiert nicht (mehr)."));
    return std::move(*found);
  }
  if (buyer_id) return DocumentScope{*buyer_id, session_id, std::nullopt, std::nullopt};
  return fail(AppError::other("Sendung oder Kunde für den Beleg angeben."));
}

Result<std::optional<DocumentRecord>> existing_document(db::Connection& conn, DocumentKind kind,
                                                        const DocumentScope& scope) {
  // A shipment is matched by its id alone; without one, the session must be equal or missing on
  // both sides. Cancelled invoices are left out, so the same scope can be invoiced again after a
  // credit note.
  static const std::string sql = fmt::format(
      "SELECT {} FROM documents d\n"
      "                  WHERE d.kind = ?1 AND d.buyer_id = ?2 AND {}\n"
      "                    AND ((?3 IS NOT NULL AND d.shipment_id = ?3)\n"
      "                      OR (?3 IS NULL AND d.shipment_id IS NULL AND (d.session_id = ?4 OR (?4 IS NULL AND "
      "d.session_id IS NULL))))\n"
      "                  ORDER BY d.id DESC LIMIT 1",
      kRecordColumns, kNotCancelled);
  std::optional<DocumentRecord> found;
  auto read = db::for_each_read(
      conn, sql,
      {std::string(kind_text(kind)), scope.buyer_id, db::opt(scope.shipment_id), db::opt(scope.session_id)},
      [&](db::RowReader& r) { found = map_document_record(r); });
  if (!read) return fail(read.error());
  return found;
}

// An issued document is answered as it stands; one whose PDF went missing
// gets it back under its number.
Result<DocumentRecord> answer_existing(const std::filesystem::path& data_dir, db::Connection& conn, const Clock& clock,
                                       DocumentRecord record) {
  if (record.file_exists) return record;
  return restore_document_file(data_dir, conn, clock, record);
}

}  // namespace

Result<DocumentRecord> issue_document(const std::filesystem::path& data_dir, db::Connection& conn, const Clock& clock,
                                      DocumentKind kind, std::optional<int64_t> shipment_id,
                                      std::optional<int64_t> buyer_id, std::optional<int64_t> session_id) {
  if (kind == DocumentKind::CreditNote)
    return fail(AppError::other(
        "Gutschriften entstehen aus einer Rechnung — in der Belegliste „Gutschrift“ bei der Rechnung wählen."));
  auto scope = build_scope(conn, shipment_id, buyer_id, session_id);
  if (!scope) return fail(scope.error());

  // Asked before the settings and the sender are checked, so a repeated request gets its document
  // back without a new number, even if those settings are incomplete today.
  auto existing = existing_document(conn, kind, *scope);
  if (!existing) return fail(existing.error());
  if (*existing) return answer_existing(data_dir, conn, clock, std::move(**existing));

  auto items = load_document_items(conn, *scope);
  if (!items) return fail(items.error());
  if (kind == DocumentKind::Invoice) {
    // One invoice per sale: the buyer's card and the shipment both offer an
    // invoice over the same orders, and a second one would charge the supply
    // (and its tax) twice.
    std::vector<int64_t> item_ids;
    for (const auto& item : *items) item_ids.push_back(item.item_id);
    // With no items this finds nothing, and the request ends at the check for empty items further
    // down.
    auto standing = invoices_holding(conn, item_ids);
    if (!standing) return fail(standing.error());
    // The same items may have been invoiced under another scope, say by shipment and now by buyer.
    // One invoice with exactly these items is the answer; a partial overlap or several invoices is
    // refused below.
    if (standing->size() == 1 && standing->front().covers_exactly) {
      auto record = query_document_record(conn, standing->front().id);
      if (!record) return fail(record.error());
      if (*record) return answer_existing(data_dir, conn, clock, std::move(**record));
    }
    if (!standing->empty()) return fail(AppError::other(already_invoiced_message(*standing)));
  }

  // Read once, so that the issue date and the year in the number agree even when the issue runs
  // across midnight at New Year.
  const auto now = clock.now();
  auto settings = load_document_settings(conn, now);
  if (!settings) return fail(settings.error());
  std::optional<TaxMode> tax_mode;
  if (kind == DocumentKind::Invoice) {
    tax_mode = parse_tax_mode(settings->tax_mode);
    if (!tax_mode) return fail(AppError::other(std::string(kTaxModeMissingForInvoice)));
  }
  DocumentSender sender = load_document_sender(conn);
  if (!sender_complete(sender)) return fail(AppError::other(std::string(kSenderIncomplete)));

  // Must come before items->front() is used for the currency.
  if (items->empty()) return fail(AppError::other("Keine Positionen für den Beleg."));
  auto counts = count_order_items(conn, *items);
  if (!counts) return fail(counts.error());
  // A delivery note carries no shipping, so its recorded total is that of its lines alone.
  const int64_t shipping = kind == DocumentKind::Invoice ? sum_shipping_cents(*items, *counts) : 0;
  // The first item's currency is recorded for the whole document.
  const std::string currency = items->front().currency;
  auto recipient = load_buyer_address_block(conn, scope->buyer_id);
  if (!recipient) return fail(recipient.error());
  std::vector<std::string> order_numbers = collect_order_external_ids(*items);
  const auto sale_date = latest_sale_date(*items);

  const std::string issued_on = format_local_datetime(now, "%Y-%m-%d");
  const std::string issue_date = format_date_de(issued_on);
  auto prefix = prefix_for_issue(conn, kind);
  if (!prefix) return fail(prefix.error());
  auto number = next_document_number(conn, kind, *prefix, local_year(now));
  if (!number) return fail(number.error());

  std::optional<std::string> invoice_number;
  if (kind == DocumentKind::DeliveryNote) {
    auto invoice = matching_invoice_number(conn, scope->buyer_id, scope->shipment_id, scope->session_id);
    if (!invoice) return fail(invoice.error());
    invoice_number = std::move(*invoice);
  }

  DocumentPdfData data;
  data.tax_mode = tax_mode;
  data.tax_rate_percent = settings->tax_rate_percent;
  data.number = *number;
  data.issue_date = issue_date;
  data.service_date = sale_date ? format_date_de(*sale_date) : issue_date;
  data.sender = std::move(sender);
  data.recipient = std::move(*recipient);
  // Copied, not moved, because the row below needs the same order numbers.
  data.order_numbers = order_numbers;
  data.lines = build_document_lines(*items);
  data.footer_lines = split_nonempty_lines(settings->footer);
  data.invoice_number = std::move(invoice_number);
  data.tracking_number = scope->tracking_number;
  data.shipping_cents = shipping;
  data.kind = kind;
  // Rendered before anything is handed to commit_new_document, so a failure here leaves no
  // document row or file.
  auto pdf = render_document_pdf(data);
  if (!pdf) return fail(pdf.error());

  NewDocument doc;
  doc.kind = kind;
  doc.number = std::move(*number);
  doc.buyer_id = scope->buyer_id;
  doc.session_id = scope->session_id;
  doc.shipment_id = scope->shipment_id;
  doc.order_ids = std::move(order_numbers);
  doc.issued_on = issued_on;
  // Shipping is stored only as part of this total: lines of 2000 and shipping of 550 give 2550,
  // and a redraw gets the 550 back by subtracting the lines.
  doc.total_cents = add_cents(lines_total_cents(data.lines), shipping);
  doc.currency = currency;
  for (const auto& item : *items) doc.item_ids.push_back(item.item_id);
  doc.snapshot.tax_mode = tax_mode;
  doc.snapshot.tax_rate_percent = settings->tax_rate_percent;
  // Taken from data, since the local sender was moved into it; the recipient below likewise.
  doc.snapshot.sender = data.sender;
  doc.snapshot.lines.emplace();
  // Keeps the items' inputs with the price as text, not the computed lines; lines_from_inputs
  // prices them again on a redraw.
  for (const auto& item : *items)
    doc.snapshot.lines->push_back(LineInput{item.sequence_no, item.title, item.quantity, item.unit_price});
  doc.snapshot.recipient = data.recipient;
  // The whole text is kept, not the split lines, because a redraw splits it again.
  doc.snapshot.footer = settings->footer;
  // Already formatted for print, fallback to the issue date included, so a redraw must not format
  // it again.
  doc.snapshot.service_date = data.service_date;
  return commit_new_document(data_dir, conn, doc, *pdf);
}

}  // namespace pw::documents
