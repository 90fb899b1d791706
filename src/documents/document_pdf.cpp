/*
 * Lays out an invoice, delivery note or credit note page by page. Heights are measured from the
 * bottom of the page, so moving down means subtracting from y. render_document_pdf draws the head,
 * the item rows and the totals in that order; each step starts at the y the previous one returned,
 * and a continuation page begins when the next block would cross the bottom limit. That limit
 * grows with the number of footer rows, which is why footer_rows serves both the layout and the
 * footer. The footer is a callback of its own because it prints the total number of pages.
 */
#include "documents/document_pdf.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/money.h"
#include "core/text.h"
#include "documents/document_contents.h"
#include "documents/document_settings.h"
#include "documents/item_table.h"

namespace pw::documents {
namespace {

using namespace printing;

constexpr std::string_view kMinus = "−";  // U+2212 before the amounts of a credit note

bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

// The footer rows: the tax identification (when there is one), then the
// seller's footer lines.
std::vector<std::string> footer_rows(const DocumentPdfData& d) {
  // Both tax numbers share one row, joined by " · ". The number of rows returned here moves the
  // bottom limit of every page, so an added row costs room for items.
  std::vector<std::string> rows;
  std::vector<std::string> tax;
  if (filled(d.sender.tax_number)) tax.push_back(fmt::format("Steuernummer {}", *d.sender.tax_number));
  if (filled(d.sender.vat_id)) tax.push_back(fmt::format("USt-IdNr. {}", *d.sender.vat_id));
  if (!tax.empty()) rows.push_back(fmt::format("{}", fmt::join(tax, " · ")));
  rows.insert(rows.end(), d.footer_lines.begin(), d.footer_lines.end());
  return rows;
}

int64_t quantity_sum(const std::vector<DocumentLine>& lines) {
  int64_t n = 0;
  for (const auto& l : lines) n = add_cents(n, l.quantity);
  return n;
}

// The seller's block, drawn first on every page. The name and address keep
// to the left of the contact rows, and the address stops above the
// return-address line: a long name first gets a smaller size, then a second
// line; a long address line wraps, and what still does not fit ends in "…".
void draw_sender(PdfLayer layer, const PdfFonts& f, const DocumentSender& sender) {
  constexpr double kLeft = 20, kRight = 190, kGap = 4, kLowestLine = 250.5;
  float contact = 273;
  double contact_width = 0;
  // The contact rows are drawn first because their widest text decides how much width remains for
  // the name and address.
  for (const auto* row : {&sender.email, &sender.phone}) {
    if (!*row) continue;
    // A contact row may take half the width at most.
    const auto fitted = wrap_to_width(layer, **row, 9, f.regular, (kRight - kLeft) / 2, 1);
    const std::string shown = fitted.empty() ? std::string() : fitted.front();
    contact_width = std::max(contact_width, pdf_text_width_mm(layer, shown, 9, f.regular));
    draw_measured_right(layer, shown, 9, kRight, contact, f.regular);
    contact -= 4.2f;
  }
  // With contact rows 50 mm wide, 170 - 50 - 4 leaves 116 mm; without any, the full 170 mm is
  // free.
  const double box = kRight - kLeft - (contact_width > 0 ? contact_width + kGap : 0);

  double heading_size = 18;
  // Shrinks in whole points from 18 down to 12 and stops at the first size that fits on one line.
  // Only a heading still too wide at 12 is wrapped.
  while (heading_size > 12 && pdf_text_width_mm(layer, sender.heading, heading_size, f.condensed_bold) > box)
    heading_size -= 1;
  const auto heading = wrap_to_width(layer, sender.heading, heading_size, f.condensed_bold, box, 2);
  float y = 273;
  for (size_t i = 0; i < heading.size(); ++i) {
    if (i > 0) y -= float(heading_size * kMmPerPt * 1.1);
    pdf_use_text(layer, heading[i], heading_size, kLeft, y, f.condensed_bold);
  }

  // Below a one-line heading the address starts at the fixed height 267; a second heading line
  // pushes it down from where that line ended.
  y = heading.size() > 1 ? y - 5.5f : 267;
  std::vector<std::string> lines;
  for (const auto& line : sender.lines)
    for (auto& part : wrap_to_width(layer, line, 9, f.regular, box, 2)) lines.push_back(std::move(part));
  // The number of baselines from y down to 250.5: from 267, 16.5 / 4.2 gives 3 whole steps and so
  // 4 lines, the last at 254.4. A y below the limit has to be caught first, as a negative value
  // cannot be converted to size_t.
  const size_t room = y < kLowestLine ? 0 : size_t((y - kLowestLine) / 4.2f) + 1;
  if (lines.size() > room && room > 0) {
    // Everything that does not fit is joined onto the last visible line and wrapped again to one
    // line, so that the cut is marked there instead of lines vanishing silently. The test for room
    // > 0 keeps room - 1 from wrapping around.
    std::string rest = lines[room - 1];
    for (size_t i = room; i < lines.size(); ++i) rest += " " + lines[i];
    lines.resize(room);
    lines.back() = wrap_to_width(layer, rest, 9, f.regular, box, 1).front();
  }
  for (size_t i = 0; i < lines.size() && i < room; ++i) {
    pdf_use_text(layer, lines[i], 9, kLeft, y, f.regular);
    y -= 4.2f;
  }
}

// The address window runs from x = 20 to the labels of the details at 128.
constexpr double kAddressWidth = 128 - 20 - 4;

// The details on the right of the address window; answers the cursor one
// step below the last row drawn.
float draw_meta_block(PdfLayer layer, const PdfFonts& f, const DocumentPdfData& d) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back(fmt::format("{}-Nr.", kind_name(d.kind)), d.number);
  rows.emplace_back("Datum", d.issue_date);
  // A delivery note shows no amounts and so carries no date of supply either.
  if (shows_amounts(d.kind)) rows.emplace_back("Leistungsdatum", d.service_date);
  rows.emplace_back("Kunden-Nr.", d.recipient.customer_number);
  // A credit note names the invoice it cancels, while other kinds merely refer to it.
  if (d.invoice_number)
    rows.emplace_back(d.kind == DocumentKind::CreditNote ? "zu Rechnung" : "Rechnung", *d.invoice_number);
  if (d.tracking_number) rows.emplace_back("Sendung", *d.tracking_number);

  float y = 240;
  for (const auto& [label, value] : rows) {
    pdf_use_text(layer, label, 8.5, 128, y, f.regular);
    draw_mono_right(layer, value, 9.5, 190, y, f.mono);
    y -= 4.8f;
  }
  // y already stands one step below the last row, which is what the caller expects back.
  if (d.order_numbers.empty()) return y;
  pdf_use_text(layer, d.order_numbers.size() == 1 ? "Bestellung" : "Bestellungen", 8.5, 128, y, f.regular);
  const auto lines = wrap_text_lines(fmt::format("{}", fmt::join(d.order_numbers, ", ")), 30, 4);
  if (lines.empty()) return y - 4.8f;
  // The order numbers start below their label and not beside it, so a long list has the full width
  // of the column.
  float line_y = y - 4.2f;
  for (const auto& line : lines) {
    draw_mono_right(layer, line, 8, 190, line_y, f.mono);
    line_y -= 3.8f;
  }
  return line_y;
}

std::string subtitle(const DocumentPdfData& d) {
  // Positions count table lines and articles add up their quantities: two lines with quantities 1
  // and 3 read as 2 positions and 4 articles.
  const auto positions = static_cast<int64_t>(d.lines.size());
  const int64_t articles = quantity_sum(d.lines);
  switch (d.kind) {
    case DocumentKind::Invoice: return fmt::format("{} · {} Artikel", counted(positions, "Position", "Positionen"), articles);
    case DocumentKind::DeliveryNote:
      return fmt::format("{} · {} Artikel · bitte auf Vollständigkeit prüfen",
                         counted(positions, "Position", "Positionen"), articles);
    case DocumentKind::CreditNote:
      return fmt::format("Rechnungskorrektur zu {} — die Rechnung wird vollständig storniert",
                         d.invoice_number.value_or("–"));
  }
  return {};
}

// The head of a page: answers where the first item row starts.
float draw_document_head(PdfLayer layer, const PdfFonts& f, const DocumentPdfData& d, bool continuation) {
  draw_sender(layer, f, d.sender);
  // Later pages repeat the seller and a short title but not the recipient, the details or the
  // table headings, so their rows can start higher, at the fixed height 233.
  if (continuation) {
    pdf_use_text(layer, fmt::format("{} {} — Fortsetzung", kind_name(d.kind), d.number), 12, 20, 243,
                 f.condensed_bold);
    draw_rule(layer, 20, 240, 190, 240.4);
    return 233;
  }

  // The sender once more as one small line directly above the recipient, cut to a single line so
  // that it stays clear of the rule beneath it.
  std::vector<std::string> return_address{d.sender.heading};
  return_address.insert(return_address.end(), d.sender.lines.begin(), d.sender.lines.end());
  const auto sender_line = wrap_text_lines(fmt::format("{}", fmt::join(return_address, " · ")), 80, 1);
  pdf_use_text(layer, sender_line.empty() ? std::string() : sender_line.front(), 7, 20, 247, f.regular);
  draw_rule(layer, 20, 245.5, 190, 245.7);

  float recipient_y = 240;
  for (const auto& line : d.recipient.lines) {
    // A long recipient line may take two rows, and each row lowers recipient_y, so the title below
    // moves down with it.
    for (const auto& part : wrap_to_width(layer, line, 10.5, f.regular, kAddressWidth, 2)) {
      pdf_use_text(layer, part, 10.5, 20, recipient_y, f.regular);
      recipient_y -= 5.2f;
    }
  }
  const float meta_y = draw_meta_block(layer, f, d);

  // The title goes below whichever column reaches lower. Four recipient rows end at 240 - 4 × 5.2
  // = 219.2; four detail rows and one line of order numbers end at 212.8, so t is 202.8.
  const float t = std::min(recipient_y, meta_y) - 10;
  pdf_use_text(layer, kind_heading(d.kind), 22, 20, t, f.condensed_bold);
  pdf_use_text(layer, subtitle(d), 9, 20, t - 5, f.regular);

  float h = t - 13;
  const std::string_view note = d.note ? trim_unicode(*d.note) : std::string_view();
  // A note of blanks only counts as none. A real one moves the table down by 4.5: with t = 202.8
  // the first row starts at 181.3 instead of 185.8.
  if (!note.empty()) {
    const auto reason = wrap_text_lines(fmt::format("Grund: {}", note), 110, 1);
    if (!reason.empty()) pdf_use_text(layer, reason.front(), 9, 20, t - 9.5f, f.semibold);
    h = t - 17.5f;
  }
  draw_item_table_headings(layer, f, d.kind, h);
  return h - 4;
}

std::vector<std::string> tax_notes(const DocumentPdfData& d, std::string_view sign, int64_t gross) {
  std::vector<std::string> notes;
  // Without a tax mode no tax statement is printed; the sentence for credit notes below does not
  // depend on it.
  if (d.tax_mode) {
    switch (*d.tax_mode) {
      case TaxMode::SmallBusiness: notes.emplace_back("Gemäß § 19 UStG wird keine Umsatzsteuer berechnet."); break;
      case TaxMode::MarginScheme:
        notes.emplace_back("Differenzbesteuerung nach § 25a UStG (Gebrauchtgegenstände/Sammlungsstücke).");
        notes.emplace_back("Die Umsatzsteuer wird nicht gesondert ausgewiesen.");
        break;
      case TaxMode::Regular: {
        // The split is taken from the final gross amount, so shipping and correction are included
        // in the net and tax shown.
        const VatSplit vat = split_vat(gross, d.tax_rate_percent);
        notes.push_back(fmt::format("Nettobetrag {}{} · enthaltene Umsatzsteuer {} % {}{}", sign,
                                    format_euro_cents(vat.net_cents), rate_text(d.tax_rate_percent), sign,
                                    format_euro_cents(vat.tax_cents)));
        notes.emplace_back("Alle Preise sind Bruttopreise inkl. gesetzlicher Umsatzsteuer.");
        break;
      }
    }
  }
  if (d.kind == DocumentKind::CreditNote)
    notes.emplace_back("Der Betrag wird erstattet bzw. mit offenen Forderungen verrechnet.");
  return notes;
}

// A signed amount of the breakdown rows, with the typographic minus.
std::string signed_euro(int64_t cents) {
  if (cents >= 0) return format_euro_cents(cents);
  // The sign is written separately, so the amount is negated first. INT64_MIN has no positive
  // counterpart, and negating it would overflow, hence the largest value in its place.
  return fmt::format("{}{}", kMinus, format_euro_cents(cents == INT64_MIN ? INT64_MAX : -cents));
}

void draw_totals(PageRun& run, const DocumentPdfData& d, float y, float bottom) {
  const bool breakdown = d.shipping_cents > 0 || d.correction_cents != 0;
  // The room the block needs below the last row; each breakdown row past
  // the second adds one more step.
  float room = 16;
  // The fullest block has three breakdown rows and three notes. Its last note lies 6 + 15 + 2 + 7
  // + 8.4 = 38.4 below y, within the 44 reserved. A further row or note needs more room here.
  if (shows_amounts(d.kind))
    room = 34.0f + (breakdown ? 5.0f : 0.0f) + (d.shipping_cents > 0 && d.correction_cents != 0 ? 5.0f : 0.0f);
  // The block moves to the next page as a whole, so the total is not parted from its tax notes.
  // With shipping, no correction and a bottom limit of 34, this happens when y is below 73.
  if (y - room < bottom) {
    run.add_page();
    y = draw_document_head(run.layer(), run.fonts(), d, true);
  }
  // Fetched only after the possible page break; a layer taken earlier would draw the totals on the
  // previous page.
  const PdfLayer layer = run.layer();
  const PdfFonts& f = run.fonts();
  y -= 6;
  if (!shows_amounts(d.kind)) {
    pdf_use_text(layer, fmt::format("{} · {} Artikel", counted(static_cast<int64_t>(d.lines.size()), "Position", "Positionen"),
                                    quantity_sum(d.lines)), 10, 20, y,
                 f.semibold);
    pdf_use_text(layer, "Vielen Dank für Ihren Einkauf!", 9.5, 20, y - 5, f.regular);
    return;
  }

  const std::string_view sign = d.kind == DocumentKind::CreditNote ? kMinus : std::string_view();
  const int64_t goods = lines_total_cents(d.lines);
  // Goods of 2000, shipping of 490 and a correction of -100 cents give 2390.
  const int64_t gross = add_cents(add_cents(goods, d.shipping_cents), d.correction_cents);
  if (breakdown) {
    // The lambda lowers the shared y with each row, so the rule and the total follow directly
    // whether two or three rows are drawn.
    const auto row = [&](std::string_view label, const std::string& amount) {
      pdf_use_text(layer, label, 9.5, 120, y, f.regular);
      draw_mono_right(layer, amount, 9.5, 190, y, f.mono);
      y -= 5;
    };
    row("Warenwert", format_euro_cents(goods));
    if (d.shipping_cents > 0) row("Versandkosten", format_euro_cents(d.shipping_cents));
    if (d.correction_cents != 0) row("Korrektur", signed_euro(d.correction_cents));
  }
  draw_rule(layer, 120, y + 3, 190, y + 3.4f);
  y -= 2;
  pdf_use_text(layer, d.kind == DocumentKind::CreditNote ? "Gutschriftbetrag" : "Gesamtbetrag", 12, 120, y,
               f.condensed_bold);
  draw_measured_right(layer, fmt::format("{}{}", sign, format_euro_cents(gross)), 13, 190, y, f.condensed_bold);

  const auto notes = tax_notes(d, sign, gross);
  if (notes.empty()) return;
  y -= 7;
  for (const auto& note : notes) {
    pdf_use_text(layer, note, 8.5, 20, y, f.regular);
    y -= 4.2f;
  }
}

}  // namespace

VatSplit split_vat(int64_t gross_cents, double rate_percent) {
  const int64_t net = cents_from_double(double(gross_cents) / (1.0 + rate_percent / 100.0));
  // The tax is the remainder and is not rounded on its own, so net and tax add up exactly to the
  // gross amount: 12500 cents at 25 % give 10000 and 2500.
  return {net, subtract_cents(gross_cents, net)};
}

std::string rate_text(double rate_percent) {
  std::string text = shortest_decimal(rate_percent);
  // German notation for the rate: a decimal point becomes a comma, so 7.5 prints as 7,5.
  std::ranges::replace(text, '.', ',');
  return text;
}

// Has to match `bottom` in render_document_pdf, or a caller relying on this limit would reckon
// with other page breaks than the PDF has.
float document_bottom_limit(const DocumentPdfData& d) { return 26 + 4 * float(footer_rows(d).size()); }

Result<RenderedPdf> render_document_pdf(const DocumentPdfData& d) {
  // Refused before any page is begun, so a document has at least one item row.
  if (d.lines.empty()) return fail(AppError::other("Keine Positionen für den Beleg."));
  const std::string title = fmt::format("{} {}", kind_name(d.kind), d.number);
  const PageSetup setup{title, title, 0.4};
  const std::vector<std::string> rows = footer_rows(d);
  // With two footer rows the limit is 34: the rows stand at 18 and 22, and the rule at 29 keeps 5
  // clear above it.
  const float bottom = 26 + 4 * float(rows.size());

  const PageLayout layout = [&](PageRun& run) {
    float y = draw_document_head(run.layer(), run.fonts(), d, false);
    size_t position = 1;
    for (const auto& line : d.lines) {
      // Compares the row's height before drawing, so item_row_height has to agree with what
      // draw_item_row uses. After a break the row is drawn without a second test, so an overlong
      // row cannot add pages endlessly.
      if (y - item_row_height(line, d.kind) < bottom) {
        run.add_page();
        y = draw_document_head(run.layer(), run.fonts(), d, true);
      }
      // The position number runs on across page breaks and is separate from an item's own sequence
      // number.
      y = draw_item_row(run.layer(), run.fonts(), d.kind, position++, line, y);
    }
    draw_totals(run, d, y, bottom);
  };
  const PageFooter footer = [&](PdfLayer layer, const PdfFonts& f, size_t page, size_t pages) {
    const float count = float(rows.size());
    draw_rule(layer, 20, 21 + 4 * count, 190, 21.2f + 4 * count);
    float y = 18;
    // Drawn from the last row upwards, so the final row always stands at 18, level with the page
    // number, and more rows grow towards the items.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const auto line = wrap_text_lines(*it, 120, 1);
      if (!line.empty()) pdf_use_text(layer, line.front(), 7.5, 20, y, f.regular);
      // Advances even when a row turns out empty, because the rule and the bottom limit were
      // reckoned from the full number of rows.
      y += 4;
    }
    draw_mono_right(layer, fmt::format("Seite {} / {}", page, pages), 7.5, 190, 18, f.mono);
  };
  return render_paged(setup, layout, footer);
}

}  // namespace pw::documents
