/*
 * Draws the item table row by row and works out how much height a row takes. The document kind
 * chooses the columns: without amounts the price columns fall away, the quantity moves to the
 * margin and the title may run wider. Height and drawing both start from title_lines, so a page
 * break planned with item_row_height fits the row that draw_item_row then draws. Nothing is kept
 * between calls; the caller carries y from one row to the next.
 */
#include "documents/item_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "documents/page_layout.h"

namespace pw::documents {
namespace {

using namespace printing;

constexpr float kLineStep = 5.2f;

// Right edge of the quantity column: it moves to the margin on a delivery
// note, which has no price columns.
double quantity_right(DocumentKind kind) { return shows_amounts(kind) ? 140 : 190; }

// Characters per line depend on the kind, as the price columns take room from the title.
std::vector<std::string> title_lines(const DocumentLine& line, DocumentKind kind) {
  return wrap_text_lines(line.title, shows_amounts(kind) ? 44 : 70, 2);
}

}  // namespace

std::string running_number_cell(const DocumentLine& line) {
  return line.sequence_no ? fmt::format("#{:03}", *line.sequence_no) : std::string("–");
}

void draw_item_table_headings(PdfLayer layer, const PdfFonts& fonts, DocumentKind kind, float h) {
  pdf_use_text(layer, "POS", 8, 20, h, fonts.mono);
  pdf_use_text(layer, "LAUFNR.", 8, 29, h, fonts.mono);
  pdf_use_text(layer, "ARTIKEL", 8, 46, h, fonts.mono);
  draw_mono_right(layer, "MENGE", 8, quantity_right(kind), h, fonts.mono);
  if (shows_amounts(kind)) {
    draw_mono_right(layer, "EINZEL", 8, 164, h, fonts.mono);
    draw_mono_right(layer, "GESAMT", 8, 190, h, fonts.mono);
  }
  draw_rule(layer, 20, h - 1.8f, 190, h - 1.3f);
}

float item_row_height(const DocumentLine& line, DocumentKind kind) {
  // The maximum keeps a row one line high even if the title wraps to nothing.
  return float(std::max<size_t>(1, title_lines(line, kind).size())) * kLineStep + 2.6f;
}

float draw_item_row(PdfLayer layer, const PdfFonts& fonts, DocumentKind kind, size_t position,
                    const DocumentLine& line, float y) {
  // Text hangs from its baseline, one line step below the row's top; a second title line sits 5.2
  // mm lower, while the other cells stay on the first.
  const float b = y - kLineStep;
  pdf_use_text(layer, fmt::format("{}", position), 9.5, 20, b, fonts.regular);
  pdf_use_text(layer, running_number_cell(line), 10, 29, b, fonts.mono);
  const auto titles = title_lines(line, kind);
  for (size_t i = 0; i < titles.size(); ++i) pdf_use_text(layer, titles[i], 9.5, 46, b - float(i) * kLineStep, fonts.regular);
  draw_measured_right(layer, fmt::format("{}", line.quantity), 9.5, quantity_right(kind), b, fonts.regular);
  if (shows_amounts(kind)) {
    const std::string unit = line.unit_price_cents ? format_euro_cents(*line.unit_price_cents) : std::string("–");
    draw_mono_right(layer, unit, 9.5, 164, b, fonts.mono);
    draw_mono_right(layer, format_euro_cents(line.total_cents), 9.5, 190, b, fonts.mono);
  }
  // The same sum as in item_row_height; change both together. With y = 200 and two title lines,
  // next is 187.
  const float next = y - (float(std::max<size_t>(1, titles.size())) * kLineStep + 2.6f);
  draw_rule(layer, 20, next + 0.8f, 190, next + 0.95f);
  return next;
}

}  // namespace pw::documents
