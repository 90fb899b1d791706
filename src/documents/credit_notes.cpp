/*
 * Issues a credit note that cancels an invoice, or brings back the lost PDF of one that already
 * did. The invoice record and its snapshot supply the tax, parties and lines, with today's
 * settings and rows filling the gaps. From these come the amounts, then the number, then the PDF,
 * and last the new document is committed with the PDF and a snapshot of its own. Each failing step
 * returns its error at once, so the commit is reached only with a finished PDF.
 */
#include "documents/credit_notes.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_contents.h"
#include "documents/document_pdf.h"
#include "documents/document_settings.h"
#include "documents/document_snapshot.h"
#include "documents/document_store.h"
#include "documents/numbering.h"

namespace pw::documents {
namespace {

// The inner join drops positions whose order item is gone, so the list can be shorter than the
// invoice or empty; the id settles equal sequence numbers.
constexpr std::string_view kInvoiceItems =
    "SELECT i.id, i.sequence_no, i.title, i.quantity, i.unit_price\n"
    "           FROM document_items di JOIN order_items i ON i.id = di.order_item_id\n"
    "          WHERE di.document_id = ?1 ORDER BY i.sequence_no, i.id";

// Should several credit notes refer to one invoice, the highest id wins.
constexpr std::string_view kCreditNoteOf =
    "SELECT id FROM documents WHERE kind = 'credit_note' AND reference_id = ?1 ORDER BY id DESC LIMIT 1";

struct InvoiceItemRow {
  int64_t id = 0;
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t quantity = 1;
  std::optional<std::string> unit_price;
};

Result<std::vector<InvoiceItemRow>> collect_invoice_items(db::Connection& conn, int64_t invoice_id) {
  std::vector<InvoiceItemRow> rows;
  auto read = db::for_each_read(conn, kInvoiceItems, {invoice_id}, [&](db::RowReader& r) {
    InvoiceItemRow row;
    row.id = r.i64(0);
    row.sequence_no = r.opt_i64(1);
    row.title = r.text(2);
    row.quantity = r.i64(3);
    row.unit_price = r.opt_text(4);
    rows.push_back(std::move(row));
  });
  if (!read) return fail(read.error());
  return rows;
}

// The credit note that already cancels the invoice, when its PDF is gone:
// drawn again instead of refusing for good.
Result<std::optional<DocumentRecord>> credit_note_to_restore(db::Connection& conn, int64_t invoice_id) {
  auto id = db::query_optional<int64_t>(conn, kCreditNoteOf, {invoice_id},
                                        [](const db::Statement& s) { return s.get_i64(0); });
  if (!id) return fail(id.error());
  if (!*id) return std::optional<DocumentRecord>{};
  auto record = query_document_record(conn, **id);
  if (!record) return fail(record.error());
  // None means there is nothing to redraw: the record is gone or its file is still there. The
  // caller then refuses the second cancellation.
  if (!*record || (*record)->file_exists) return std::optional<DocumentRecord>{};
  return record;
}

}  // namespace

Result<DocumentRecord> create_credit_note(const std::filesystem::path& data_dir, db::Connection& conn,
                                          const Clock& clock, int64_t invoice_id,
                                          const std::optional<std::string>& note) {
  auto found = query_document_record(conn, invoice_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(AppError::other("Rechnung existiert nicht (mehr)."));
  const DocumentRecord invoice = std::move(**found);
  if (invoice.kind != kind_text(DocumentKind::Invoice))
    return fail(AppError::other("Nur Rechnungen können per Gutschrift storniert werden."));
  // A restored credit note is returned as it stands; `note` is not used on this path.
  if (invoice.cancelled_by) {
    auto lost = credit_note_to_restore(conn, invoice.id);
    if (!lost) return fail(lost.error());
    if (*lost) return restore_document_file(data_dir, conn, clock, **lost);
    return fail(AppError::other(
        fmt::format("Rechnung {} ist bereits durch {} storniert.", invoice.number, *invoice.cancelled_by)));
  }

  const auto now = clock.now();
  auto settings = load_document_settings(conn, now);
  if (!settings) return fail(settings.error());
  // The credit note reverses the invoice as it was issued: its tax mode and
  // rate, its seller and buyer, and its lines at their prices of then. Only
  // what an invoice did not keep is taken from today's settings and rows.
  auto kept = load_document_snapshot(conn, invoice.id);
  if (!kept) return fail(kept.error());
  const auto tax_mode = kept->tax_mode ? kept->tax_mode : parse_tax_mode(settings->tax_mode);
  if (!tax_mode) return fail(AppError::other("Steuermodus fehlt: Einstellungen → Rechnung & Lieferschein."));
  // Mode and rate stay together: a kept rate counts only when the mode was kept too. A kept mode
  // without a rate takes the rate from the settings.
  const double tax_rate = kept->tax_mode ? kept->tax_rate_percent.value_or(settings->tax_rate_percent)
                                         : settings->tax_rate_percent;
  DocumentSender sender = kept->sender ? std::move(*kept->sender) : load_document_sender(conn);

  // Read even when the snapshot has lines, because the item ids are recorded with the credit note
  // further down.
  auto items = collect_invoice_items(conn, invoice.id);
  if (!items) return fail(items.error());
  std::vector<LineInput> inputs;
  if (kept->lines && !kept->lines->empty()) {
    inputs = *kept->lines;
  } else {
    for (const auto& row : *items) inputs.push_back(LineInput{row.sequence_no, row.title, row.quantity, row.unit_price});
  }
  if (inputs.empty())
    return fail(AppError::other("Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?)."));
  std::vector<DocumentLine> lines = lines_from_inputs(inputs);
  const int64_t items_sum = lines_total_cents(lines);

  // The invoice's amount is what is credited: the part of it that the lines
  // do not explain is shipping, and lines worth more than the invoice are
  // brought down to its amount by a correction row.
  const int64_t invoice_total = invoice.total_cents;
  // With an invoice of 5000 cents and lines of 4500, rest is 500 and becomes shipping. With lines
  // of 5600, rest is -600 and becomes the correction. At most one of the two is non-zero.
  const int64_t rest = subtract_cents(invoice_total, items_sum);
  const int64_t shipping = rest > 0 ? rest : 0;
  const int64_t correction = rest < 0 ? rest : 0;

  auto recipient = kept->recipient ? Result<DocumentRecipient>(std::move(*kept->recipient))
                                   : load_buyer_address_block(conn, invoice.buyer_id);
  if (!recipient) return fail(recipient.error());
  std::optional<std::string> tracking;
  if (invoice.shipment_id) tracking = load_shipment_tracking_number(conn, *invoice.shipment_id);

  auto prefix = prefix_for_issue(conn, DocumentKind::CreditNote);
  if (!prefix) return fail(prefix.error());
  // Needed before drawing, as the number is printed on the PDF. Its year and the issue date come
  // from the same `now`, so they agree even around New Year.
  auto number = next_document_number(conn, DocumentKind::CreditNote, *prefix, local_year(now));
  if (!number) return fail(number.error());
  const std::string issued_on = format_local_datetime(now, "%Y-%m-%d");

  std::optional<std::string> reason;
  // A note of nothing but whitespace counts as no reason.
  if (note && !trim_unicode(*note).empty()) reason = std::string(trim_unicode(*note));

  DocumentPdfData data;
  data.tax_mode = tax_mode;
  data.tax_rate_percent = tax_rate;
  data.number = *number;
  data.issue_date = format_date_de(issued_on);
  // The invoice's own issue date is printed as the service date, not the day of the cancellation.
  data.service_date = format_date_de(invoice.issued_on);
  data.sender = std::move(sender);
  data.recipient = std::move(*recipient);
  data.order_numbers = invoice.order_ids;
  data.lines = std::move(lines);
  data.footer_lines = split_nonempty_lines(settings->footer);
  data.invoice_number = invoice.number;
  data.tracking_number = std::move(tracking);
  data.note = reason;
  data.shipping_cents = shipping;
  data.correction_cents = correction;
  data.kind = DocumentKind::CreditNote;
  auto pdf = render_document_pdf(data);
  if (!pdf) return fail(pdf.error());

  NewDocument doc;
  doc.kind = DocumentKind::CreditNote;
  doc.number = std::move(*number);
  doc.buyer_id = invoice.buyer_id;
  doc.session_id = invoice.session_id;
  doc.shipment_id = invoice.shipment_id;
  doc.order_ids = invoice.order_ids;
  doc.issued_on = issued_on;
  // Lines, shipping and correction add up to the invoice total again, then the sign flips: 4500 +
  // 500 + 0 gives -5000, and 5600 + 0 - 600 gives -5000 as well.
  doc.total_cents = subtract_cents(0, add_cents(add_cents(items_sum, shipping), correction));
  doc.currency = invoice.currency;
  doc.reference_id = invoice.id;
  doc.note = std::move(reason);
  // These are the rows still present today, so they can be fewer than the lines taken from the
  // snapshot.
  for (const auto& row : *items) doc.item_ids.push_back(row.id);
  doc.snapshot.tax_mode = tax_mode;
  doc.snapshot.tax_rate_percent = tax_rate;
  // Sender and recipient are copied from `data`, because the local values were moved into it for
  // the PDF.
  doc.snapshot.sender = data.sender;
  // The inputs are stored, not the computed lines, which were moved into `data`. This is their
  // last use, so they can be moved.
  doc.snapshot.lines = std::move(inputs);
  doc.snapshot.recipient = data.recipient;
  doc.snapshot.footer = settings->footer;
  doc.snapshot.service_date = data.service_date;
  return commit_new_document(data_dir, conn, doc, *pdf);
}

}  // namespace pw::documents
