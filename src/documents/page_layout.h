#pragma once
// What the A4 layouts of documents and packing lists share: the width
// estimates for right-aligned texts, rules as filled rectangles, and the run
// of pages whose footers name the page count ("Seite 2 / 5").
//
// The kit writes pages in order and closes a page for good when the next one
// begins, while a footer needs the final page count. So a layout runs twice:
// once on no document at all, where every drawing call does nothing and only
// the page breaks are counted, then on the real document with the count known
// to every footer. Layouts are deterministic, so both runs break alike.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "printing/pdfkit.h"

namespace pw::documents {

// Width per character and point of IBM Plex Mono, before the
// points-to-millimetres factor: every glyph of the face has this advance.
inline constexpr double kMonoWidth = 0.6;

// A rule: a filled rectangle between two corners in millimetres.
void draw_rule(printing::PdfLayer layer, double x0, double y0, double x1, double y1);
// A monospaced text that ends at `right`, placed by character count.
void draw_mono_right(printing::PdfLayer layer, std::string_view text, double size_pt, double right, double y,
                     printing::PdfFontRef font);
// A text in a proportional face that ends at `right`, placed by the font's
// own advance widths: an estimate by character count leaves amounts in
// Barlow millimetres short of the column edge.
void draw_measured_right(printing::PdfLayer layer, std::string_view text, double size_pt, double right, double y,
                         printing::PdfFontRef font);

// A finished PDF in memory.
struct RenderedPdf {
  std::string bytes;
  size_t pages = 0;
};

struct PageSetup {
  std::string title;       // the document's title
  std::string layer_name;  // the one layer of every page
  double line_width_pt = 0.4;
};

using PageFooter =
    std::function<void(printing::PdfLayer layer, const printing::PdfFonts& fonts, size_t page, size_t pages)>;

// The pages of one layout run. Every page is A4 portrait with black fill and
// outline and the setup's line width.
class PageRun {
 public:
  // Without a document the run only counts.
  PageRun(printing::PdfDoc* doc, printing::PdfFonts fonts, const PageSetup& setup, size_t pages, PageFooter footer);

  printing::PdfLayer layer();
  const printing::PdfFonts& fonts() const { return fonts_; }
  // The current page's number, counted from 1.
  size_t page() const { return page_; }
  // Ends the current page (its footer) and starts the next one.
  void add_page();
  // Ends the last page.
  void finish();

 private:
  void style();
  void footer();
  printing::PdfDoc* doc_;
  printing::PdfFonts fonts_;
  const PageSetup& setup_;
  size_t pages_;
  PageFooter footer_;
  size_t page_ = 1;
};

using PageLayout = std::function<void(PageRun& run)>;

// Counts the pages of the layout, then draws it with fonts and footers and
// answers the PDF. Fails only with the kit's "PDF konnte nicht erzeugt
// werden …" message.
Result<RenderedPdf> render_paged(const PageSetup& setup, const PageLayout& layout, const PageFooter& footer);

}  // namespace pw::documents
