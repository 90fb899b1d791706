#pragma once
// The small kit every PDF of the program is built from: a document with
// pages and their layer, the four built-in fonts, text, filled rectangles and
// raw graphics-state operations, plus the program's own text rules (width
// estimate by character count, line wrapping, German money and label times).
//
// Units: positions are millimetres from the bottom-left corner of the page, a
// text position is the left end of its baseline, font sizes are points. The
// writer turns millimetres into points with kPtPerMm; the program's own width
// and height estimates turn points into millimetres with kMmPerPt. The two
// factors are deliberately not exact inverses of each other: layouts were
// tuned with them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/time_text.h"

namespace pw::printing {

inline constexpr double kPtPerMm = 2.834646;
inline constexpr double kMmPerPt = 0.3528;
// A4 portrait, the page of documents and packing lists.
inline constexpr double kA4WidthMm = 210.0;
inline constexpr double kA4HeightMm = 297.0;

struct LabelRecord;

struct RgbColor {
  double r = 0, g = 0, b = 0;  // each 0 … 1
};

// Fill paints text and filled shapes, outline paints lines.
enum class Paint { Fill, Outline };

// A font added to one document (see add_pdf_fonts).
struct PdfFontRef {
  size_t index = 0;
};

struct PdfFonts {
  PdfFontRef condensed_bold;  // Barlow Condensed Bold
  PdfFontRef regular;         // Barlow Regular
  PdfFontRef semibold;        // Barlow SemiBold
  PdfFontRef mono;            // IBM Plex Mono Medium
};

struct PdfLayer;

// An open document. Pages are written in order: drawing goes to the current
// page's layer, and adding a page closes the previous one for good.
class PdfDoc {
 public:
  struct Impl;
  explicit PdfDoc(std::unique_ptr<Impl> impl);
  PdfDoc(PdfDoc&&) noexcept;
  PdfDoc& operator=(PdfDoc&&) noexcept;
  ~PdfDoc();

  // The one layer of the current page.
  PdfLayer layer();
  size_t page_count() const;

 private:
  std::unique_ptr<Impl> impl_;
  friend Result<std::string> finish_pdf(PdfDoc& doc);
};

// Addresses one page's layer; valid while its page is the current one.
struct PdfLayer {
  PdfDoc::Impl* doc = nullptr;
  size_t page = 0;
};

// One page of w × h mm holding one layer of that name; the title is the
// document's title. A size the writer refuses surfaces when saving.
PdfDoc new_pdf_document(std::string_view title, double width_mm, double height_mm, std::string_view layer_name);
// Closes the current page and starts the next one.
PdfLayer add_pdf_page(PdfDoc& doc, double width_mm, double height_mm, std::string_view layer_name);

// The four fonts, in the order of PdfFonts. The fonts are read once per
// process; each document then embeds subsets of the glyphs it shows.
Result<PdfFonts> add_pdf_fonts(PdfDoc& doc);

void set_layer_color(PdfLayer layer, Paint paint, RgbColor color);

// One line of text at (x, y) mm. Ill-formed UTF-8 is repaired first.
void pdf_use_text(PdfLayer layer, std::string_view text, double size_pt, double x_mm, double y_mm,
                  PdfFontRef font);

// The advance width of a text in mm by the font's own metrics (0 on a layer
// that cannot be drawn on). Where a right-aligned text must end flush with a
// column, this measures it; the character-count estimate below does not read
// the font.
double pdf_text_width_mm(PdfLayer layer, std::string_view text, double size_pt, PdfFontRef font);

// Up to max_lines lines of a text that each fit into width_mm by the font's
// own metrics, broken at white space (a word wider than the box is broken
// between characters). Text that does not fit ends the last line in "…".
std::vector<std::string> wrap_to_width(PdfLayer layer, std::string_view text, double size_pt, PdfFontRef font,
                                       double width_mm, size_t max_lines);

// A raw graphics-state operation: "q" and "Q" (save and restore, colours
// included), "cm" with six numbers (a PDF transformation matrix applied to
// what follows) and "w" with one number (line width in points). Answers
// whether the writer knows the operator with that many operands; an unknown
// one changes nothing.
bool add_layer_operation(PdfLayer layer, std::string_view op, std::span<const double> operands);

// Rectangles by their lower-left and upper-right corners in points, filled
// with the fill colour (non-zero winding, no outline).
struct RectPt {
  double x0, y0, x1, y1;
};
void pdf_fill_rects(PdfLayer layer, std::span<const RectPt> rects);
// The same rectangles as outlines in the outline colour, at the line width
// of the last "w" operation.
void pdf_stroke_rects(PdfLayer layer, std::span<const RectPt> rects);

// Ends the document and returns the PDF bytes; the document cannot be drawn
// on afterwards. Fails with "PDF konnte nicht erzeugt werden ({}). …".
Result<std::string> finish_pdf(PdfDoc& doc);
// finish_pdf, then the bytes written to a temporary file beside `path` and
// renamed over it, so a reader never sees half a file. Same message on failure.
Status save_pdf_file(PdfDoc& doc, const std::filesystem::path& path);
// Finished PDF bytes written the same way.
Status save_pdf_bytes(const std::filesystem::path& path, std::string_view bytes);

// The message of every failure to produce a PDF, with the reason in the braces.
AppError pdf_write_error(std::string_view reason);

// --- the program's own text rules --------------------------------------

// Estimated width in mm: characters × size × factor × kMmPerPt. No metrics.
double estimate_text_width_mm(std::string_view text, double size_pt, double factor);
// How many characters fit into width_mm by that estimate (never negative).
size_t max_chars_for_width(double width_mm, double size_pt, double factor);
// The text itself when it has at most n characters, else its first n − 1
// characters and "…".
std::string cut_with_ellipsis(std::string_view text, size_t n);
// Up to max_lines lines of at most max_chars characters, split at white
// space; a cut-off rest ends the last line in "…".
std::vector<std::string> wrap_text_lines(std::string_view text, size_t max_chars, size_t max_lines);

// German money: "1.234,56 €", "-0,05 €".
std::string format_euro_cents(int64_t cents);
// A stored decimal amount in German form with its currency ("12,50 €",
// "1,50 USD"); an unreadable amount is shown as given, points turned to commas.
std::string format_money(std::string_view amount, std::string_view currency);
// Price of a sale label: "87,50 €", "2× 12,50 €", empty without a price.
std::string format_label_price(const LabelRecord& record);
// Sale time in local time, "14.12.26  22:30"; empty without a time.
std::string format_label_time(std::optional<UtcTime> t);

}  // namespace pw::printing
