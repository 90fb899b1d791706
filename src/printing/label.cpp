/*
 * Turns one sale record into a drawn PDF page: picks a layout from the label size, then places
 * texts, rectangles and a QR code in millimetres from the bottom left corner, y upwards. Rendering
 * repairs the texts first, then creates the document, registers its fonts and sets the fill colour
 * before one layout function draws. The layouts place text by estimated widths (characters × size
 * × factor) and not by measured glyphs, so sizes, factors and offsets depend on each other. A QR
 * code that cannot be encoded ends the layout, and the caller gets the error in place of the
 * document.
 */
#include "printing/label.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/text.h"

namespace pw::printing {
namespace {

// Width factors of the estimate rule, per kind of text.
constexpr double kNumberFactor = 0.58;  // running number, Barlow Condensed Bold
// The large layout sets the buyer in the mono face and so estimates it with kMonoFactor, not with
// this factor.
constexpr double kBuyerFactor = 0.55;
constexpr double kTitleFactor = 0.5;
constexpr double kMonoFactor = 0.6;  // monospaced texts and prices

// Size in points → height in millimetres.
constexpr double mm(double pt) { return pt * kMmPerPt; }

size_t bounded(size_t n, size_t lo, size_t hi) { return std::clamp(n, lo, hi); }

// x at which a text ends flush with `right`, by the monospace estimate.
double right_aligned(std::string_view text, double size, double right) {
  // "AUKTION" at 7 pt counts as 7 × 7 × 0.6 pt, about 10.4 mm, so with right = 59.5 it starts near
  // 49.1.
  return right - estimate_text_width_mm(text, size, kMonoFactor);
}

void repair_in_place(std::string& s) {
  if (!valid_utf8(s)) s = repair_utf8(s);
}

}  // namespace

std::string running_number_text(const LabelRecord& record) {
  // Only a missing number gives the dashes; a stored 0 prints as "#0". Both forms start with "#",
  // which the drawing and width code look for.
  return record.sequence_no ? fmt::format("#{}", *record.sequence_no) : std::string("#---");
}

std::string item_code(int64_t id) { return fmt::format("{:08}", id); }

// Matches the exact spelling and returns views of string literals, so the result does not depend
// on the record's lifetime.
std::string_view sold_format_word(const LabelRecord& record) {
  if (record.sold_format == "AUCTION") return "AUKTION";
  if (record.sold_format == "FIXED_PRICE") return "SOFORTKAUF";
  return {};
}

LabelRecord with_valid_text(const LabelRecord& record) {
  LabelRecord r = record;
  repair_in_place(r.buyer_username);
  repair_in_place(r.title);
  repair_in_place(r.currency);
  // Goes through pointers so that the repair reaches the members of r itself; an absent text stays
  // absent.
  for (auto* opt : {&r.full_name, &r.unit_price, &r.sold_format, &r.session_title})
    if (*opt) repair_in_place(**opt);
  return r;
}

LabelLayout choose_label_layout(float width_mm, float height_mm) {
  // This test ignores orientation, the next one does not: 100 × 50 mm is compact, 50 × 100 mm is
  // large.
  if (std::min(width_mm, height_mm) < 34.0f) return LabelLayout::Narrow;
  if (height_mm < 70.0f) return LabelLayout::Compact;
  return LabelLayout::Large;
}

void draw_sequence_number(PdfLayer layer, PdfFontRef font, const LabelRecord& record, double size, double x,
                          double y) {
  const std::string text = running_number_text(record);
  if (text.starts_with('#')) {
    pdf_use_text(layer, "#", size * 0.5, x, y, font);
    // The digits start after the estimated width of the half-size "#" plus 0.3 mm. draw_item_label
    // repeats this sum for number_w, so the two must change together.
    pdf_use_text(layer, std::string_view(text).substr(1), size, x + 0.5 * mm(size) * kNumberFactor + 0.3, y, font);
  } else {
    pdf_use_text(layer, text, size, x, y, font);
  }
}

Status draw_qr_code(PdfLayer layer, std::string_view text, double x, double y, double edge) {
  const std::string data(text);
  errno = 0;
  // Version 0 lets libqrencode choose the smallest symbol that holds the text. errno is cleared
  // beforehand so that an old value cannot end up in the message below.
  QRcode* code = QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) {
    const int err = errno != 0 ? errno : EINVAL;
    return fail(AppError::other(fmt::format("QR-Code konnte nicht erzeugt werden: {}",
                                            std::error_code(err, std::generic_category()).message())));
  }
  const int n = code->width;
  // The edge covers the n modules plus two quiet ones on each side: a 21-module code in 17 mm has
  // modules of 17 / 25 = 0.68 mm.
  const double u = edge / (n + 4);
  std::vector<RectPt> runs;
  runs.reserve(size_t(n) * 4);
  const auto dark = [&](int r, int c) { return (code->data[r * n + c] & 1) != 0; };
  for (int r = 0; r < n; ++r) {
    for (int i = 0; i < n;) {
      if (!dark(r, i)) {
        ++i;
        continue;
      }
      // Neighbouring dark modules of a row, columns i up to but not including j, become one
      // rectangle instead of one per module.
      int j = i;
      while (j < n && dark(r, j)) ++j;
      // Row 0 is the top row of the symbol while y points up, so rows are counted down from y +
      // edge.
      runs.push_back({(x + 2 * u + i * u) * kPtPerMm, (y + edge - 2 * u - (r + 1) * u) * kPtPerMm,
                      (x + 2 * u + j * u) * kPtPerMm, (y + edge - 2 * u - r * u) * kPtPerMm});
      i = j;
    }
  }
  QRcode_free(code);
  pdf_fill_rects(layer, runs);
  return {};
}

Status draw_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double a, double b) {
  // Frame: a is the long side (text runs along it), b the short one.
  const double d = b - 5;
  // Scale of all type sizes, 1 for a short side of 29 mm (d = 24) and held between 0.7 and 1.4.
  const double e = std::clamp(d / 24, 0.7, 1.4);
  const double f = 22 * e;
  const double cap = 0.72 * mm(f);

  const double q = std::clamp(d - cap - 1.2, 11.0, 17.0);
  // Centres the stack of QR code, 1.2 mm gap and number capitals. For b = 29 the stack is 17 + 1.2
  // + 5.6 mm high, so y_q is about 2.6.
  const double y_q = (d - (cap + 1.2 + q)) * 0.5 + 2.5;
  if (auto st = draw_qr_code(layer, item_code(record.id), 2, y_q, q); !st) return st;
  draw_sequence_number(layer, fonts.condensed_bold, record, f, 2, y_q + q + 1.2);

  const std::string number = running_number_text(record);
  // The min keeps substr within range if the text held nothing but "#", where the search returns
  // npos.
  const std::string_view digits = std::string_view(number).substr(std::min(number.find_first_not_of('#'), number.size()));
  const double number_w = (number.starts_with('#') ? 0.5 * f * kNumberFactor * kMmPerPt + 0.3 : 0.0) +
                          double(char_count(digits)) * f * kNumberFactor * kMmPerPt;
  // The text column clears the wider of number and QR code, which share the left edge at 2 mm, by
  // 2 mm.
  const double x = std::max(number_w, q) + 4;
  const double v = a - 2 - x;
  if (v < 14) return {};  // no room for a text column: QR code and number only

  const double bs = 6.5 * e;
  double y = b - 2.5 - mm(bs);
  pdf_use_text(layer, cut_with_ellipsis(record.buyer_username, std::max<size_t>(max_chars_for_width(v, bs, kBuyerFactor), 6)),
               bs, x, y, fonts.regular);

  const double ts = 7.5 * e;
  const size_t k = bounded(max_chars_for_width(v, ts, kTitleFactor), 8, 40);
  // y moves down with each title line, so after the loop it is the lowest baseline in use, which
  // the check for the code line needs.
  for (const auto& line : wrap_text_lines(record.title, k, 2)) {
    y -= mm(ts) * 1.2;
    pdf_use_text(layer, line, ts, x, y, fonts.semibold);
  }

  const double ps = 10 * e;
  pdf_use_text(layer, format_label_price(record), ps, x, 2.9, fonts.condensed_bold);

  const double cs = 5.5 * e;
  const double z = mm(ps) + 2.9 + 0.5;
  // The code line sits just above the price and is left out when the title reaches down to it.
  if (y - 0.4 > z + mm(cs)) {
    std::string line = item_code(record.id);
    const std::string time = format_label_time(record.sold_at);
    if (!time.empty()) {
      std::string combined = line + " " + time;
      // The time joins only if both fit. An eight-digit code, a space and 15 characters of time at
      // 5.5 pt need about 27.9 mm; otherwise the code stands alone.
      if (estimate_text_width_mm(combined, cs, kMonoFactor) <= v) line = std::move(combined);
    }
    pdf_use_text(layer, line, cs, x, z, fonts.mono);
  }
  return {};
}

Status draw_compact_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double w, double h) {
  // The tighter side decides: 62 × 40 mm gives min(57 / 57, 40 / 40) = 1.
  const double s = std::clamp(std::min((w - 5) / 57, h / 40), 0.5, 1.6);
  const double top = h - 2.5 - 7 * s;
  draw_sequence_number(layer, fonts.condensed_bold, record, 26 * s, 2.5, top);

  if (const std::string time = format_label_time(record.sold_at); !time.empty())
    pdf_use_text(layer, time, 7 * s, right_aligned(time, 7 * s, w - 2.5), top, fonts.mono);

  const double bs = 7.5 * s;
  const double buyer_y = top - 4.2 * s;
  pdf_use_text(layer, cut_with_ellipsis(record.buyer_username, std::max<size_t>(max_chars_for_width(w - 5, bs, kBuyerFactor), 10)),
               bs, 2.5, buyer_y, fonts.regular);

  const double ts = 9.5 * s;
  const size_t k = bounded(max_chars_for_width(w - 5, ts, kTitleFactor), 12, 60);
  const auto lines = wrap_text_lines(record.title, k, 2);
  const double first = buyer_y - 4.6 * s;
  for (size_t i = 0; i < lines.size(); ++i) pdf_use_text(layer, lines[i], ts, 2.5, first - 4 * s * double(i), fonts.semibold);
  // The baseline a further title line would get. At scale 1 on 62 × 40 mm, two lines put it at
  // 13.7 and the QR code at 11 mm; one line puts it at 17.7 and leaves 14.7 mm.
  const double next_line = first - 4 * s * double(lines.size());

  // Below 36.35 mm width 20·s is under 11 and wins: the code stays inside the label.
  const double q = std::min(20 * s, std::max(11.0, next_line - 0.5 * s - 2.5));
  if (auto st = draw_qr_code(layer, item_code(record.id), 2.5, 2.5, q); !st) return st;

  const double ps = 11 * s;
  const double price_y = q + 2.5 - 3.6 * s;
  const std::string price = format_label_price(record);
  pdf_use_text(layer, price, ps, q + 4, price_y, fonts.condensed_bold);

  if (const std::string_view word = sold_format_word(record); !word.empty()) {
    const double wx = right_aligned(word, 7 * s, w - 2.5);
    // The price has priority: the format word is dropped unless 2 mm stay free between them.
    if (wx > q + 4 + estimate_text_width_mm(price, ps, kMonoFactor) + 2) pdf_use_text(layer, word, 7 * s, wx, price_y, fonts.mono);
  }
  pdf_use_text(layer, item_code(record.id), 7 * s, q + 4, 3, fonts.mono);
  return {};
}

Status draw_large_item_label(PdfLayer layer, const PdfFonts& fonts, const LabelRecord& record, double w, double h) {
  // The height bounds the scale too: on a landscape label (152.4 × 101.6 mm)
  // the width alone would push the QR code into the title and the price. The
  // block from the top margin to the price baseline (80·s) and the QR code
  // with its margins (38·s + 6) keep 6·s apart; a portrait 4 × 6 inch label
  // keeps scale 1.
  const double s = std::min({(w - 12) / 89.6, 1.0, (h - 12) / 124});
  const double top = h - 6;
  draw_sequence_number(layer, fonts.condensed_bold, record, 56 * s, 6, top - 17 * s);

  const std::string time = format_label_time(record.sold_at);
  pdf_use_text(layer, time, 10 * s, right_aligned(time, 10 * s, w - 6), top - 5 * s, fonts.mono);

  // Cut like on the smaller layouts: a long user name would otherwise run
  // off the label's edge, and the end of a name is as telling as its start.
  const double bs = 13 * s;
  pdf_use_text(layer, cut_with_ellipsis(record.buyer_username, max_chars_for_width(w - 12, bs, kMonoFactor)), bs, 6,
               top - 28 * s, fonts.mono);

  const double rule_y = top - 33 * s;
  const RectPt rule{6 * kPtPerMm, rule_y * kPtPerMm, (w - 6) * kPtPerMm, (rule_y + 0.4) * kPtPerMm};
  pdf_fill_rects(layer, {&rule, 1});

  const double ts = 16 * s;
  const size_t k = bounded(max_chars_for_width(w - 12, ts, kTitleFactor), 12, 40);
  const auto lines = wrap_text_lines(record.title, k, 3);
  for (size_t i = 0; i < lines.size(); ++i) pdf_use_text(layer, lines[i], ts, 6, top - 43 * s - 7 * s * double(i), fonts.semibold);

  const double price_y = top - 80 * s;
  pdf_use_text(layer, format_label_price(record), 30 * s, 6, price_y, fonts.condensed_bold);
  if (const std::string_view word = sold_format_word(record); !word.empty())
    pdf_use_text(layer, word, 11 * s, right_aligned(word, 11 * s, w - 6), price_y, fonts.mono);

  const double q = std::max(34 * s, 14.0);
  if (auto st = draw_qr_code(layer, item_code(record.id), 6, 4 * s + 6, q); !st) return st;
  pdf_use_text(layer, item_code(record.id), 12 * s, q + 9, 4 * s + 8, fonts.mono);

  if (record.session_title) {
    // A long session title starts at the left margin instead of left of it.
    const double x = std::max(6.0, right_aligned(*record.session_title, 7 * s, w - 6));
    pdf_use_text(layer, *record.session_title, 7 * s, x, 2 * s + 6, fonts.mono);
  }
  return {};
}

Result<PdfDoc> render_item_label_pdf(const LabelRecord& input, float width_mm, float height_mm) {
  const LabelRecord record = with_valid_text(input);
  const double w = width_mm, h = height_mm;
  PdfDoc doc = new_pdf_document("Verkaufsetikett", w, h, "Etikett");
  auto fonts = add_pdf_fonts(doc);
  if (!fonts) return fail(fonts.error());
  const PdfLayer layer = doc.layer();
  set_layer_color(layer, Paint::Fill, {0, 0, 0});

  Status drawn;
  switch (choose_label_layout(width_mm, height_mm)) {
    case LabelLayout::Narrow:
      if (h > w) {
        // Portrait roll: turn the frame a quarter counter-clockwise so the
        // text runs along the long side, from the bottom of the page up.
        const std::array<double, 6> turn{0, 1, -1, 0, w * kPtPerMm, 0};
        add_layer_operation(layer, "q", {});
        add_layer_operation(layer, "cm", turn);
        drawn = draw_item_label(layer, *fonts, record, h, w);
        add_layer_operation(layer, "Q", {});
      } else {
        // The long side comes first in both calls; here the page already lies that way.
        drawn = draw_item_label(layer, *fonts, record, w, h);
      }
      break;
    case LabelLayout::Compact: drawn = draw_compact_item_label(layer, *fonts, record, w, h); break;
    case LabelLayout::Large: drawn = draw_large_item_label(layer, *fonts, record, w, h); break;
  }
  if (!drawn) return fail(drawn.error());
  return doc;
}

}  // namespace pw::printing
