#pragma once
// The item table of invoices, delivery notes and credit notes: column
// headings, one row per line with its wrapped title, and the row height the
// page breaks go by. Positions are millimetres from the lower-left corner of
// the page; y values are the 32-bit floats the page breaks compare.
#include <cstddef>
#include <string>

#include "documents/document_types.h"
#include "printing/pdfkit.h"

namespace pw::documents {

// "#007", "#1234"; "–" without a running number.
std::string running_number_cell(const DocumentLine& line);

// The headings on the baseline h and the rule under them. The first row's
// top lies 4 mm below h.
void draw_item_table_headings(printing::PdfLayer layer, const printing::PdfFonts& fonts, DocumentKind kind, float h);
// 7.8 mm for a title of one line, 13.0 mm for two.
float item_row_height(const DocumentLine& line, DocumentKind kind);
// Draws the row whose top is y, with its position (counted across the
// document), and answers the top of the next row.
float draw_item_row(printing::PdfLayer layer, const printing::PdfFonts& fonts, DocumentKind kind, size_t position,
                    const DocumentLine& line, float y);

}  // namespace pw::documents
