// Documents keep what they were issued with (tax, seller, buyer, lines), the
// date of sale is the seller's day, Belege finds every document of the
// database, and long or unusual texts stay readable on the page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/db.h"
#include "document_fixture.h"
#include "printing/label.h"
#include "printing/pdfkit.h"

namespace pw {
namespace {

using test::contains;
using test::pdf_text;
using test::squeezed;

namespace fs = std::filesystem;

// Documents are issued through the app's calls, then the settings, buyers or items behind them are
// changed with SQL, and the PDF is drawn again and read back as squeezed text. What is expected is
// the state at issue, so the order issue, change, redraw matters in these tests. A second fixture
// fills the documents table directly, without PDFs, to test searching and counting on a large
// table. The layout test reads word positions instead of text, and the label test at the end
// renders without the app.
class DocumentKeeping : public test::DocumentTest {
 protected:
  std::string text_of(const Json& record) { return squeezed(pdf_text(record["path"].get<std::string>())); }
  Json credit(const Json& invoice) { return call_ok("create_credit_note", {{"invoiceId", invoice["id"]}}); }
  // The document's PDF says every text of `kept` and none of `gone`.
  void expect_drawn(const Json& doc, std::initializer_list<const char*> kept, std::initializer_list<const char*> gone) {
    const std::string pdf = text_of(doc);
    for (const char* part : kept) EXPECT_TRUE(contains(pdf, part)) << part << " in\n" << pdf;
    for (const char* part : gone) EXPECT_FALSE(contains(pdf, part)) << part << " in\n" << pdf;
  }
};

TEST_F(DocumentKeeping, ACreditNoteReversesTheVatOfItsInvoiceAfterTheTaxModeChanged) {
  set_setting("invoice_tax_mode", "regular");
  set_setting("invoice_tax_rate", "19");
  const Json invoice = invoice_for_shipment(1);  // 25.00 gross at 19 %
  // Checks the stored row before the settings change, because the credit note is expected to take
  // its tax from there.
  EXPECT_EQ(rows("SELECT count(*) FROM documents WHERE tax_mode = 'regular' AND tax_rate_percent = 19"), 1);

  // The seller moves to the small-business rule at another rate.
  set_setting("invoice_tax_mode", "kleinunternehmer");
  set_setting("invoice_tax_rate", "7");
  const Json note = credit(invoice);
  EXPECT_EQ(note["total"], "-25.00");
  const std::string pdf = text_of(note);
  // 25.00 / 1.19 = 21.01 net, which leaves 3.99 VAT. The page uses the typographic minus sign,
  // while the total in the JSON record above has a plain hyphen.
  EXPECT_TRUE(contains(pdf, "Nettobetrag −21,01 € · enthaltene Umsatzsteuer 19 % −3,99 €")) << pdf;
  // This is the notice of the small-business rule, the mode that is set by now; seeing it would
  // mean the live setting was used.
  EXPECT_FALSE(contains(pdf, "§ 19 UStG")) << pdf;
  // The rate is stored as a floating-point number, so joining it to text gives 19.0 and not 19.
  EXPECT_EQ(sql_text("SELECT tax_mode || ' ' || tax_rate_percent FROM documents WHERE id = " + note["id"].dump()),
            "regular 19.0");

  // A lost credit note comes back with the VAT it was issued with.
  fs::remove(note["path"].get<std::string>());
  // A second call for the same invoice must return the existing note under its old number, not
  // issue another reversal.
  const Json again = credit(invoice);
  EXPECT_EQ(again["number"], note["number"]);
  EXPECT_TRUE(contains(text_of(again), "enthaltene Umsatzsteuer 19 % −3,99 €")) << text_of(again);
}

TEST_F(DocumentKeeping, ACreditNoteIsAddressedFromAndToWhomItsInvoiceWas) {
  const Json invoice = invoice_for_shipment(1);
  // The buyer moves and the seller renames the shop after the invoice.
  exec_sql("UPDATE buyers SET full_name = 'Erika Neuname', street = 'Elbchaussee 1', postal_code = '22763', "
           "city = 'Hamburg' WHERE id = 1");
  set_setting("sender_company", "Neue Firma GmbH");
  set_setting("sender_street", "Marktplatz");
  const Json note = credit(invoice);
  // The same check runs on the fresh credit note and on the restored one, so both must show the
  // old addresses and nothing of the new ones.
  const auto drawn = [&](const Json& doc) {
    expect_drawn(doc, {"Erika Mustermann", "Lindenstraße 12", "10115 Berlin", "Trödelkontor Müller & Söhne", "Hauptstraße 5"},
                 {"Neuname", "Elbchaussee", "Hamburg", "Neue Firma", "Marktplatz"});
  };
  drawn(note);
  // The credit note keeps them in turn: a lost PDF comes back the same.
  fs::remove(note["path"].get<std::string>());
  drawn(call_ok("restore_document", {{"documentId", note["id"]}}));
}

TEST_F(DocumentKeeping, ALostPdfIsDrawnFromWhatTheDocumentWasIssuedWith) {
  set_setting("invoice_tax_mode", "differenz");
  set_setting("invoice_footer", "Bankverbindung alt");
  const Json invoice = invoice_for_shipment(1);
  const Json delivery = create({{"kind", "delivery_note"}, {"shipmentId", 1}});

  // Everything a document shows changes afterwards.
  set_setting("invoice_tax_mode", "regular");
  set_setting("sender_company", "Neue Firma GmbH");
  set_setting("invoice_footer", "Bankverbindung neu");
  exec_sql("UPDATE buyers SET full_name = 'Erika Neuname', city = 'Hamburg' WHERE id = 1;"
           "UPDATE order_items SET unit_price = '30.00', title = 'Teekanne (neu)' WHERE id = 11;");

  // Each file is deleted first, so the text checked below has to come from a new drawing. Teekanne
  // alone would also match the changed title, which is why (neu) is in the list of absent texts.
  for (const Json& doc : {invoice, delivery}) {
    fs::remove(doc["path"].get<std::string>());
    const Json again = call_ok("restore_document", {{"documentId", doc["id"]}});
    EXPECT_EQ(again["number"], doc["number"]);
    EXPECT_EQ(again["file_exists"], true);
    expect_drawn(again, {"Trödelkontor Müller & Söhne", "Erika Mustermann", "10115 Berlin", "Teekanne", "Bankverbindung alt"},
                 {"Neue Firma", "Neuname", "Hamburg", "(neu)", "Bankverbindung neu"});
  }
  // The kept prices give 10.00 + 2 × 5.00 = 20.00 of goods, which leaves 5.00 of the order's 25.00
  // for shipping. With the new price of 30.00 the goods would come to 40.00 and these three lines
  // could not appear. The loop has already restored this invoice, so the call also covers a
  // document whose PDF is in place.
  const std::string pdf = text_of(call_ok("restore_document", {{"documentId", invoice["id"]}}));
  EXPECT_TRUE(contains(pdf, "Warenwert 20,00 €\nVersandkosten 5,00 €\nGesamtbetrag 25,00 €")) << pdf;
  EXPECT_TRUE(contains(pdf, "Differenzbesteuerung nach § 25a UStG")) << pdf;

  EXPECT_EQ(call_error("restore_document", {{"documentId", 999}}), "Beleg existiert nicht (mehr).");
}

TEST_F(DocumentKeeping, TheDateOfSaleIsTheSellersDayNotTheUtcDay) {
  set_setting("invoice_tax_mode", "kleinunternehmer");
  // Midnight in Berlin is 22:00 UTC in summer and 23:00 UTC in winter, so the first two cases lie
  // on either side of it. The last one is also written with T and Z; at 01:30 local time it lies
  // half an hour before the clocks change at 01:00 UTC.
  const struct {
    const char* sold_at_utc;
    const char* printed;
  } cases[] = {
      {"2026-06-14 22:30:00", "Leistungsdatum 15.06.2026"},  // 00:30 summer time
      {"2026-06-14 21:59:59", "Leistungsdatum 14.06.2026"},  // 23:59:59 the day before
      {"2026-01-14 23:30:00", "Leistungsdatum 15.01.2026"},  // 00:30 winter time
      {"2026-03-29T00:30:00Z", "Leistungsdatum 29.03.2026"},  // the night summer time starts
  };
  for (const auto& c : cases) {
    // Both items of the shipment get the same time, so the date of sale does not depend on which
    // of them is later. Documents of the previous round are removed, the item links before the
    // documents they point to, so that each round issues a new invoice.
    exec_sql(fmt::format("UPDATE order_items SET sold_at = '{}' WHERE id IN (11, 12);"
                         "DELETE FROM document_items; DELETE FROM documents;",
                         c.sold_at_utc));
    const std::string pdf = text_of(invoice_for_shipment(1));
    EXPECT_TRUE(contains(pdf, c.printed)) << c.sold_at_utc << "\n" << pdf;
  }
}

TEST_F(DocumentKeeping, MigrationFillsWhatOlderDocumentsWereIssuedWith) {
  // A document row as the program wrote it before the row kept anything.
  exec_sql("UPDATE settings SET value = 'regular' WHERE key = 'invoice_tax_mode';"
           "INSERT INTO settings (key, value) VALUES ('invoice_tax_rate', '7'), ('invoice_footer', 'IBAN DE00'),"
           "  ('sender_country', 'AT');"
           "INSERT INTO documents (id, kind, number, buyer_id, shipment_id, order_ids, issued_on, total_cents, path) "
           "  VALUES (70, 'invoice', 'RE-2025-00001', 1, 1, '[\"A-1\"]', '2025-12-01', 2500, '/nirgends/x.pdf'),"
           "         (71, 'delivery_note', 'LS-2025-00001', 1, 1, '[\"A-1\"]', '2025-12-01', 2000, '/nirgends/y.pdf');"
           "INSERT INTO document_items (document_id, order_item_id) VALUES (70, 11), (70, 12);"
           "ALTER TABLE documents DROP COLUMN tax_mode; ALTER TABLE documents DROP COLUMN tax_rate_percent;"
           "ALTER TABLE documents DROP COLUMN sender; ALTER TABLE documents DROP COLUMN contents;");
  // Both rows were inserted under the current schema and the four columns dropped afterwards. The
  // migration therefore has to add the columns again and fill them from the settings and item rows
  // as they are now.
  exec_sql(db::migration_sql(10));  // the migration that made documents keep these

  EXPECT_EQ(sql_text("SELECT tax_mode || ' ' || tax_rate_percent FROM documents WHERE id = 70"), "regular 7.0");
  // A delivery note shows no tax, so its mode stays NULL; coalesce turns that into a text that can
  // be compared.
  EXPECT_EQ(sql_text("SELECT coalesce(tax_mode, 'keiner') FROM documents WHERE id = 71"), "keiner");
  // The JSON is compared as text, so the order of keys matters, and settings that do not exist
  // must appear as null instead of being left out. The country is in the lines because it is not
  // DE.
  EXPECT_EQ(sql_text("SELECT sender FROM documents WHERE id = 70"),
            R"({"heading":"Trödelkontor Müller & Söhne","lines":["Jana Müller","Hauptstraße 5","12345 Berlin","AT"],)"
            R"("email":"laden@example.org","phone":null,"tax_number":null,"vat_id":null})");
  // Lines follow the sequence number, and prices keep the text of the item row. A change to these
  // keys also concerns documents already stored in this form.
  EXPECT_EQ(sql_text("SELECT contents FROM documents WHERE id = 70"),
            R"({"lines":[{"sequence_no":1,"title":"Teekanne","quantity":1,"unit_price":"10.00"},)"
            R"({"sequence_no":4,"title":"Vase","quantity":2,"unit_price":"5.00"}],"footer":"IBAN DE00"})");

  // Drawn again after the seller switched modes: the mode of the migration.
  set_setting("invoice_tax_mode", "kleinunternehmer");
  // No PDF was ever drawn for this row, so the page can only be built from the columns the
  // migration filled.
  const std::string pdf = text_of(call_ok("restore_document", {{"documentId", 70}}));
  EXPECT_TRUE(contains(pdf, "enthaltene Umsatzsteuer 7 %")) << pdf;
  EXPECT_TRUE(contains(pdf, "IBAN DE00")) << pdf;
}

// 2,080 documents over two years, two sessions and both buyers.
class DocumentSearch : public test::DocumentTest {
 protected:
  void SetUp() override {
    // The base fixture must run first: the rows below refer to its buyers, sessions and shipment.
    DocumentTest::SetUp();
    // Every property follows from i. Multiples of 10 are delivery notes even when 13 divides them
    // too, as with 130. Integer division puts 1 to 1099 in 2024 and the rest in 2025. Even i
    // belong to buyer 1, multiples of 3 to session 2, and only 7 has a shipment. All rows share
    // one issue date, so the date cannot produce the expected order, highest i first.
    exec_sql(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2080)
      INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path)
      SELECT i,
             CASE WHEN i % 10 = 0 THEN 'delivery_note' WHEN i % 13 = 0 THEN 'credit_note' ELSE 'invoice' END,
             CASE WHEN i % 10 = 0 THEN 'LS' WHEN i % 13 = 0 THEN 'GS' ELSE 'RE' END
               || '-' || (2024 + i / 1100) || '-' || printf('%05d', i),
             1 + i % 2, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, CASE WHEN i = 7 THEN 1 END,
             '["X-' || i || '"]', '2025-01-01',
             CASE WHEN i % 10 = 0 THEN 999 WHEN i % 13 = 0 THEN -100 ELSE 250 END, '/nirgends/' || i || '.pdf'
        FROM n;)sql");
  }
  Json find(Json args = Json::object()) { return call_ok("find_documents", args); }
  static std::vector<std::string> numbers(const Json& page) {
    std::vector<std::string> out;
    for (const auto& d : page["documents"]) out.push_back(d["number"].get<std::string>());
    return out;
  }
};

TEST_F(DocumentSearch, CountsAndFiguresCoverEveryDocumentNotOnlyTheWindow) {
  // 208 delivery notes (i % 10), 144 credit notes (i % 13 without i % 10), 1,728 invoices.
  const Json all = find();
  // Without arguments a page holds at most 500 documents, while the counts below cover the whole
  // table.
  EXPECT_EQ(all["documents"].size(), 500u);
  EXPECT_EQ(all["documents"][0]["number"], "LS-2025-02080");
  EXPECT_EQ(all["matching"], 2080);
  EXPECT_EQ(all["all_documents"], 2080);
  EXPECT_EQ(all["invoices"], 1728);
  EXPECT_EQ(all["delivery_notes"], 208);
  EXPECT_EQ(all["credit_notes"], 144);
  // Delivery notes carry a total of 9.99 each here, so the sum would be visibly wrong if they were
  // included.
  EXPECT_EQ(all["invoice_sum"], "4176.00");  // 1,728 × 2.50 − 144 × 1.00

  // From offset 2000 there are 80 rows left, ending with i = 1. An offset past the end gives an
  // empty page and no error.
  const Json last = find({{"offset", 2000}});
  EXPECT_EQ(last["documents"].size(), 80u);
  EXPECT_EQ(last["documents"][79]["number"], "RE-2024-00001");
  EXPECT_EQ(last["matching"], 2080);
  EXPECT_EQ(find({{"offset", 5000}})["documents"].size(), 0u);
}

TEST_F(DocumentSearch, FiltersAndSearchRunOverAllDocuments) {
  // The counts follow from the fixture's rules. Credit notes of buyer 1 are the even multiples of
  // 13: 2080 / 26 = 80, less the 16 multiples of 130 that are delivery notes, gives 64. Delivery
  // notes in session 2 are the multiples of 30, which makes 69 with 2070 on top. The field first
  // lists just the start of the expected page.
  const struct {
    Json args;
    int64_t matching;
    std::vector<std::string> first;
  } cases[] = {
      {{{"search", "re-2024-00001"}}, 1, {"RE-2024-00001"}},  // the oldest, by number in any case
      {{{"search", "  RE-2024-0000  "}}, 9, {"RE-2024-00009", "RE-2024-00008"}},
      {{{"search", "x-1999"}}, 1, {"RE-2025-01999"}},  // an order number
      {{{"search", "#1"}}, 1, {"RE-2024-00007"}},      // "#" and the shipment
      {{{"search", "ERIKA"}, {"kind", "credit_note"}}, 64, {"GS-2025-02054"}},
      {{{"search", "Mustermann"}, {"sessionId", 2}, {"kind", "delivery_note"}}, 69, {"LS-2025-02070"}},
      {{{"sessionId", 2}}, 693, {"RE-2025-02079"}},
      {{{"search", "gibt-es-nicht"}}, 0, {}},
  };
  for (const auto& c : cases) {
    const Json page = find(c.args);
    EXPECT_EQ(page["matching"], c.matching) << c.args.dump();
    const auto got = numbers(page);
    // Must stop the test on a short page, because the next line builds a range of that length from
    // the start of the result.
    ASSERT_GE(got.size(), c.first.size()) << c.args.dump();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(c.first.size())), c.first) << c.args.dump();
    // The overall count ignores the filters, unlike matching.
    EXPECT_EQ(page["all_documents"], 2080) << c.args.dump();
  }
  // The filter takes the stored codes such as invoice; a German label is refused instead of
  // finding nothing.
  EXPECT_EQ(call_error("find_documents", {{"kind", "Rechnung"}}), "Unbekannte Belegart.");
  // A broken order list never fails the search.
  exec_sql("UPDATE documents SET order_ids = 'kaputt' WHERE id = 5");
  EXPECT_EQ(find({{"search", "RE-2024-00005"}})["matching"], 1);
}

TEST_F(DocumentKeeping, LongNamesWrapInsideTheirBoxesAndEveryCharacterIsDrawn) {
  set_setting("invoice_tax_mode", "kleinunternehmer");
  set_setting("sender_company", "Trödelkontor und Antiquariat Müller-Lüdenscheidt & Söhne Gesellschaft mbH");
  set_setting("sender_street", "Großherzogin-Luise-Charlotte-von-Mecklenburg-Strelitz-Allee");
  set_setting("sender_email", "kundenservice@mueller-luedenscheidt.example.org");
  exec_sql("UPDATE buyers SET full_name = 'Erika Mustermann-Schnarrenberger von Hohenzollern-Sigmaringen', "
           "street = 'Lindenstraße 12, Hinterhaus, Aufgang C, 3. Obergeschoss links' WHERE id = 1;"
           "UPDATE order_items SET title = 'Herz ❤ Haken ✓ Lachen 😀 Stern ⭐ Orange 🧡' WHERE id = 11;");
  const Json invoice = invoice_for_shipment(1);
  const fs::path pdf = invoice["path"].get<std::string>();
  const auto words = test::pdf_words(pdf);
  constexpr double kPt = 2.834646;
  const auto label = test::find_word(words, "Rechnung-Nr.");
  const auto mail = test::find_word(words, "kundenservice@mueller-luedenscheidt.example.org");
  // Both words are dereferenced in the loop, so a missing one has to end the test here. The e-mail
  // address is looked up as one word and therefore must not be broken across lines.
  ASSERT_TRUE(label);
  ASSERT_TRUE(mail);
  for (const auto& w : words) {
    // The heights are written as 297 minus a distance and scaled by kPt: 52 × 2.834646 is about
    // 147.4 and 97 × 2.834646 about 275.0. Only words lying entirely between the two are compared.
    const bool address_window = w.y0 > (297 - 245) * kPt && w.y1 < (297 - 200) * kPt;
    // Limits the check to words that start in the left part; the label and what stands beside it
    // would otherwise fail against the label's own left edge.
    if (address_window && w.x0 < 100 * kPt) {
      EXPECT_LT(w.x1, label->x0) << w.text << " runs into Rechnung-Nr.";
    }
    const bool sender_block = w.y1 < (297 - 248) * kPt && w.y0 > (297 - 280) * kPt;
    // Words starting at or right of the address are left out, as is the address itself; the others
    // must end before it begins.
    if (sender_block && w.x0 < mail->x0 && w.text != mail->text) {
      EXPECT_LT(w.x1, mail->x0) << w.text << " runs into the e-mail";
    }
  }
  const std::string text = squeezed(pdf_text(pdf));
  // Names are searched in pieces because squeezed text keeps line breaks, so a full name that
  // wraps would never match.
  for (const char* drawn : {"Erika Mustermann-Schnarrenberger", "Hohenzollern-Sigmaringen", "Herz ❤ Haken ✓ Lachen 😀",
                            "Hinterhaus", "Großherzogin-Luise"})
    EXPECT_TRUE(contains(text, drawn)) << drawn << " in\n" << text;
  // Neither font has the orange heart: a visible question mark, no empty box.
  EXPECT_TRUE(contains(text, "Orange ?")) << text;
  // Extracted text does not tell which font drew a symbol, so the font list has to show that the
  // fallback font was used.
  const std::string fonts = test::run_tool("pdffonts " + test::quoted(pdf));
  EXPECT_TRUE(contains(fonts, "DejaVuSans")) << fonts;
}

TEST(SaleLabelGlyphs, SymbolsAreDrawnByTheFallbackFontOrAsAQuestionMark) {
  test::TempDir dir;
  printing::LabelRecord record;
  record.id = 47;
  record.sequence_no = 47;
  record.buyer_username = "herz_❤_sammlerin";
  record.title = "Vintage ✓ Lachen 😀 Orange 🧡";
  record.quantity = 1;
  record.currency = "EUR";
  // The same record is drawn on a large and a small label, so the name and the symbols must
  // survive on the tight one as well.
  for (const auto& [w, h] : {std::pair{101.6f, 152.4f}, std::pair{57.0f, 40.0f}}) {
    auto doc = printing::render_item_label_pdf(record, w, h);
    ASSERT_TRUE(doc) << doc.error().text();
    // Both rounds write to this one path, so the text and fonts are read before the next size
    // replaces the file.
    const fs::path pdf = dir.path() / "etikett.pdf";
    ASSERT_TRUE(printing::save_pdf_file(*doc, pdf));
    const std::string text = squeezed(pdf_text(pdf));
    // The symbols are searched one by one, since the title may wrap between them. Orange and its
    // question mark are searched together and so must stay on one line at both sizes.
    for (const char* drawn : {"herz_❤_sammlerin", "✓", "😀", "Orange ?"})
      EXPECT_TRUE(contains(text, drawn)) << drawn << " at " << w << " × " << h << " in\n" << text;
    EXPECT_TRUE(contains(test::run_tool("pdffonts " + test::quoted(pdf)), "DejaVuSans")) << w;
  }
}

}  // namespace
}  // namespace pw
