/*
 * Lays out the packing list from the top of each page downwards, with y as the top edge of the
 * next row. The layout in render_packing_list_pdf draws a head per group, then its items, and
 * starts a continuation page when a row no longer fits. render_paged runs that layout twice, once
 * to count pages and once to draw, so it must change nothing outside its own locals.
 */
#include "documents/packing_list_pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/time_text.h"

namespace pw::documents {
namespace {

using namespace printing;

// Right text edge in millimetres; on A4, 210 mm wide, it leaves the same 15 mm margin as on the
// left.
constexpr double kRight = 195;

void mono_right(PdfLayer layer, std::string_view text, double size, double y, PdfFontRef font) {
  draw_mono_right(layer, text, size, kRight, y, font);
}
void measured_right(PdfLayer layer, std::string_view text, double size, double y, PdfFontRef font) {
  draw_measured_right(layer, text, size, kRight, y, font);
}

// The head of a page for one group; answers the top of the first row.
float draw_packing_list_page(PdfLayer layer, const PdfFonts& f, std::string_view title, std::string_view made_at,
                             const PackingGroup& group, bool continuation) {
  pdf_use_text(layer, "PACKLISTE", 10, 15, 278, f.mono);
  mono_right(layer, fmt::format("{} · {}", title, made_at), 9, 278, f.mono);
  pdf_use_text(layer, group.external_id, 26, 15, 266, f.condensed_bold);
  measured_right(layer, fmt::format("{} Artikel", packing_group_pieces(group)), 22, 266, f.condensed_bold);
  if (group.full_name) pdf_use_text(layer, *group.full_name, 13, 15, 260, f.semibold);
  // Without a full name the address moves up into the name's place.
  float y = group.full_name ? 254.5f : 260.0f;
  for (const auto& line : group.address_lines) {
    pdf_use_text(layer, line, 10.5, 15, y, f.regular);
    y -= 5;
  }
  measured_right(layer, format_euro_cents(group.total_cents), 16, 258, f.condensed_bold);
  if (continuation) mono_right(layer, "Fortsetzung", 9, 252, f.mono);

  // The headings sit at 242 or lower, if a long address pushes them down. A name and three address
  // lines leave y at 239.5, so h is 233.5 and the first row starts at 229.5.
  const float h = std::min(y - 6, 242.0f);
  // Barlow has no check mark; IBM Plex Mono has one.
  pdf_use_text(layer, "✓", 9, 16, h, f.mono);
  pdf_use_text(layer, "LAUFNR.", 9, 27, h, f.mono);
  pdf_use_text(layer, "ARTIKEL", 9, 49, h, f.mono);
  pdf_use_text(layer, "FACH", 9, 143, h, f.mono);
  mono_right(layer, "PREIS", 9, h, f.mono);
  draw_rule(layer, 15, h - 2, kRight, h - 1.6f);
  return h - 4;
}

std::string item_title(const PackingItem& item) {
  return item.quantity >= 2 ? fmt::format("{}× {}", item.quantity, item.title) : item.title;
}

// Shows the price of one piece next to the quantity, not their product; the multiplied amounts
// appear in the group's total.
std::string item_price(const PackingItem& item) {
  if (!item.unit_price) return {};
  const std::string price = format_money(*item.unit_price, "€");
  return item.quantity >= 2 ? fmt::format("{}× {}", item.quantity, price) : price;
}

// Wrapping may give no line at all, so front() needs the check.
std::string first_line(std::string_view text, size_t max_chars) {
  auto lines = wrap_text_lines(text, max_chars, 1);
  return lines.empty() ? std::string() : std::move(lines.front());
}

void draw_item(PdfLayer layer, const PdfFonts& f, const PackingItem& item, float y) {
  // A square of 6.5 mm, from 2 to 8.5 mm below the row's top, so it stays inside the 11 mm row.
  const std::array<RectPt, 1> box = {RectPt{15 * kPtPerMm, (y - 8.5) * kPtPerMm, 21.5 * kPtPerMm, (y - 2) * kPtPerMm}};
  pdf_stroke_rects(layer, box);
  const std::string number = item.sequence_no ? fmt::format("#{:03}", *item.sequence_no) : std::string("#---");
  const float baseline = y - 7.5f;
  pdf_use_text(layer, number, 18, 26, baseline, f.condensed_bold);
  // With a compartment the title stops short of its column: at 52 characters
  // it would run into the compartment the packer is looking for.
  pdf_use_text(layer, first_line(item_title(item), item.storage_slot ? 45 : 52), 11.5, 49, baseline, f.semibold);
  // Cut to 10 characters to keep clear of the price, which is right-aligned in the same row.
  if (item.storage_slot) pdf_use_text(layer, first_line(*item.storage_slot, 10), 10, 143, baseline, f.mono);
  mono_right(layer, item_price(item), 11, baseline, f.mono);
}

}  // namespace

Result<RenderedPdf> render_packing_list_pdf(std::string_view list_title, const std::vector<PackingGroup>& groups,
                                            std::chrono::system_clock::time_point made_at) {
  const std::string made_at_text = format_local_datetime(made_at, "%d.%m.%Y %H:%M");
  // Without groups the layout would draw nothing on the page that a new document already has, so
  // the call stops here.
  if (groups.empty())
    return fail(
        AppError::other("Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft."));
  const PageSetup setup{"Packliste", "Packliste", 0.6};
  const PageLayout layout = [&](PageRun& run) {
    for (size_t g = 0; g < groups.size(); ++g) {
      const PackingGroup& group = groups[g];
      // The first page is open before the layout starts; adding one for the first group too would
      // leave a blank page in front.
      if (g > 0) run.add_page();
      float y = draw_packing_list_page(run.layer(), run.fonts(), list_title, made_at_text, group, false);
      for (const auto& item : group.items) {
        // A row needs 11 mm and must end at 19 or higher, above the footer at 10. Starting at 238,
        // 19 rows fit; the twentieth would run from 29 to 18 and goes to a new page.
        if (y - 11 < 19) {
          run.add_page();
          y = draw_packing_list_page(run.layer(), run.fonts(), list_title, made_at_text, group, true);
        }
        draw_item(run.layer(), run.fonts(), item, y);
        y -= 11;
        draw_rule(run.layer(), 15, y + 0.4f, kRight, y + 0.6f);
      }
      // Normally 6 mm below the last row. When that row ends at 19 the line would fall to 13, so
      // it is held at 17, above the footer. "Positionen" counts rows, "Artikel" counts pieces.
      pdf_use_text(run.layer(),
                   fmt::format("{} · {} Artikel · Summe {}",
                               counted(static_cast<int64_t>(group.items.size()), "Position", "Positionen"),
                               packing_group_pieces(group), format_euro_cents(group.total_cents)),
                   10, 15, std::max(y - 6, 17.0f), run.fonts().semibold);
    }
  };
  const PageFooter footer = [](PdfLayer layer, const PdfFonts& f, size_t page, size_t pages) {
    pdf_use_text(layer, "Laufnummern aufsteigend = Laufreihenfolge am Schrank", 8, 15, 10, f.mono);
    mono_right(layer, fmt::format("Seite {} / {}", page, pages), 8, 10, f.mono);
  };
  // The layout lambda refers to this function's locals and parameters, which is fine because
  // render_paged finishes with it before returning.
  return render_paged(setup, layout, footer);
}

}  // namespace pw::documents
