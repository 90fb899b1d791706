// The PDF kit: German money and label texts, the character-count fitting
// rules, and documents read back with the poppler tools.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <clocale>
#include <limits>

#include "pdf_readback.h"
#include "printing/label.h"
#include "printing/pdfkit.h"
#include "test_support.h"

namespace pw::printing {
namespace {

using namespace std::chrono;

// The two limits of int64_t are the delicate rows: the minimum's magnitude is one cent above the
// maximum's, so it ends in ,08 instead of ,07 and cannot simply be negated in the same type. With
// -5 the whole euros are zero, yet the sign must still show.
TEST(FormatEuroCents, GroupsThousandsAndKeepsTwoCentDigits) {
  const struct {
    int64_t cents;
    const char* text;
  } cases[] = {{0, "0,00 €"},
               {-5, "-0,05 €"},
               {99, "0,99 €"},
               {-100, "-1,00 €"},
               {1000, "10,00 €"},
               {123456, "1.234,56 €"},
               {-123456, "-1.234,56 €"},
               {100000000, "1.000.000,00 €"},
               {123456789, "1.234.567,89 €"},
               {std::numeric_limits<int64_t>::max(), "92.233.720.368.547.758,07 €"},
               {std::numeric_limits<int64_t>::min(), "-92.233.720.368.547.758,08 €"}};
  for (const auto& c : cases) EXPECT_EQ(format_euro_cents(c.cents), c.text) << c.cents;
}

// Shared by both FormatMoney tests, so the same expectations hold in the starting locale and in a
// German one. 0.125 is exact in binary, so it is a true half: 12.5 cents become 13. Text that does
// not read as a finite number keeps its wording, but a point in it still turns into a comma, as
// "abc.def" shows. The currency is appended as given; "EUR" does not become "€" here.
void expect_money_table() {
  const struct {
    const char* amount;
    const char* currency;
    const char* text;
  } cases[] = {
      {" 12.5 ", "€", "12,50 €"},
      {"1,5", "€", "1,5 €"},  // not a number: shown as given
      {"0.125", "€", "0,13 €"},  // halves away from zero
      {"-0.125", "€", "-0,13 €"},
      {"1e3", "€", "1.000,00 €"},
      {"+2", "€", "2,00 €"},
      {".5", "€", "0,50 €"},
      {"1.5", "USD", "1,50 USD"},
      {"abc.def", "EUR", "abc,def EUR"},
      {"inf", "€", "inf €"},
      {"NaN", "€", "NaN €"},
      {"1e400", "€", "1e400 €"},  // infinite
      {"1e30", "€", "92.233.720.368.547.758,07 €"},  // stops at the largest count of cents
      {"", "€", " €"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_money(c.amount, c.currency), c.text) << '"' << c.amount << '"';
}

TEST(FormatMoney, ReadsDecimalPointAmounts) { expect_money_table(); }

// The window sets the user's locale; a German one must not turn the decimal
// point into a comma when amounts are read or numbers written into a PDF.
TEST(FormatMoney, IgnoresTheLocale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // call.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  expect_money_table();
  // The document is built and finished while the German locale is active. Sizes and positions have
  // fractions on purpose: with whole numbers a wrong decimal separator would not show.
  PdfDoc doc = new_pdf_document("Gebietsschema", 50.5, 30.25, "Seite");
  auto fonts = add_pdf_fonts(doc);
  ASSERT_TRUE(fonts);
  pdf_use_text(doc.layer(), "12,5", 10.5, 5.25, 5.75, fonts->regular);
  auto bytes = finish_pdf(doc);
  std::setlocale(LC_ALL, old.c_str());
  ASSERT_TRUE(bytes);
  test::TempDir dir;
  test::write_bytes(dir.path() / "d.pdf", *bytes);
  const auto page = test::pdf_page_size(dir.path() / "d.pdf");
  // 50.5 mm are about 143.15 points; a fraction lost to a decimal comma would miss this by more
  // than the tolerance.
  EXPECT_NEAR(page.w, 50.5 * kPtPerMm, 0.01);
  const auto word = test::find_word(test::pdf_words(dir.path() / "d.pdf"), "12,5");
  ASSERT_TRUE(word);
  EXPECT_NEAR(test::placement(*word, page, false).x_mm, 5.25, 0.01);
}

// The quantity prefix appears for 3 but not for 1 or 0. Without a price the text is empty even for
// quantity 2, so no lone "2×" is printed. Only the exact code "EUR" becomes "€"; "eur" stays as
// written.
TEST(FormatLabelPrice, QuantityAndCurrency) {
  const struct {
    int64_t quantity;
    std::optional<std::string> price;
    const char* currency;
    const char* text;
  } cases[] = {{1, "87.50", "EUR", "87,50 €"},   {0, "87.50", "EUR", "87,50 €"},
               {3, "12.5", "EUR", "3× 12,50 €"}, {1, "12.5", "USD", "12,50 USD"},
               {1, "12.5", "eur", "12,50 eur"},  {2, std::nullopt, "EUR", ""}};
  for (const auto& c : cases) {
    LabelRecord r;
    r.quantity = c.quantity;
    r.unit_price = c.price;
    r.currency = c.currency;
    EXPECT_EQ(format_label_price(r), c.text) << c.quantity << " " << c.price.value_or("-") << " " << c.currency;
  }
}

// The inputs are UTC and BerlinTime fixes the zone until the test ends. December adds one hour
// (21:30 to 22:30), July two (20:05 to 22:05). The last case crosses midnight into a new day,
// month and year, with 2000 shown as "00".
TEST(FormatLabelTime, LocalTimeWithTwoBlanks) {
  test::BerlinTime berlin;
  EXPECT_EQ(format_label_time(std::nullopt), "");
  EXPECT_EQ(format_label_time(sys_days{year{2026} / 12 / 14} + hours{21} + minutes{30}), "14.12.26  22:30");
  EXPECT_EQ(format_label_time(sys_days{year{2026} / 7 / 1} + hours{20} + minutes{5}), "01.07.26  22:05");
  EXPECT_EQ(format_label_time(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59}), "01.01.00  00:59");
}

// Limits count characters, and the ellipsis is one of them: "abcdefghi…" is nine letters plus the
// mark, ten in all. In the first case "gamma delta" would need eleven, so "delta" is left over; as
// both lines are used, the second ends in "…". White space includes tabs, the no-break space and
// the em space.
TEST(WrapTextLines, WrapsAtWhiteSpaceAndMarksLeftOverText) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    size_t max_chars, max_lines;
    Lines lines;
  } cases[] = {
      {"alpha beta gamma delta", 10, 2, {"alpha beta", "gamma…"}},
      {"abcdefghijklmnop", 10, 2, {"abcdefghij"}},  // one of two lines used: no ellipsis
      {"abcdefghijklmnop qr", 10, 1, {"abcdefghi…"}},
      {"     ", 10, 2, {}},
      {"", 10, 2, {}},
      {"alpha beta", 10, 1, {"alpha beta"}},
      {"alpha   beta", 10, 1, {"alpha bet…"}},  // the blanks count against the shown text
      {"äöü äöü äöü", 7, 2, {"äöü äöü", "äöü"}},  // characters, not bytes
      {"eins\u00A0zwei\u2003drei\tvier", 4, 4, {"eins", "zwei", "drei", "vier"}},
      {"  Teddybär   Größe  ", 40, 2, {"Teddybär Größe"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wrap_text_lines(c.text, c.max_chars, c.max_lines), c.lines) << '"' << c.text << '"';
}

TEST(TextFit, WidthEstimateAndCuts) {
  // Characters × size in points × average width in em × 0.3528 mm per point: 10 × 10 × 0.6 ×
  // 0.3528 = 21.168.
  EXPECT_NEAR(estimate_text_width_mm("0123456789", 10, 0.6), 21.168, 1e-9);
  EXPECT_NEAR(estimate_text_width_mm("Größe", 10, 0.5), 5 * 10 * 0.5 * 0.3528, 1e-9);
  // One character takes 6.5 × 0.55 × 0.3528 ≈ 1.261 mm, so 39 mm hold 30.9 of them, rounded down
  // to 30. A negative width gives 0 rather than wrapping round in the unsigned result.
  EXPECT_EQ(max_chars_for_width(39, 6.5, 0.55), 30u);
  EXPECT_EQ(max_chars_for_width(-5, 6.5, 0.55), 0u);
  EXPECT_EQ(max_chars_for_width(10, 0, 0.55), size_t(1e15));  // nothing has width: no limit
  EXPECT_EQ(cut_with_ellipsis("abc", 3), "abc");
  EXPECT_EQ(cut_with_ellipsis("abcd", 3), "ab…");
  EXPECT_EQ(cut_with_ellipsis("Übergröße", 4), "Übe…");
}

// GoogleTest builds a new fixture for each test, so each one writes into its own temporary
// directory.
class PdfDocument : public ::testing::Test {
 protected:
  // Finishes the document, so all drawing must come before this call; finishing it a second time
  // fails. On failure an empty file is written, and the test carries on to the read-back. A second
  // call with the same name replaces the first file.
  std::filesystem::path save(PdfDoc& doc, const char* name = "doc.pdf") {
    auto bytes = finish_pdf(doc);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
    const auto path = dir.path() / name;
    test::write_bytes(path, bytes.value_or(""));
    return path;
  }
  test::TempDir dir;
};

TEST_F(PdfDocument, PagesOfTheirOwnSizeWithAllFourFonts) {
  PdfDoc doc = new_pdf_document("Lieferschein", 210, 297, "Seite 1");
  auto fonts = add_pdf_fonts(doc);
  ASSERT_TRUE(fonts);
  const PdfLayer first = doc.layer();
  pdf_use_text(first, "Kopf", 20, 20, 270, fonts->condensed_bold);
  pdf_use_text(first, "Straße", 10, 20, 250, fonts->regular);
  pdf_use_text(first, "Übergröße", 10, 20, 240, fonts->semibold);
  pdf_use_text(first, "00000047", 10, 20, 230, fonts->mono);
  // Adding a page closes the one before it, so the layer held in `first` goes stale here.
  const PdfLayer second = add_pdf_page(doc, 148, 105, "Seite 2");
  pdf_use_text(second, "Rückseite", 12, 10, 10, fonts->regular);
  pdf_use_text(first, "verloren", 12, 10, 10, fonts->regular);  // a closed page takes nothing
  EXPECT_EQ(doc.page_count(), 2u);
  const auto pdf = save(doc);

  // With a page range pdfinfo prints one "Page n size" line per page, which pdf_page_size would
  // not match; hence the direct search. 210 mm × 2.834646 gives the 595.276 points expected.
  const std::string info = test::run_tool("pdfinfo -f 1 -l 2 " + test::quoted(pdf));
  EXPECT_NE(info.find("Title:           Lieferschein"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  595.276 x 841.89 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  419.528 x 297.638 pts"), std::string::npos) << info;
  // Only page 2 is extracted: text sent through the stale layer must not land on the page that is
  // open now.
  const std::string second_page = test::run_tool("pdftotext -f 2 -l 2 " + test::quoted(pdf) + " -");
  EXPECT_NE(second_page.find("Rückseite"), std::string::npos) << second_page;
  EXPECT_EQ(second_page.find("verloren"), std::string::npos) << second_page;
  std::vector<std::string> names;
  for (const auto& f : test::pdf_fonts(pdf)) {
    names.push_back(f.name);
    EXPECT_TRUE(f.embedded && f.subset) << f.name;
  }
  // The exact count shows that each of the four fonts is listed once, though `regular` is used on
  // both pages.
  EXPECT_EQ(names.size(), 4u);
  for (const char* want : {"BarlowCondensed-Bold", "Barlow-Regular", "Barlow-SemiBold", "IBMPlexMono-Medium"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST_F(PdfDocument, TextIsRepairedAndKeptWhole) {
  PdfDoc doc = new_pdf_document("Text", 100, 50, "Seite");
  auto fonts = add_pdf_fonts(doc);
  ASSERT_TRUE(fonts);
  // The byte 0xFF never occurs in valid UTF-8 and must come back as U+FFFD, with the rest of the
  // text intact.
  pdf_use_text(doc.layer(), "Kiste\xFF Holz", 10, 5, 40, fonts->regular);
  // The length is given explicitly (3 + 1 + 4 = 8), since a view made from the bare literal would
  // end at the NUL.
  pdf_use_text(doc.layer(), std::string_view("vor\0nach", 8), 10, 5, 30, fonts->regular);
  pdf_use_text(doc.layer(), "danach", 10, 5, 20, fonts->regular);  // the page still draws
  const auto words = test::pdf_words(save(doc));
  for (const char* w : {"Kiste\uFFFD", "Holz", "danach"}) EXPECT_TRUE(test::find_word(words, w)) << w;
  // What stands in for the NUL is left open; the test asks only that one word holds both halves,
  // so nothing after the NUL was cut off.
  bool nach = false;
  for (const auto& w : words) nach |= w.text.starts_with("vor") && w.text.ends_with("nach");
  EXPECT_TRUE(nach);
}

TEST_F(PdfDocument, GraphicsStateOperations) {
  PdfDoc doc = new_pdf_document("Zustand", 40, 40, "Seite");
  auto fonts = add_pdf_fonts(doc);
  ASSERT_TRUE(fonts);
  const PdfLayer layer = doc.layer();
  // The matrix is in points, unlike the millimetres pdf_use_text takes, hence the factor.
  const std::array<double, 6> shift{1, 0, 0, 1, 10 * kPtPerMm, 20 * kPtPerMm};
  const std::array<double, 6> singular{0, 0, 0, 0, 0, 0};
  const std::array<double, 1> width{0.5};
  // Refused in turn: a restore without a save, a matrix with one operand instead of six, a matrix
  // that cannot be inverted, and an operator that is not accepted here. The drawing below uses the
  // same layer, so it also shows that the refusals did no harm.
  EXPECT_FALSE(add_layer_operation(layer, "Q", {}));  // nothing saved
  EXPECT_FALSE(add_layer_operation(layer, "cm", width));
  EXPECT_FALSE(add_layer_operation(layer, "cm", singular));
  EXPECT_FALSE(add_layer_operation(layer, "BT", {}));
  EXPECT_TRUE(add_layer_operation(layer, "w", width));

  // Red is set before the save and blue after it, so the square's colour tells whether the restore
  // took effect.
  set_layer_color(layer, Paint::Fill, {1, 0, 0});
  EXPECT_TRUE(add_layer_operation(layer, "q", {}));
  EXPECT_TRUE(add_layer_operation(layer, "cm", shift));
  set_layer_color(layer, Paint::Fill, {0, 0, 1});
  pdf_use_text(layer, "verschoben", 8, 0, 0, fonts->regular);
  EXPECT_TRUE(add_layer_operation(layer, "Q", {}));
  // Restored: red again, and no shift.
  const RectPt square{0, 0, 5 * kPtPerMm, 5 * kPtPerMm};
  pdf_fill_rects(layer, {&square, 1});
  const auto pdf = save(doc);

  const auto page = test::pdf_page_size(pdf);
  const auto word = test::find_word(test::pdf_words(pdf), "verschoben");
  ASSERT_TRUE(word);
  // The word was set at (0, 0), so its position on the page is the shift itself: 10 mm and 20 mm.
  const auto at = test::placement(*word, page, false);
  EXPECT_NEAR(at.x_mm, 10, 0.01);
  EXPECT_NEAR(at.baseline_mm, 20, 0.01);
  const auto img = test::render_grey(pdf, 254);  // 10 px per mm
  // Image rows run from the top: 40 mm are 400 pixels, so row 375 lies 2.5 mm above the lower
  // edge. Had the shift survived the restore, this pixel would be white (255). Pure red comes out
  // near 0.3 × 255 ≈ 76, inside the bounds below.
  const int red = img.at(25, 400 - 25);          // inside the square at (2.5, 2.5) mm
  EXPECT_GT(red, 60);  // red in grey, not blue (≈ 28) nor black
  EXPECT_LT(red, 95);
}

TEST_F(PdfDocument, FinishAndSaveReportFailuresInGerman) {
  PdfDoc doc = new_pdf_document("Fehler", 50, 50, "Seite");
  ASSERT_TRUE(finish_pdf(doc));
  auto again = finish_pdf(doc);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            "PDF konnte nicht erzeugt werden (Dokument ist bereits abgeschlossen). Bitte Speicherplatz prüfen.");
  EXPECT_FALSE(add_pdf_fonts(doc));

  PdfDoc missing_folder = new_pdf_document("Fehler", 50, 50, "Seite");
  // The folder does not exist, so writing fails. The reason in brackets is not fixed here; only
  // the wording around it is checked.
  auto st = save_pdf_file(missing_folder, dir.path() / "fehlt" / "a.pdf");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("PDF konnte nicht erzeugt werden (")) << st.error().text();
  EXPECT_TRUE(st.error().text().ends_with("). Bitte Speicherplatz prüfen.")) << st.error().text();

  PdfDoc ok = new_pdf_document("Gut", 50, 50, "Seite");
  ASSERT_TRUE(save_pdf_file(ok, dir.path() / "a.pdf"));
  // The whole directory is listed, so this also shows that the failed save above neither created
  // its folder nor left anything here.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"a.pdf"});  // no temporary file left behind
  EXPECT_TRUE(test::read_file(dir.path() / "a.pdf").starts_with("%PDF-"));
}

}  // namespace
}  // namespace pw::printing
