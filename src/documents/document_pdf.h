#pragma once
// The A4 layout of invoices, delivery notes and credit notes: the seller's
// head on every page, address window, details and title on the first page,
// the item table over as many pages as it needs, the totals with the notes
// of the tax mode, and the footer with the page numbers. Everything printed
// comes from DocumentPdfData; the renderer reads no settings, rows or clock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "documents/document_types.h"
#include "documents/page_layout.h"

namespace pw::documents {

struct DocumentPdfData {
  std::optional<TaxMode> tax_mode;  // none on delivery notes
  double tax_rate_percent = 19.0;   // used in regular taxation only
  std::string number;
  std::string issue_date;    // printed as given ("DD.MM.YYYY")
  std::string service_date;  // not printed on delivery notes
  DocumentSender sender;
  DocumentRecipient recipient;
  std::vector<std::string> order_numbers;
  std::vector<DocumentLine> lines;  // must not be empty
  std::vector<std::string> footer_lines;
  std::optional<std::string> invoice_number;  // "Rechnung" / "zu Rechnung" row
  std::optional<std::string> tracking_number;
  std::optional<std::string> note;  // the reason of a credit note
  int64_t shipping_cents = 0;
  // Set when a credit note may not reach its line total (the invoice was
  // for less): the negative difference, shown as its own row so that the
  // lines and the amount still add up on paper.
  int64_t correction_cents = 0;
  DocumentKind kind = DocumentKind::Invoice;
};

// The page count and the PDF, or "Keine Positionen für den Beleg." without
// lines; a failure of the PDF writer is its "PDF konnte nicht erzeugt werden
// …" message.
Result<RenderedPdf> render_document_pdf(const DocumentPdfData& data);

// The tax note of regular taxation: the net amount and the VAT contained in
// a gross amount at the rate, in cents (net rounded half away from zero).
struct VatSplit {
  int64_t net_cents = 0;
  int64_t tax_cents = 0;
};
VatSplit split_vat(int64_t gross_cents, double rate_percent);
// The rate as printed: 19, 7, 19,5.
std::string rate_text(double rate_percent);

// The bottom limit of every page: 26 mm plus 4 mm per footer row.
float document_bottom_limit(const DocumentPdfData& data);

}  // namespace pw::documents
