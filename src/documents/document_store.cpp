/*
 * Records an issued document as one unit of PDF file and database rows, and draws the PDF of a
 * recorded one again. For a new document the bytes are staged first, then the file is placed and
 * the rows are inserted inside one transaction. For a redraw, the page data is rebuilt from the
 * row, its snapshot and its items, rendered, and placed under the same number. Both paths end by
 * reading the record back, so the caller gets the row as stored, not the values it passed in.
 */
#include "documents/document_store.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"
#include "documents/document_contents.h"
#include "documents/document_files.h"
#include "documents/document_pdf.h"
#include "documents/document_settings.h"

namespace pw::documents {
namespace {

// The placeholders are bound by position from the value list in insert_rows, so a column added
// here needs its value at the same place there.
constexpr std::string_view kInsertDocument =
    "INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, "
    "currency, path, reference_id, note, tax_mode, tax_rate_percent, sender, contents)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// OR IGNORE skips a pair that would break a uniqueness rule of the table instead of failing the
// whole issue.
constexpr std::string_view kInsertItem =
    "INSERT OR IGNORE INTO document_items (document_id, order_item_id) VALUES (?1, ?2)";

// The items a recorded document covers, as its table shows them.
constexpr std::string_view kRecordedItems =
    "SELECT i.sequence_no, i.title, i.quantity, i.unit_price, i.sold_at\n"
    "           FROM document_items di JOIN order_items i ON i.id = di.order_item_id\n"
    "          WHERE di.document_id = ?1 ORDER BY i.sequence_no, i.id";

// Here d is the credit note and r the document it refers to. The inner join gives no row when
// there is no reference.
constexpr std::string_view kInvoiceIssuedOn =
    "SELECT r.issued_on FROM documents d JOIN documents r ON r.id = d.reference_id WHERE d.id = ?1";

// Stops at the first failure and cleans up nothing itself: it must run inside the transaction that
// commit_new_document opens. Snapshot members that are none are stored as NULL, which later tells
// a redraw to fall back.
Result<int64_t> insert_rows(db::Connection& conn, const NewDocument& doc, const std::string& path) {
  auto inserted = db::execute_sql(
      conn, kInsertDocument,
      {std::string(kind_text(doc.kind)), doc.number, doc.buyer_id, db::opt(doc.session_id), db::opt(doc.shipment_id),
       texts_to_json_array(doc.order_ids), doc.issued_on, doc.total_cents, doc.currency, path,
       db::opt(doc.reference_id), db::opt(doc.note),
       doc.snapshot.tax_mode ? db::Value(std::string(tax_mode_text(*doc.snapshot.tax_mode))) : db::Value(),
       db::opt(doc.snapshot.tax_rate_percent),
       doc.snapshot.sender ? db::Value(sender_to_text(*doc.snapshot.sender)) : db::Value(),
       contents_to_text(doc.snapshot)});
  if (!inserted) return fail(inserted.error());
  // Read before the items are linked, because those inserts can move the connection's last id on.
  const int64_t id = conn.last_insert_id();
  for (int64_t item : doc.item_ids)
    if (auto linked = db::execute_sql(conn, kInsertItem, {id, item}); !linked) return fail(linked.error());
  return id;
}

// Callers pass an id they have just written or were handed as recorded, so a missing row counts as
// a database error here and not as an empty answer.
Result<DocumentRecord> read_back(db::Connection& conn, int64_t id) {
  auto record = query_document_record(conn, id);
  if (!record) return fail(record.error());
  if (!*record) return fail(AppError::db("Query returned no rows"));
  return std::move(**record);
}

struct RecordedLines {
  std::vector<DocumentLine> lines;
  std::optional<std::string> latest_sale;
};

// Collects the table lines and the latest sale day in one pass. Items without a sale time still
// become lines but have no say in the date, so latest_sale stays none when no item has one.
Result<RecordedLines> load_recorded_lines(db::Connection& conn, int64_t document_id) {
  RecordedLines out;
  auto read = db::for_each_read(conn, kRecordedItems, {document_id}, [&](db::RowReader& r) {
    const auto sequence_no = r.opt_i64(0);
    std::string title = r.text(1);
    const int64_t quantity = r.i64(2);
    const auto unit_price = r.opt_text(3);
    if (auto sold = r.opt_text(4)) {
      std::string date = sale_day(*sold);
      // Days are compared as text, which is right as long as they are year first and padded:
      // "2026-02-03" ranks after "2026-01-31".
      if (!out.latest_sale || date > *out.latest_sale) out.latest_sale = std::move(date);
    }
    out.lines.push_back(make_document_line(sequence_no, std::move(title), quantity, unit_price));
  });
  if (!read) return fail(read.error());
  return out;
}

// What a recorded document says: what its row kept from the issue, and for
// whatever it did not keep, the present settings and rows.
Result<DocumentPdfData> recorded_pdf_data(db::Connection& conn, const Clock& clock, const DocumentRecord& record,
                                          DocumentKind kind) {
  auto kept = load_document_snapshot(conn, record.id);
  if (!kept) return fail(kept.error());
  auto settings = load_document_settings(conn, clock.now());
  if (!settings) return fail(settings.error());
  DocumentPdfData d;
  d.kind = kind;
  if (shows_amounts(kind)) {
    // A settings text that is no known mode also ends as none, and the redraw stops below.
    // Delivery notes skip this, as they show no amounts.
    d.tax_mode = kept->tax_mode ? kept->tax_mode : parse_tax_mode(settings->tax_mode);
    if (!d.tax_mode)
      return fail(AppError::other(kind == DocumentKind::CreditNote
                                      ? "Steuermodus fehlt: Einstellungen → Rechnung & Lieferschein."
                                      : "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & "
                                        "Lieferschein (Kleinunternehmer, Differenzbesteuerung oder Regelbesteuerung)."));
  }
  // The rate falls back on its own, so a row that kept its mode but no rate is drawn with the kept
  // mode and the present rate.
  d.tax_rate_percent = kept->tax_rate_percent.value_or(settings->tax_rate_percent);
  if (kept->sender) {
    d.sender = std::move(*kept->sender);
  } else {
    d.sender = load_document_sender(conn);
    // Only a sender read from the present settings is checked, and a credit note is drawn even
    // when that one is incomplete.
    if (kind != DocumentKind::CreditNote && !sender_complete(d.sender))
      return fail(AppError::other(std::string(kSenderIncomplete)));
  }

  // Read even when the snapshot has its own lines, because the latest sale may still be needed for
  // the service date.
  auto recorded = load_recorded_lines(conn, record.id);
  if (!recorded) return fail(recorded.error());
  d.lines = kept->lines ? lines_from_inputs(*kept->lines) : std::move(recorded->lines);
  // A kept list that is empty still counts as kept: it does not fall back to the item rows and
  // ends here.
  if (d.lines.empty()) return fail(AppError::other("Keine Positionen für den Beleg."));

  if (kept->recipient) {
    d.recipient = std::move(*kept->recipient);
  } else {
    auto recipient = load_buyer_address_block(conn, record.buyer_id);
    if (!recipient) return fail(recipient.error());
    d.recipient = std::move(*recipient);
  }

  d.number = record.number;
  d.issue_date = format_date_de(record.issued_on);
  // The kept date is already in its printed form and is used as it is, while the two fallbacks are
  // formatted first.
  d.service_date = kept->service_date            ? *kept->service_date
                   : recorded->latest_sale        ? format_date_de(*recorded->latest_sale)
                                                  : d.issue_date;
  d.order_numbers = record.order_ids;
  // A footer kept as empty text stays empty; only a missing one takes the present footer.
  d.footer_lines = split_nonempty_lines(kept->footer.value_or(settings->footer));
  if (record.shipment_id) d.tracking_number = load_shipment_tracking_number(conn, *record.shipment_id);

  if (kind == DocumentKind::CreditNote) {
    d.invoice_number = record.reference_number;
    if (record.note && !trim_unicode(*record.note).empty()) d.note = std::string(trim_unicode(*record.note));
    auto invoice_date = db::query_optional<std::string>(conn, kInvoiceIssuedOn, {record.id},
                                                        [](const db::Statement& s) { return s.get_text(0).value_or(""); });
    if (!invoice_date) return fail(invoice_date.error());
    // Without a kept date, a credit note takes the invoice's issue date, replacing the sale or
    // issue date chosen above. This must therefore come after that choice.
    if (*invoice_date && !kept->service_date) d.service_date = format_date_de(**invoice_date);
  } else if (kind == DocumentKind::DeliveryNote) {
    // The snapshot has no member for this number, so it is looked up anew and follows invoices
    // issued or cancelled since the delivery note was made.
    auto invoice = matching_invoice_number(conn, record.buyer_id, record.shipment_id, record.session_id);
    if (!invoice) return fail(invoice.error());
    d.invoice_number = std::move(*invoice);
  }

  if (shows_amounts(kind)) {
    // The recorded total stands; what the lines do not explain is shipping
    // (more) or a correction (less).
    const int64_t total = record.total_cents < 0 ? subtract_cents(0, record.total_cents) : record.total_cents;
    // A total stored as -2550 was turned into 2550 above. Against lines of 2000 it leaves 550 as
    // shipping, while a total of 1800 leaves -200 as a correction. When both sides agree, neither
    // field is set.
    const int64_t rest = subtract_cents(total, lines_total_cents(d.lines));
    if (rest > 0) d.shipping_cents = rest;
    if (rest < 0) d.correction_cents = rest;
  }
  return d;
}

}  // namespace

Result<std::optional<std::string>> matching_invoice_number(db::Connection& conn, int64_t buyer_id,
                                                           std::optional<int64_t> shipment_id,
                                                           std::optional<int64_t> session_id) {
  // With a shipment, the session passed in plays no part. Without one, IS compares the sessions so
  // that two NULLs match; with "=" an invoice without a session would not be found.
  static const std::string sql = fmt::format(
      "SELECT d.number FROM documents d WHERE d.kind = 'invoice' AND d.buyer_id = ?1 AND {}\n"
      "                    AND ((?2 IS NOT NULL AND d.shipment_id = ?2) OR (?2 IS NULL AND d.shipment_id IS NULL "
      "AND d.session_id IS ?3))\n"
      "                  ORDER BY d.id DESC LIMIT 1",
      kNotCancelled);
  auto number = db::query_optional<std::string>(conn, sql, {buyer_id, db::opt(shipment_id), db::opt(session_id)},
                                                [](const db::Statement& s) { return s.get_text(0).value_or(""); });
  if (!number) return fail(number.error());
  return *number;
}

Result<DocumentRecord> commit_new_document(const std::filesystem::path& data_dir, db::Connection& conn,
                                           const NewDocument& doc, const RenderedPdf& pdf) {
  auto folder = documents_folder(data_dir);
  if (!folder) return fail(folder.error());
  auto path = document_file_path(*folder, doc.number);
  if (!path) return fail(path.error());
  // Written before the transaction opens, so a failed write ends here with no row touched.
  auto staged = StagedFile::write(*path, pdf.bytes);
  if (!staged) return fail(staged.error());

  // The lambda bounds the life of the transaction: it is over, committed or not, before the result
  // is looked at and the file withdrawn.
  auto id = [&]() -> Result<int64_t> {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    // Placed before the insert and the commit, so no row is committed for a file that could not be
    // put in place.
    if (auto placed = staged->place(conn); !placed) return fail(placed.error());
    auto inserted = insert_rows(conn, doc, path->string());
    if (!inserted) return inserted;
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return inserted;
  }();
  if (!id) {
    // The file may already be in place when the insert or the commit fails, and undoing the
    // transaction covers only the database, so the file is taken back here.
    staged->withdraw();
    return fail(id.error());
  }
  // The document is committed by now: an error from here on is reported but withdraws nothing.
  auto record = read_back(conn, *id);
  if (!record) return record;
  record->created = true;
  return record;
}

Result<DocumentRecord> restore_document_file(const std::filesystem::path& data_dir, db::Connection& conn,
                                             const Clock& clock, const DocumentRecord& record) {
  const auto kind = parse_document_kind(record.kind);
  if (!kind) return fail(AppError::other("Unbekannte Belegart."));
  // Everything is gathered and rendered before the folder is touched, so a missing setting or a
  // rendering error leaves the files as they were.
  auto data = recorded_pdf_data(conn, clock, record, *kind);
  if (!data) return fail(data.error());
  auto pdf = render_document_pdf(*data);
  if (!pdf) return fail(pdf.error());

  auto folder = documents_folder(data_dir);
  if (!folder) return fail(folder.error());
  auto path = document_file_path(*folder, record.number);
  if (!path) return fail(path.error());
  auto staged = StagedFile::write(*path, pdf->bytes);
  if (!staged) return fail(staged.error());
  if (auto placed = staged->place(conn); !placed) return fail(placed.error());
  // The path differs when, for example, the data folder has moved since the issue. Otherwise the
  // row needs no change.
  if (path->string() != record.path) {
    auto moved = db::execute_sql(conn, "UPDATE documents SET path = ?1 WHERE id = ?2", {path->string(), record.id});
    if (!moved) {
      staged->withdraw();
      return fail(moved.error());
    }
  }
  return read_back(conn, record.id);
}

}  // namespace pw::documents
