#pragma once
// The sale label of one sold item as a one-page PDF: running number in large
// type, buyer, title, price, sale time, sold format and a QR code with the
// item code. Three layouts cover every label size the print settings allow.
// Rendering reads only its arguments; it never touches the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/time_text.h"
#include "printing/pdfkit.h"

namespace pw::printing {

// Everything a sale label shows, read before layout.
struct LabelRecord {
  int64_t id = 0;                       // order item; printed as the item code
  std::optional<int64_t> sequence_no;   // running number within the sales session
  std::optional<UtcTime> sold_at;
  std::string buyer_username;           // eBay user name
  std::optional<std::string> full_name; // carried, not printed
  std::string title;
  int64_t quantity = 1;
  std::optional<std::string> unit_price;  // decimal text as stored ("87.50")
  std::string currency = "EUR";
  std::optional<std::string> sold_format;  // "AUCTION", "FIXED_PRICE" or anything stored
  std::optional<std::string> session_title;
};

// "#47", or "#---" without a running number.
std::string running_number_text(const LabelRecord& record);
// The item id with leading zeros to at least eight digits.
std::string item_code(int64_t id);
// "AUKTION", "SOFORTKAUF", or empty for any other sold format.
std::string_view sold_format_word(const LabelRecord& record);
// The record with every text made well-formed UTF-8, so that character
// counts, cuts and the printed glyphs all agree.
LabelRecord with_valid_text(const LabelRecord& record);

enum class LabelLayout { Narrow, Compact, Large };
// Short side under 34 mm: narrow; else height under 70 mm: compact; else large.
LabelLayout choose_label_layout(float width_mm, float height_mm);

// The finished label page, W × H mm, titled "Verkaufsetikett"; saving is the
// caller's. Fails with the font message of add_pdf_fonts or when the QR code
// cannot be encoded.
Result<PdfDoc> render_item_label_pdf(const LabelRecord& record, float width_mm, float height_mm);

// The three layouts, drawn into a frame of the given size (mm).
Status draw_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double frame_w,
                       double frame_h);
Status draw_compact_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double frame_w,
                               double frame_h);
Status draw_large_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double frame_w,
                             double frame_h);

// The running number with its "#" at half size.
void draw_sequence_number(PdfLayer layer, PdfFontRef font, const LabelRecord& record, double size_pt, double x_mm,
                          double y_mm);
// A QR code (error correction M) as a square of edge mm at (x, y), with a
// quiet zone of two modules inside the square.
Status draw_qr_code(PdfLayer layer, std::string_view text, double x_mm, double y_mm, double edge_mm);

}  // namespace pw::printing
