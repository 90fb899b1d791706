// Sale labels as PDF, read back the way a printer sees them: page size, the
// words with their positions and sizes, the embedded fonts and the QR code's
// pixels, for the narrow, compact and large layouts.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <atomic>
#include <thread>

#include "label_samples.h"
#include "pdf_readback.h"
#include "printing/label.h"
#include "test_support.h"

namespace pw::printing {
namespace {

using test::PdfWord;
using test::Placement;

constexpr double kPt = 2.834646;

using samples::kLongBuyer;
using samples::long_texts;
LabelRecord sample() { return samples::label(); }

class LabelPdf : public ::testing::Test {
 protected:
  // Renders and saves the label; the path of the PDF.
  std::filesystem::path render(const LabelRecord& record, float w, float h, const std::string& name = "label") {
    auto doc = render_item_label_pdf(record, w, h);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
    const auto path = dir.path() / (name + ".pdf");
    if (doc) {
      EXPECT_TRUE(save_pdf_file(*doc, path));
    }
    return path;
  }

  test::BerlinTime berlin;
  test::TempDir dir;
};

TEST(LabelTexts, RunningNumberItemCodeAndSoldFormatWord) {
  LabelRecord r = sample();
  EXPECT_EQ(running_number_text(r), "#47");
  r.sequence_no.reset();
  EXPECT_EQ(running_number_text(r), "#---");
  EXPECT_EQ(item_code(47), "00000047");
  EXPECT_EQ(item_code(123456789), "123456789");

  const struct {
    std::optional<std::string> stored;
    std::string_view word;
  } formats[] = {{"AUCTION", "AUKTION"}, {"FIXED_PRICE", "SOFORTKAUF"}, {"auction", ""}, {"BEST_OFFER", ""},
                 {std::nullopt, ""}};
  for (const auto& f : formats) {
    r.sold_format = f.stored;
    EXPECT_EQ(sold_format_word(r), f.word) << f.stored.value_or("(none)");
  }
}

TEST(LabelTexts, LayoutFollowsTheShortSideAndTheHeight) {
  const struct {
    float w, h;
    LabelLayout layout;
  } cases[] = {{62, 29, LabelLayout::Narrow},      {29, 62, LabelLayout::Narrow},
               {33.9f, 100, LabelLayout::Narrow},  {34, 34, LabelLayout::Compact},
               {40, 40, LabelLayout::Compact},     {100, 50, LabelLayout::Compact},
               {100, 69.9f, LabelLayout::Compact}, {101.6f, 152.4f, LabelLayout::Large},
               {152.4f, 101.6f, LabelLayout::Large}, {50, 70, LabelLayout::Large}};
  for (const auto& c : cases) EXPECT_EQ(choose_label_layout(c.w, c.h), c.layout) << c.w << " x " << c.h;
}

TEST_F(LabelPdf, PageIsTheLabelSizeInPoints) {
  const struct {
    float w, h;
  } sizes[] = {{62, 29}, {29, 62}, {57, 40}, {101.6f, 152.4f}, {152.4f, 101.6f}};
  for (const auto& s : sizes) {
    const auto page = test::pdf_page_size(render(sample(), s.w, s.h));
    EXPECT_NEAR(page.w, s.w * kPt, 0.01) << s.w << " x " << s.h;
    EXPECT_NEAR(page.h, s.h * kPt, 0.01) << s.w << " x " << s.h;
  }
  const std::string info = test::run_tool("pdfinfo " + test::quoted(dir.path() / "label.pdf"));
  EXPECT_NE(info.find("Title:           Verkaufsetikett"), std::string::npos) << info;
}

// Positions and sizes of the layouts' texts: x and baseline in mm of the frame,
// size in points. The narrow label on a portrait roll (29 × 62) is drawn in a
// frame turned a quarter counter-clockwise and must land exactly where the
// unturned 62 × 29 label has its texts.
struct Expected {
  std::string text;
  Placement at;
  bool mono = false;  // set in IBM Plex Mono, whose word boxes are taller
};

TEST_F(LabelPdf, TextsSitWhereTheLayoutPutsThem) {
  LabelRecord compact = sample();
  compact.title = "Teddybär Größe 35 cm mit Knopf im Ohr und Fahne";  // two lines of at most 34
  const std::vector<Expected> narrow = {{"#", {2, 20.81, 11}},
                                        {"47", {4.5509, 20.81, 22}},
                                        {"max_mueller", {21, 24.21, 6.5}},
                                        {"Teddybär", {21, 21.03, 7.5}},
                                        {"87,50", {21, 2.9, 10}},
                                        {"00000047", {21, 6.93, 5.5}, true}};
  const struct {
    const char* label;
    float w, h;
    bool turned;
    LabelRecord record;
    std::vector<Expected> expected;
  } cases[] = {
      {"large 101.6 x 152.4", 101.6f, 152.4f, false, sample(),
       {{"#", {6, 129.4, 28}},
        {"47", {12.0295, 129.4, 56}},
        {"14.12.26", {63.848, 141.4, 10}, true},
        {"max_mueller", {6, 118.4, 13}, true},
        {"Teddybär", {6, 103.4, 16}},
        {"87,50", {6, 66.4, 30}},
        {"AUKTION", {79.3006, 66.4, 11}, true},
        {"00000047", {43, 12, 12}, true},
        {"Sonntagsshow", {77.8189, 8, 7}, true}}},
      {"compact 57 x 40", 57, 40, false, compact,
       {{"#", {2.5, 31.11, 11.8596}},
        {"max_mueller", {2.5, 27.28, 6.8421}},
        {"Teddybär", {2.5, 23.09, 8.6667}},
        {"Ohr", {2.5, 19.44, 8.6667}},
        {"87,50", {16.83, 12.05, 10.0351}},
        {"00000047", {16.83, 3, 6.3860}, true}}},
      {"narrow 62 x 29", 62, 29, false, sample(), narrow},
      {"narrow 29 x 62 turned", 29, 62, true, sample(), narrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto pdf = render(c.record, c.w, c.h);
    const auto page = test::pdf_page_size(pdf);
    const auto words = test::pdf_words(pdf);
    for (const auto& [text, want, mono] : c.expected) {
      const auto word = test::find_word(words, text);
      ASSERT_TRUE(word) << text;
      const Placement got = test::placement(*word, page, c.turned, mono ? test::kPlexMonoBox : test::kBarlowBox);
      EXPECT_NEAR(got.x_mm, want.x_mm, 0.011) << text;
      EXPECT_NEAR(got.baseline_mm, want.baseline_mm, 0.011) << text;
      EXPECT_NEAR(got.size_pt, want.size_pt, 0.01) << text;
    }
  }
}

// Long titles wrap at white space into two (narrow, compact) or three (large)
// lines, ending in "…" when text is left over; long user names are cut with
// "…". Nothing may overlap, cross the QR code or leave the label.
TEST_F(LabelPdf, LongTitleAndBuyerFitTheLabel) {
  const struct {
    const char* label;
    float w, h;
    bool turned;
    double buyer_size, title_size;
    bool mono_buyer;
    std::string buyer;
    std::vector<std::string> title;
    double qr_x, qr_y, qr_edge;  // mm
  } cases[] = {
      {"narrow 62 x 29", 62, 29, false, 6.5, 7.5, false, "schnaeppchenjaeger_muenchen_1…",
       {"Original Steiff Teddybär", "Größe 35 cm mit Knopf im Ohr…"}, 2, 2.606, 17},
      {"narrow 29 x 62 turned", 29, 62, true, 6.5, 7.5, false, "schnaeppchenjaeger_muenchen_1…",
       {"Original Steiff Teddybär", "Größe 35 cm mit Knopf im Ohr…"}, 2, 2.606, 17},
      {"compact 57 x 40", 57, 40, false, 6.8421, 8.6667, false, "schnaeppchenjaeger_muenchen_1987_samml…",
       {"Original Steiff Teddybär Größe 35", "cm mit Knopf im Ohr und Fahne,…"}, 2.5, 2.5, 12.83},
      {"large 101.6 x 152.4", 101.6f, 152.4f, false, 13, 16, true, "schnaeppchenjaeger_muenchen_198…",
       {"Original Steiff Teddybär Größe", "35 cm mit Knopf im Ohr und", "Fahne, Sammlerstück aus…"}, 6, 10, 34},
      // Landscape: the height bounds the scale (0.7226), so the QR code stays
      // below the price instead of running into the title.
      {"large 152.4 x 101.6", 152.4f, 101.6f, false, 9.3935, 11.5613, true, kLongBuyer,
       {"Original Steiff Teddybär Größe 35 cm mit", "Knopf im Ohr und Fahne, Sammlerstück aus",
        "Großvaters Nachlass, sehr guter Zustand"},
       6, 8.8903, 24.5677},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto pdf = render(long_texts(), c.w, c.h);
    const auto page = test::pdf_page_size(pdf);
    const auto words = test::pdf_words(pdf);
    EXPECT_EQ(test::lines_of_size(words, page, c.turned, c.buyer_size,
                                   c.mono_buyer ? test::kPlexMonoBox : test::kBarlowBox), std::vector<std::string>{c.buyer});
    EXPECT_EQ(test::lines_of_size(words, page, c.turned, c.title_size), c.title);

    // Ink boxes in mm of the frame: from the baseline (less the descent of
    // letters that have one) to the ascender height; the QR code's square.
    const bool turned = c.turned;
    const double frame_w = (turned ? page.h : page.w) / kPt, frame_h = (turned ? page.w : page.h) / kPt;
    const auto ink = [&](const PdfWord& w) {
      const bool mono = w.text == "00000047" || w.text == "14.12.26" || w.text == "22:30" || w.text == "AUKTION" ||
                        w.text == "Sonntagsshow" || (c.mono_buyer && w.text == c.buyer);
      const Placement p = test::placement(w, page, turned, mono ? test::kPlexMonoBox : test::kBarlowBox);
      const double length = (turned ? w.y1 - w.y0 : w.x1 - w.x0) / kPt;
      const double em = p.size_pt * 25.4 / 72;
      const bool descends = w.text.find_first_of("gjpqy,;_()") != std::string::npos;
      return PdfWord{w.text, p.x_mm, p.baseline_mm - (descends ? 0.2 * em : 0), p.x_mm + length,
                     p.baseline_mm + 0.78 * em};
    };
    std::vector<PdfWord> boxes;
    for (const auto& w : words) boxes.push_back(ink(w));
    boxes.push_back({"(QR)", c.qr_x, c.qr_y, c.qr_x + c.qr_edge, c.qr_y + c.qr_edge});
    constexpr double slack = 0.1;  // mm
    for (size_t i = 0; i < boxes.size(); ++i) {
      const auto& a = boxes[i];
      EXPECT_TRUE(a.x0 >= -slack && a.y0 >= -slack && a.x1 <= frame_w + slack && a.y1 <= frame_h + slack)
          << a.text << " leaves the label";
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const auto& b = boxes[j];
        const bool overlap = std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > slack &&
                             std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > slack;
        EXPECT_FALSE(overlap) << a.text << " overlaps " << b.text;
      }
    }
  }
}

// The modules of the printed QR code are those of the encoder, with a quiet
// zone of two modules inside the square.
TEST_F(LabelPdf, QrCodeModulesMatchTheEncoder) {
  const struct {
    const char* label;
    float w, h;
    double x, y, edge;  // mm
  } cases[] = {{"large", 101.6f, 152.4f, 6, 10, 34}, {"compact", 57, 40, 2.5, 2.5, 16.4806}};
  QRcode* code = QRcode_encodeString("00000047", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(code->width, 21);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int dpi = 300;
    const auto img = test::render_grey(render(sample(), c.w, c.h, c.label), dpi);
    const double px_per_mm = dpi / 25.4;
    const double u = c.edge / 25;
    // Module (r, col) centre, rows counted from the top; col −1 lies in the quiet zone.
    const auto pixel = [&](int r, int col) {
      const double x = c.x + 2 * u + (col + 0.5) * u;
      const double y = c.y + c.edge - 2 * u - (r + 0.5) * u;
      return img.at(int(x * px_per_mm), int((c.h - y) * px_per_mm));
    };
    int wrong = 0;
    for (int r = 0; r < 21; ++r)
      for (int col = 0; col < 21; ++col) wrong += ((code->data[r * 21 + col] & 1) != 0) != (pixel(r, col) < 128);
    EXPECT_EQ(wrong, 0);
    for (int i = -2; i < 23; ++i) {
      EXPECT_GT(pixel(-1, i), 128) << "quiet zone above, column " << i;
      EXPECT_GT(pixel(i, -1), 128) << "quiet zone left, row " << i;
    }
  }
  QRcode_free(code);
}

TEST_F(LabelPdf, FontsAreEmbeddedAsSubsets) {
  const struct {
    float w, h;
    std::vector<std::string> fonts;
  } cases[] = {
      {62, 29, {"Barlow-Regular", "Barlow-SemiBold", "BarlowCondensed-Bold", "IBMPlexMono-Medium"}},
      {57, 40, {"Barlow-Regular", "Barlow-SemiBold", "BarlowCondensed-Bold", "IBMPlexMono-Medium"}},
      // The large layout sets the buyer in the monospaced font; an unused font
      // has no glyphs to embed.
      {101.6f, 152.4f, {"Barlow-SemiBold", "BarlowCondensed-Bold", "IBMPlexMono-Medium"}},
  };
  for (const auto& c : cases) {
    const auto rows = test::pdf_fonts(render(sample(), c.w, c.h));
    std::vector<std::string> names;
    for (const auto& row : rows) {
      names.push_back(row.name);
      EXPECT_TRUE(row.embedded && row.subset) << row.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.fonts) << c.w << " x " << c.h;
  }
}

std::vector<std::string> texts(const std::vector<PdfWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LabelPdf, OptionalPartsAndFits) {
  {
    SCOPED_TRACE("no running number, no price, no time, no session, unknown sold format");
    LabelRecord r = sample();
    r.sequence_no.reset();
    r.unit_price.reset();
    r.sold_at.reset();
    r.session_title.reset();
    r.sold_format = "auction";
    EXPECT_EQ(texts(test::pdf_words(render(r, 101.6f, 152.4f))),
              (std::vector<std::string>{"#", "---", "00000047", "35", "Größe", "Teddybär", "cm", "max_mueller"}));
  }
  {
    SCOPED_TRACE("narrow: a running number too wide for a text column leaves QR code and number alone");
    LabelRecord r = sample();
    r.sequence_no = 1234567890;
    EXPECT_EQ(texts(test::pdf_words(render(r, 62, 29))), (std::vector<std::string>{"#", "1234567890"}));
  }
  {
    SCOPED_TRACE("narrow: item code without the time when both are too wide together");
    LabelRecord r = sample();
    r.sequence_no = 1234567;  // text column 21.95 mm, item code and time need 27.9
    const auto words = test::pdf_words(render(r, 62, 29));
    EXPECT_TRUE(test::find_word(words, "00000047"));
    EXPECT_FALSE(test::find_word(words, "14.12.26"));
    EXPECT_TRUE(test::find_word(words, "Teddybär"));
  }
  {
    SCOPED_TRACE("narrow: item-code line left out when the title reaches too far down");
    const auto words = test::pdf_words(render(long_texts(), 80, 16));
    EXPECT_FALSE(test::find_word(words, "00000047"));
    EXPECT_TRUE(test::find_word(words, "Original"));
  }
  {
    SCOPED_TRACE("compact: sold-format word only beside a price that leaves room");
    LabelRecord r = sample();
    EXPECT_TRUE(test::find_word(test::pdf_words(render(r, 57, 40)), "AUKTION"));
    r.quantity = 2;
    r.unit_price = "1234.5";  // "2× 1.234,50 €"
    const auto words = test::pdf_words(render(r, 57, 40));
    EXPECT_TRUE(test::find_word(words, "1.234,50"));
    EXPECT_FALSE(test::find_word(words, "AUKTION"));
  }
}

TEST_F(LabelPdf, UmlautsStayAndIllFormedTextIsRepaired) {
  LabelRecord r = sample();
  r.title = "Übergröße Äpfelkiste \xFF aus Eiche";
  r.buyer_username = "m\xC3ller_\xE2\x82";
  r.session_title = "Straße \xC0\xAF Ost";
  const auto words = test::pdf_words(render(r, 101.6f, 152.4f));
  for (const char* w : {"Übergröße", "Äpfelkiste", "\uFFFD", "aus", "Eiche", "m\uFFFDller_\uFFFD\uFFFD", "Straße", "\uFFFD\uFFFD", "Ost",
                        "87,50", "00000047"})
    EXPECT_TRUE(test::find_word(words, w)) << w;
}

// The print queue and the document commands render on different threads and
// share the fonts, which are read once per process.
TEST(LabelPdfThreads, RendersOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::vector<size_t> sizes(4);
  for (size_t t = 0; t < sizes.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto doc = render_item_label_pdf(long_texts(), t % 2 ? 29.0f : 101.6f, t % 2 ? 62.0f : 152.4f);
        auto bytes = doc ? finish_pdf(*doc) : Result<std::string>(fail(doc.error()));
        if (!bytes || !bytes->starts_with("%PDF-")) ++failures;
        else sizes[t] = bytes->size();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(sizes[0], sizes[2]);
  EXPECT_EQ(sizes[1], sizes[3]);
}

}  // namespace
}  // namespace pw::printing
