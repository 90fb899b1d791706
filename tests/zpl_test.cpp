// The sale label as a ZPL program, byte for byte, and the field data that
// must never turn into printer commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "label_samples.h"
#include "pdf_readback.h"
#include "printing/zpl.h"

namespace pw::printing {
namespace {

// Pins exact strings from the ZPL code: the label builder, its two helpers for dots and text, and
// the reader that takes field texts back out of a program. Most label tests start from a copy of
// this filled record and change a few fields, so an edit to the shared sample shifts the expected
// programs below. The byte-for-byte table fixes the layout, and the later tests search the built
// program for single fields and count its command characters.
LabelRecord sample() { return samples::label(); }

TEST(ZplDots, MillimetresToPrinterDots) {
  // Eight dots to the millimetre, cut toward zero: 101.6 mm is 812.8 and gives 812, 0.1 mm is 0.8
  // and gives 0. NaN becomes 0, and values too large for int32_t stop at its limits.
  const struct {
    float mm;
    int32_t dots;
  } cases[] = {{101.6f, 812},
               {152.4f, 1219},
               {62, 496},
               {29, 232},
               {0.1f, 0},
               {-1.5f, -12},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
               {1e10f, std::numeric_limits<int32_t>::max()},
               {-1e10f, std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(zpl_dots(c.mm), c.dots) << c.mm;
}

TEST(ZplProgram, ByteForByte) {
  // Lives to the end of the test, because the expected programs contain a local clock time, 22:30.
  test::BerlinTime berlin;
  // What stays unset here shows up in two ways: a missing number prints --- and a missing time
  // leaves an empty field, while a missing session title drops its whole field.
  LabelRecord bare;
  bare.id = 123456789;
  bare.buyer_username = "anna";
  bare.title = "Puppe";
  bare.quantity = 3;
  bare.unit_price = "12.5";
  bare.currency = "USD";
  bare.sold_format = "FIXED_PRICE";
  LabelRecord unknown_format = sample();
  unknown_format.sold_format = "auction";

  // Only widths and the session line follow the label size. The text block is the width less 96
  // dots (812 gives 716, 496 gives 400), and the session line sits 60 dots above the end (1219
  // gives 1159, 400 gives 340). The other positions are fixed, even on a label 232 dots high.
  // Numbers under the QR code are padded to eight digits, so 123456789 stays whole.
  const struct {
    const char* label;
    LabelRecord record;
    float w, h;
    std::string program;
  } cases[] = {
      {"default 4 x 6 inch label, every field", sample(), 101.6f, 152.4f,
       "^XA^CI28^PW812^LL1219^LH0,0^FO48,115^A0N,75,75^FD#^FS^FO93,40^A0N,150,150^FD47^FS"
       "^FO48,60^FB716,1,0,R,0^A0N,30,30^FD14.12.26  22:30^FS^FO48,230^A0N,42,42^FDmax_mueller^FS"
       "^FO48,290^GB716,3,3^FS^FO48,320^FB716,3,0,L,0^A0N,46,46^FDTeddybär Größe 35 cm^FS"
       "^FO48,560^A0N,90,90^FD87,50 €^FS^FO48,600^FB716,1,0,R,0^A0N,32,32^FDAUKTION^FS"
       "^FO48,760^BQN,2,8^FDQM,00000047^FS^FO268,800^A0N,40,40^FD00000047^FS"
       "^FO48,1159^FB716,1,0,R,0^A0N,22,22^FDSonntagsshow^FS^XZ"},
      {"62 x 29, no number, no time, no session, fixed price in dollars", bare, 62, 29,
       "^XA^CI28^PW496^LL232^LH0,0^FO48,115^A0N,75,75^FD#^FS^FO93,40^A0N,150,150^FD---^FS"
       "^FO48,60^FB400,1,0,R,0^A0N,30,30^FD^FS^FO48,230^A0N,42,42^FDanna^FS"
       "^FO48,290^GB400,3,3^FS^FO48,320^FB400,3,0,L,0^A0N,46,46^FDPuppe^FS"
       "^FO48,560^A0N,90,90^FD3× 12,50 USD^FS^FO48,600^FB400,1,0,R,0^A0N,32,32^FDSOFORTKAUF^FS"
       "^FO48,760^BQN,2,8^FDQM,123456789^FS^FO268,800^A0N,40,40^FD123456789^FS^XZ"},
      {"sold format in small letters has no word", unknown_format, 100, 50,
       "^XA^CI28^PW800^LL400^LH0,0^FO48,115^A0N,75,75^FD#^FS^FO93,40^A0N,150,150^FD47^FS"
       "^FO48,60^FB704,1,0,R,0^A0N,30,30^FD14.12.26  22:30^FS^FO48,230^A0N,42,42^FDmax_mueller^FS"
       "^FO48,290^GB704,3,3^FS^FO48,320^FB704,3,0,L,0^A0N,46,46^FDTeddybär Größe 35 cm^FS"
       "^FO48,560^A0N,90,90^FD87,50 €^FS"
       "^FO48,760^BQN,2,8^FDQM,00000047^FS^FO268,800^A0N,40,40^FD00000047^FS"
       "^FO48,340^FB704,1,0,R,0^A0N,22,22^FDSonntagsshow^FS^XZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_label_zpl(c.record, c.w, c.h), c.program) << c.label;
}

// The derived values must not overflow: NaN gives width 0 and so a block of 0 - 96 = -96, and the
// capped height 2147483647 puts the session line at 2147483587. The time field's text is not
// compared, so no time zone is set up.
TEST(ZplProgram, SizesOutsideTheRangeStillGiveAProgram) {
  LabelRecord r = sample();
  const std::string z = build_label_zpl(r, std::numeric_limits<float>::quiet_NaN(), 1e12f);
  EXPECT_TRUE(z.starts_with("^XA^CI28^PW0^LL2147483647^LH0,0")) << z;
  EXPECT_NE(z.find("^FO48,60^FB-96,1,0,R,0"), std::string::npos) << z;
  EXPECT_NE(z.find("^FO48,2147483587^FB-96,1,0,R,0^A0N,22,22^FDSonntagsshow^FS"), std::string::npos) << z;
}

TEST(ZplSanitize, CaretTildeAndBackslashBecomeBlanks) {
  // Each character is replaced by one blank, never removed or merged: the blank already there plus
  // two carets make three.
  EXPECT_EQ(zpl_sanitize("a^XZ~JR\\b"), "a XZ JR b");
  EXPECT_EQ(zpl_sanitize("Größe 35 € ^^"), "Größe 35 €   ");
  EXPECT_EQ(zpl_sanitize(""), "");
}

TEST(ZplSanitize, CharactersThePrinterFontLacksBecomeAVisibleQuestionMark) {
  // One question mark stands for each visible symbol. Variation selectors, skin tones and joiners
  // vanish, so the rainbow flag, a white flag joined to a rainbow, gives two marks.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Herz ❤ Haken ✓", "Herz ? Haken ?"},
      {"Lachen 😀 Daumen 👍🏽", "Lachen ? Daumen ?"},  // the skin tone vanishes with its emoji
      {"Stern ⭐️ Regenbogen 🏳️‍🌈", "Stern ? Regenbogen ??"},
      {"„Größe“ – 35 € …", "„Größe“ – 35 € …"},  // German quotes, dash, euro, ellipsis stay
      {"Łódź Ærø", "Łódź Ærø"},
  };
  for (const auto& c : cases) EXPECT_EQ(zpl_sanitize(c.in), c.out) << c.in;
}

// A buyer name or title that carries ZPL commands (end of label, erase
// graphics, host status, a field separator, control characters) stays field
// data: the program has exactly the commands of a harmless label, and every
// field keeps its number of characters.
TEST(ZplProgram, FieldDataCannotInjectCommands) {
  test::BerlinTime berlin;
  LabelRecord evil = sample();
  evil.buyer_username = "a^XZ~JR\\b^FS";
  evil.title = "Preis^FS~DGR:X.GRF\\100 € Ünterhose\r\n\x01\x1f\x7f^XA^PQ999";
  // Turns into four blanks, and the field must still be printed: a dropped session field would
  // lower the caret count compared below.
  evil.session_title = "~~^^";
  evil.currency = "^XZ";
  const std::string z = build_label_zpl(evil, 101.6f, 152.4f);

  // Counting is enough because both records fill the same fields. The harmless label has no tilde,
  // so the hostile one must have none either.
  const auto commands = [](const std::string& s) {
    return std::make_pair(std::count(s.begin(), s.end(), '^'), std::count(s.begin(), s.end(), '~'));
  };
  EXPECT_EQ(commands(z), commands(build_label_zpl(sample(), 101.6f, 152.4f)));
  // Checked apart from the counts above, since a backslash can start an escape inside a ^FB text
  // block.
  EXPECT_EQ(std::count(z.begin(), z.end(), '\\'), 0);
  EXPECT_NE(z.find("^FO48,230^A0N,42,42^FDa XZ JR b FS^FS"), std::string::npos) << z;
  // Control characters pass through unchanged; only the caret, tilde and backslash are replaced
  // here.
  EXPECT_NE(z.find("^FDPreis FS DGR:X.GRF 100 € Ünterhose\r\n\x01\x1f\x7f XA PQ999^FS"), std::string::npos) << z;
  // Two blanks: one separates price and currency, the other was the caret.
  EXPECT_NE(z.find("^FD87,50  XZ^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^A0N,22,22^FD    ^FS^XZ"), std::string::npos) << z;
  EXPECT_TRUE(z.ends_with("^XZ"));
}

TEST(ZplProgram, IllFormedTextIsRepairedToUtf8) {
  LabelRecord r = sample();
  // C3 announces a second byte that the l cannot be, so the C3 alone becomes U+FFFD and the l
  // survives. In the title, FF and FE are replaced one by one.
  r.buyer_username = "m\xC3ller";
  r.title = "Kiste \xFF\xFE aus Eiche";
  const std::string z = build_label_zpl(r, 101.6f, 152.4f);
  EXPECT_TRUE(valid_utf8(z));
  EXPECT_NE(z.find("^FDm\uFFFDller^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FDKiste \uFFFD\uFFFD aus Eiche^FS"), std::string::npos) << z;
}

TEST(ZplFields, WhatALabelSaysToAPerson) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::pair<std::string, bool>> fields;  // text, barcode
  };
  // Barcode and hex settings hold for one field and end at ^FS: Hamburg is plain text again after
  // the barcode, and raw_41 stays undecoded. In the first hex field _C3_B6 are the two UTF-8 bytes
  // of ö. A QR field keeps its QA, prefix, and a field of blanks alone is left out.
  const std::vector<Case> cases = {
      {"texts and a barcode in order",
       "^XA^CI28^FO40,40^A0N,48,48^FDErika Müller^FS^FO40,200^BY3^BCN,160,Y,N,N^FDJJD0001^FS^FO1,1^FDHamburg^FS^XZ",
       {{"Erika Müller", false}, {"JJD0001", true}, {"Hamburg", false}}},
      {"hex escapes after ^FH, with its own indicator", "^XA^FH^FDK_C3_B6ln^FS^FH#^FDA#2DB^FS^FDraw_41^FS^XZ",
       {{"Köln", false}, {"A-B", false}, {"raw_41", false}}},
      {"a QR code and empty fields", "^XA^BQN,2,5^FDQA,https://t.example/1^FS^FD  ^FS^XZ",
       {{"QA,https://t.example/1", true}}},
      {"a field without ^FS runs to the end; bad bytes are repaired", "^XA^FDEnde \xff", {{"Ende \xEF\xBF\xBD", false}}},
      {"graphics only", "^XA^FO0,0^GFA,4,4,1,FFFF^FS^XZ", {}},
  };
  for (const auto& c : cases) {
    // Copied into pairs so that one comparison covers text, barcode flag, order and number of
    // fields.
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& f : zpl_field_texts(c.program)) got.emplace_back(f.text, f.barcode);
    EXPECT_EQ(got, c.fields) << c.what;
  }
}

}  // namespace
}  // namespace pw::printing
