/*
 * Supplies the drawing helpers and the two-pass page run behind the paged layouts. render_paged
 * runs a layout on a PageRun without a document to learn the page count, then on a real one with
 * that count in the footers. Within a run, a page is styled when it starts and gets its footer
 * just before the next begins, and finish() closes the last.
 */
#include "documents/page_layout.h"

#include <array>

namespace pw::documents {

using namespace printing;

void draw_rule(PdfLayer layer, double x0, double y0, double x1, double y1) {
  const std::array<RectPt, 1> rect = {RectPt{x0 * kPtPerMm, y0 * kPtPerMm, x1 * kPtPerMm, y1 * kPtPerMm}};
  pdf_fill_rects(layer, rect);
}

void draw_mono_right(PdfLayer layer, std::string_view text, double size_pt, double right, double y, PdfFontRef font) {
  pdf_use_text(layer, text, size_pt, right - estimate_text_width_mm(text, size_pt, kMonoWidth), y, font);
}

void draw_measured_right(PdfLayer layer, std::string_view text, double size_pt, double right, double y,
                         PdfFontRef font) {
  pdf_use_text(layer, text, size_pt, right - pdf_text_width_mm(layer, text, size_pt, font), y, font);
}

// Styles the first page, which exists already and does not pass through add_page.
PageRun::PageRun(PdfDoc* doc, PdfFonts fonts, const PageSetup& setup, size_t pages, PageFooter footer)
    : doc_(doc), fonts_(fonts), setup_(setup), pages_(pages), footer_(std::move(footer)) {
  style();
}

PdfLayer PageRun::layer() { return doc_ ? doc_->layer() : PdfLayer{}; }

// A PDF page starts with a fresh graphics state, so colours and line width are set again on each
// page; "w" is the PDF operator for line width.
void PageRun::style() {
  if (!doc_) return;
  const PdfLayer l = doc_->layer();
  set_layer_color(l, Paint::Fill, {0, 0, 0});
  set_layer_color(l, Paint::Outline, {0, 0, 0});
  const std::array<double, 1> width = {setup_.line_width_pt};
  add_layer_operation(l, "w", width);
}

void PageRun::footer() {
  if (doc_ && footer_) footer_(doc_->layer(), fonts_, page_, pages_);
}

// The footer comes first, while the old page is still open and page_ still holds its number. The
// counter also moves without a document, which is what the counting run relies on.
void PageRun::add_page() {
  footer();
  if (doc_) add_pdf_page(*doc_, kA4WidthMm, kA4HeightMm, setup_.layer_name);
  ++page_;
  style();
}

void PageRun::finish() { footer(); }

Result<RenderedPdf> render_paged(const PageSetup& setup, const PageLayout& layout, const PageFooter& footer) {
  // No document, no fonts and no footer: the count of 0 passed here is never shown.
  PageRun counting(nullptr, PdfFonts{}, setup, 0, nullptr);
  layout(counting);
  const size_t pages = counting.page();

  PdfDoc doc = new_pdf_document(setup.title, kA4WidthMm, kA4HeightMm, setup.layer_name);
  auto fonts = add_pdf_fonts(doc);
  if (!fonts) return fail(fonts.error());
  // PageRun keeps a reference to setup and a pointer to doc, so both must outlive it.
  PageRun drawing(&doc, *fonts, setup, pages, footer);
  layout(drawing);
  drawing.finish();
  auto bytes = finish_pdf(doc);
  if (!bytes) return fail(bytes.error());
  return RenderedPdf{std::move(*bytes), drawing.page()};
}

}  // namespace pw::documents
