// Issuing invoices and delivery notes: numbers, rows, the PDF read back for
// each tax mode, the scope rules, refusals, a missing PDF that comes back,
// files never written over, and numbers under concurrent issuing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "document_fixture.h"
#include "documents/document_contents.h"
#include "documents/document_pdf.h"
#include "documents/invoiced_items.h"

namespace pw {
namespace {

using test::contains;
using test::has_line;
using test::pdf_text;
using test::squeezed;
using test::squeezed_lines;

namespace fs = std::filesystem;

class Documents : public test::DocumentTest {
 protected:
  std::string text_of(const Json& record, int page = 0) { return squeezed(pdf_text(record["path"].get<std::string>(), page)); }
  std::vector<std::string> pdfs_in_belege() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty list instead of an
    // exception, so this can be asked before anything was issued. Directory order is unspecified,
    // hence the sort.
    for (const auto& e : fs::directory_iterator(s.app->data_dir() / "belege", ec)) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(Documents, InvoiceForAShipmentIsNumberedWrittenAndRecorded) {
  const Json r = invoice_for_shipment(1);
  EXPECT_EQ(r["number"], "RE-2026-00001");
  EXPECT_EQ(r["kind"], "invoice");
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["total"], "25.00");  // 10.00 + 2 × 5.00 + 5.00 shipping of order A-1
  EXPECT_EQ(r["order_ids"], Json::array({"A-1"}));
  EXPECT_EQ(r["issued_on"], "2026-06-15");
  EXPECT_EQ(r["buyer_id"], 1);
  EXPECT_EQ(r["session_id"], 1);
  EXPECT_EQ(r["shipment_id"], 1);
  EXPECT_EQ(r["session_title"], "Live 12.03.");
  EXPECT_EQ(r["file_exists"], true);
  EXPECT_EQ(fs::path(r["path"].get<std::string>()), s.app->data_dir() / "belege" / "RE-2026-00001.pdf");
  // document_items ties the invoice to the single order items it covers, here the two of A-1.
  EXPECT_EQ(sql_text("SELECT group_concat(order_item_id) FROM document_items"), "11,12");
  EXPECT_EQ(pdfs_in_belege(), std::vector<std::string>{"RE-2026-00001.pdf"});  // no temporary file left

  const std::string pdf = text_of(r);
  const auto lines = squeezed_lines(pdf);
  // Positions count lines and Artikel adds up quantities: one teapot and two vases make 2
  // positions and 3 articles.
  for (const char* line : {"Trödelkontor Müller & Söhne laden@example.org", "RECHNUNG", "2 Positionen · 3 Artikel",
                           "POS LAUFNR. ARTIKEL MENGE EINZEL GESAMT", "1 #001 Teekanne 1 10,00 € 10,00 €",
                           "2 #004 Vase 2 5,00 € 10,00 €", "Warenwert 20,00 €", "Versandkosten 5,00 €",
                           "Gesamtbetrag 25,00 €", "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.", "Seite 1 / 1"})
    EXPECT_TRUE(has_line(lines, line)) << line << " in\n" << pdf;
  for (const char* part : {"Rechnung-Nr. RE-2026-00001", "Datum 15.06.2026", "Leistungsdatum 12.03.2026",
                           "Kunden-Nr. erika_k", "Sendung 00340434161094042557", "Trödelkontor Müller & Söhne · Jana Müller · Hauptstraße 5 · 12345 Berlin"})
    EXPECT_TRUE(contains(pdf, part)) << part << " in\n" << pdf;

  // Asking again for the same shipment is answered with the recorded invoice. Only "created" tells
  // the caller that nothing new was issued, and the row count stays at one.
  const Json again = invoice_for_shipment(1);
  EXPECT_EQ(again["id"], r["id"]);
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 1);
}

TEST_F(Documents, EachTaxModePrintsItsNotes) {
  // The regular cases split 12.50 gross. At 19 % the net is 1250 / 1.19 = 1050.4, so 10.50 and
  // 2.00 tax; at 19.5 % it is 1046.03, so 10.46 and 2.04; at 7 % it is 1168.2, so 11.68 and 0.82.
  const struct {
    const char* mode;
    const char* rate;
    std::vector<std::string> notes;
  } cases[] = {
      {"kleinunternehmer", "19", {"Gemäß § 19 UStG wird keine Umsatzsteuer berechnet."}},
      {"differenz", "19",
       {"Differenzbesteuerung nach § 25a UStG (Gebrauchtgegenstände/Sammlungsstücke).",
        "Die Umsatzsteuer wird nicht gesondert ausgewiesen."}},
      {"regular", "19",
       {"Nettobetrag 10,50 € · enthaltene Umsatzsteuer 19 % 2,00 €",
        "Alle Preise sind Bruttopreise inkl. gesetzlicher Umsatzsteuer."}},
      {"regular", "19.5", {"Nettobetrag 10,46 € · enthaltene Umsatzsteuer 19,5 % 2,04 €"}},
      {"regular", "7", {"Nettobetrag 11,68 € · enthaltene Umsatzsteuer 7 % 0,82 €"}},
  };
  for (const auto& c : cases) {
    // Each case starts afresh; the file of the removed row is a leftover that
    // the next invoice under the same number may replace.
    exec_sql("DELETE FROM documents");
    set_setting("invoice_tax_mode", c.mode);
    set_setting("invoice_tax_rate", c.rate);
    const Json r = create({{"kind", "invoice"}, {"buyerId", 2}, {"sessionId", 1}});
    // The number is free again because it is worked out from the rows, and those were deleted at
    // the top of the loop.
    EXPECT_EQ(r["number"], "RE-2026-00001");
    EXPECT_EQ(r["total"], "12.50");
    const auto lines = squeezed_lines(pdf_text(r["path"].get<std::string>()));
    EXPECT_TRUE(has_line(lines, "Gesamtbetrag 12,50 €")) << c.mode;
    EXPECT_FALSE(has_line(lines, "Versandkosten")) << c.mode;
    for (const auto& note : c.notes) EXPECT_TRUE(has_line(lines, note)) << c.mode << " " << c.rate << ": " << note;
  }
}

TEST(DocumentVat, SplitsTheGrossAmountAtTheRate) {
  // Net and tax add up to the gross amount in each row, also after rounding: 5 cents at 19 % are
  // 4.2 net, so 4 and 1. Negative amounts mirror the positive ones. INT64_MAX at rate 0 must come
  // back unchanged, though a double cannot hold it exactly.
  const struct {
    int64_t gross;
    double rate;
    int64_t net, tax;
  } cases[] = {{11900, 19, 10000, 1900}, {0, 19, 0, 0},  {1250, 19, 1050, 200}, {-11900, 19, -10000, -1900},
               {5, 19, 4, 1},            {1000, 0, 1000, 0}, {INT64_MAX, 0, INT64_MAX, 0}};
  for (const auto& c : cases) {
    const auto vat = documents::split_vat(c.gross, c.rate);
    EXPECT_EQ(vat.net_cents, c.net) << c.gross;
    EXPECT_EQ(vat.tax_cents, c.tax) << c.gross;
  }
  EXPECT_EQ(documents::rate_text(19.0), "19");
  // The printed rate has a decimal comma and no trailing zeros.
  EXPECT_EQ(documents::rate_text(19.5), "19,5");
  EXPECT_EQ(documents::rate_text(7.25), "7,25");
}

TEST_F(Documents, RefusalsWriteNothing) {
  // The kind is matched exactly, so "Invoice" is unknown. A session alone is no scope. A shipment
  // that does not exist is refused even with a valid buyer beside it, and an unknown buyer gets
  // the same message as one without items.
  const struct {
    Json args;
    const char* message;
  } cases[] = {
      {{{"kind", "Invoice"}, {"buyerId", 1}}, "Unbekannte Belegart."},
      {{{"kind", "credit_note"}, {"buyerId", 1}},
       "Gutschriften entstehen aus einer Rechnung — in der Belegliste „Gutschrift“ bei der Rechnung wählen."},
      {{{"kind", "invoice"}, {"sessionId", 1}}, "Sendung oder Kunde für den Beleg angeben."},
      {{{"kind", "delivery_note"}, {"shipmentId", 99}, {"buyerId", 1}}, "Sendung existiert nicht (mehr)."},
      {{{"kind", "invoice"}, {"buyerId", 2}, {"sessionId", 2}}, "Keine Positionen für den Beleg."},
      {{{"kind", "invoice"}, {"buyerId", 99}}, "Keine Positionen für den Beleg."},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error("create_document", c.args), c.message) << c.args.dump();

  // A stored mode that is not one of the known spellings counts as not chosen, so the invoice is
  // refused rather than issued under a guessed tax note.
  set_setting("invoice_tax_mode", "Regular");
  EXPECT_EQ(call_error("create_document", {{"kind", "invoice"}, {"shipmentId", 1}}),
            "Vor der ersten Rechnung den Steuermodus wählen: Einstellungen → Rechnung & Lieferschein (Kleinunternehmer, "
            "Differenzbesteuerung oder Regelbesteuerung).");
  // With a valid mode the invoice gets past the tax check, so that the address check is what
  // refuses it below.
  set_setting("invoice_tax_mode", "kleinunternehmer");
  exec_sql("DELETE FROM settings WHERE key IN ('sender_street', 'sender_house_number')");
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sender_company'");
  // Name and town only: one address line is not enough for either kind.
  for (const char* kind : {"delivery_note", "invoice"})
    EXPECT_EQ(call_error("create_document", {{"kind", kind}, {"shipmentId", 1}}),
              "Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).");
  // Covers all the refusals above: none left a row or a file, not even a temporary one.
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 0);
  EXPECT_TRUE(pdfs_in_belege().empty());

  set_setting("sender_street", "Hauptstraße 5");
  const Json note = create({{"kind", "delivery_note"}, {"shipmentId", 1}});  // no tax mode needed
  // The first number is still free, so the refused delivery notes before it used none up.
  EXPECT_EQ(note["number"], "LS-2026-00001");
  EXPECT_EQ(note["total"], "20.00");  // the lines, no shipping
}

TEST_F(Documents, ScopesAreFoundAgainAndKeptApart) {
  const auto note = [&](Json args) {
    args["kind"] = "delivery_note";
    return create(args);
  };
  // Three scopes of one buyer: a shipment, one show, and all shows. Their orders overlap, which
  // delivery notes allow, so each scope gets a note and a number of its own.
  const Json shipment = note({{"shipmentId", 1}});
  const Json session = note({{"buyerId", 1}, {"sessionId", 1}});
  const Json all = note({{"buyerId", 1}});
  EXPECT_EQ(shipment["number"], "LS-2026-00001");
  EXPECT_EQ(session["number"], "LS-2026-00002");
  EXPECT_EQ(all["number"], "LS-2026-00003");
  // 20.00 for A-1 and 3.00 for A-2; the next scope adds 20.00 for A-3 and reaches 43.00. Shipping
  // is left out of a delivery note.
  EXPECT_EQ(session["total"], "23.00");
  EXPECT_EQ(session["order_ids"], Json::array({"A-1", "A-2"}));
  EXPECT_EQ(all["total"], "43.00");
  EXPECT_EQ(all["order_ids"], Json::array({"A-1", "A-3", "A-2"}));  // by running number, first appearance
  EXPECT_EQ(all["session_id"], nullptr);

  // The recorded note is found by its scope: buyer with session and buyer alone lead back to
  // different rows, although the buyer is the same.
  EXPECT_EQ(note({{"buyerId", 1}, {"sessionId", 1}})["id"], session["id"]);
  EXPECT_EQ(note({{"buyerId", 1}})["id"], all["id"]);
  // A shipment decides buyer and session; a buyer given as well is not used.
  EXPECT_EQ(note({{"shipmentId", 1}, {"buyerId", 2}, {"sessionId", 2}})["id"], shipment["id"]);

  // An invoice charges the shipping of an order it holds whole.
  const Json invoice = create({{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 1}});
  // 20.00 + 5.00 shipping for A-1, plus 3.00 for A-2.
  EXPECT_EQ(invoice["total"], "28.00");  // A-1 complete with shipping, A-2 without
  // Split order: with item 12 on another shipment, A-1 is charged no shipping.
  call_ok("create_credit_note", {{"invoiceId", invoice["id"]}});
  // The credit note had to come first, since A-1 would otherwise count as invoiced already. Item
  // 12 is the two vases at 5.00, so shipment 2 now holds 10.00 of A-1 and shipment 1 keeps the
  // rest.
  exec_sql("INSERT INTO shipments (id, buyer_id, session_id) VALUES (2, 1, 1); UPDATE order_items SET shipment_id = 2 "
       "WHERE id = 12");
  EXPECT_EQ(note({{"shipmentId", 2}})["total"], "10.00");
  // Without the split rule the 5.00 shipping would be added here, and it could be charged again
  // with the other part of the order.
  EXPECT_EQ(invoice_for_shipment(2)["total"], "10.00");
}

TEST_F(Documents, AnOrderStandsOnOneInvoiceWhicheverScopeAsks) {
  // Wraps the expected error in a before-and-after comparison of rows and files, so each refusal
  // in this test also proves that nothing was written. The arguments come by value, so adding the
  // kind does not touch the caller's object.
  const auto refused = [&](Json args, const std::string& message) {
    args["kind"] = "invoice";
    const int64_t before = rows("SELECT count(*) FROM documents");
    const auto files = pdfs_in_belege();
    EXPECT_EQ(call_error("create_document", args), message) << args.dump();
    EXPECT_EQ(rows("SELECT count(*) FROM documents"), before) << args.dump();
    EXPECT_EQ(pdfs_in_belege(), files) << args.dump();
  };
  const auto answered = [&](Json args) {
    args["kind"] = "invoice";
    return create(args);
  };

  // The shipment's invoice holds A-1: neither the buyer in the show nor the
  // buyer in all shows invoices it again.
  const Json shipment = answered({{"shipmentId", 1}});
  EXPECT_EQ(shipment["number"], "RE-2026-00001");
  // The show also contains A-2, which is not invoiced yet. The request is still refused as a
  // whole; it is not cut down to the orders that are left.
  refused({{"buyerId", 1}, {"sessionId", 1}}, "Bestellung A-1 steht schon auf RE-2026-00001 — erst stornieren.");
  refused({{"buyerId", 1}}, "Bestellung A-1 steht schon auf RE-2026-00001 — erst stornieren.");

  // The same orders asked for in another scope: the invoice that holds them.
  const Json show = answered({{"buyerId", 2}, {"sessionId", 1}});
  EXPECT_EQ(show["number"], "RE-2026-00002");
  // All shows of buyer 2 hold the same orders as this one show, so the existing invoice is the
  // answer and no refusal is needed.
  EXPECT_EQ(answered({{"buyerId", 2}})["id"], show["id"]);
  // A third way to the same orders, by shipment. The cancelled order must not count as an extra
  // one, or the set would differ from that of the invoice and the request would be refused.
  exec_sql("INSERT INTO shipments (id, buyer_id, session_id) VALUES (3, 2, 1); "
           "UPDATE order_items SET shipment_id = 3 WHERE id IN (31, 41)");  // the cancelled B-2 goes along
  // Without its file the invoice has to be redrawn, even though it is reached through a scope
  // other than the one it was issued for.
  fs::remove(show["path"].get<std::string>());
  const Json again = answered({{"shipmentId", 3}});
  EXPECT_EQ(again["id"], show["id"]);
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["file_exists"], true);  // drawn again under its number

  // Once a credit note cancels it, the orders may go on another invoice, which
  // then holds more than the shipment: the shipment is refused.
  call_ok("create_credit_note", {{"invoiceId", shipment["id"]}});
  EXPECT_EQ(answered({{"buyerId", 1}, {"sessionId", 1}})["number"], "RE-2026-00003");
  // RE-2026-00003 holds A-1 and A-2, the shipment only A-1. The sets differ, so the invoice is not
  // given as the answer, unlike for buyer 2 above.
  refused({{"shipmentId", 1}}, "Bestellung A-1 steht schon auf RE-2026-00003 — erst stornieren.");
  EXPECT_EQ(answered({{"buyerId", 1}, {"sessionId", 2}})["number"], "RE-2026-00004");
  // Orders are grouped by the invoice that holds them, and the verb follows the number of orders
  // in each group.
  refused({{"buyerId", 1}},
          "Bestellungen A-1, A-2 stehen schon auf RE-2026-00003; Bestellung A-3 steht schon auf RE-2026-00004 — erst "
          "stornieren.");
  // Delivery notes go with any scope.
  EXPECT_EQ(create({{"kind", "delivery_note"}, {"buyerId", 1}})["number"], "LS-2026-00001");
  // Belege adds up what the show sold, once: 25.00 cancelled, 28.00 + 12.50 + 20.00.
  EXPECT_EQ(call_ok("find_documents")["invoice_sum"], "60.50");
}

TEST(AlreadyInvoiced, NamesAtMostThreeOrdersOfAnInvoice) {
  using documents::StandingInvoice;
  // The message is built from plain values, so no database is needed. With five orders the first
  // three are named and the other two become a count, which keeps the text short for large
  // invoices.
  const struct {
    std::vector<StandingInvoice> standing;
    const char* message;
  } cases[] = {
      {{{1, "RE-2026-00001", {"A-1"}, false}}, "Bestellung A-1 steht schon auf RE-2026-00001 — erst stornieren."},
      {{{1, "RE-2026-00001", {"A-1", "A-2", "A-3", "A-4", "A-5"}, false}},
       "Bestellungen A-1, A-2, A-3 und 2 weitere stehen schon auf RE-2026-00001 — erst stornieren."},
  };
  for (const auto& c : cases) EXPECT_EQ(documents::already_invoiced_message(c.standing), c.message);
}

TEST_F(Documents, OneLineAndOneOrderAreNamedInTheSingular) {
  // Session 2 holds one order of erika_k with one item.
  for (const char* kind : {"invoice", "delivery_note"}) {
    const std::string pdf = text_of(create({{"kind", kind}, {"buyerId", 1}, {"sessionId", 2}}));
    EXPECT_TRUE(contains(pdf, "1 Position · 1 Artikel")) << kind << pdf;
    // The singular is contained in the plural, so finding "Position" or "Bestellung" proves little
    // by itself; the plural forms have to be ruled out separately.
    EXPECT_FALSE(contains(pdf, "Positionen")) << kind << pdf;
    EXPECT_TRUE(contains(pdf, "Bestellung")) << kind << pdf;
    EXPECT_FALSE(contains(pdf, "Bestellung(en)")) << kind << pdf;
    EXPECT_FALSE(contains(pdf, "Bestellungen")) << kind << pdf;
  }
}

TEST_F(Documents, DeliveryNoteNamesTheInvoiceOfItsScopeUnlessItWasCancelled) {
  const Json invoice = invoice_for_shipment(1);
  const Json note = create({{"kind", "delivery_note"}, {"shipmentId", 1}});
  const std::string pdf = text_of(note);
  // The note found this invoice because both cover shipment 1. Issued in the other order, the note
  // would have had no invoice to name.
  EXPECT_TRUE(contains(pdf, "Rechnung RE-2026-00001")) << pdf;
  EXPECT_TRUE(contains(pdf, "LIEFERSCHEIN\n2 Positionen · 3 Artikel · bitte auf Vollständigkeit prüfen")) << pdf;
  EXPECT_TRUE(contains(pdf, "POS LAUFNR. ARTIKEL MENGE\n")) << pdf;
  EXPECT_TRUE(contains(pdf, "\n2 Positionen · 3 Artikel\nVielen Dank für Ihren Einkauf!\n")) << pdf;
  // A delivery note carries no prices, so not a single euro sign may appear in its text.
  EXPECT_FALSE(contains(pdf, "€")) << pdf;
  EXPECT_FALSE(contains(pdf, "Leistungsdatum")) << pdf;

  // This is RE-2026-00002. Cancelling it keeps its row and number, which is why the replacement at
  // the end of the test is 00003 and not 00002 again.
  const Json session_invoice = create({{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 2}});
  call_ok("create_credit_note", {{"invoiceId", session_invoice["id"]}});
  const Json session_note = create({{"kind", "delivery_note"}, {"buyerId", 1}, {"sessionId", 2}});
  EXPECT_FALSE(contains(text_of(session_note), "Rechnung RE-")) << text_of(session_note);
  // The cancelled invoice is not answered again: its scope gets a new one.
  EXPECT_EQ(create({{"kind", "invoice"}, {"buyerId", 1}, {"sessionId", 2}})["number"], "RE-2026-00003");
}

TEST_F(Documents, AMissingPdfComesBackUnderItsNumberDateAndTotal) {
  const Json first = invoice_for_shipment(1);
  const fs::path path = first["path"].get<std::string>();
  fs::remove(path);
  // The list looks at the disk for this flag; the row itself did not change when the file was
  // removed.
  EXPECT_EQ(call_ok("list_documents")[0]["file_exists"], false);
  // A week later, with the order's price changed meanwhile.
  clock.set(kIssueDay + std::chrono::days{7});
  // A document from before the lines were kept with it, so the items are
  // read as they are now.
  exec_sql("UPDATE order_items SET unit_price = '30.00' WHERE id = 11;"
           "UPDATE documents SET contents = NULL");

  const Json again = invoice_for_shipment(1);
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["number"], "RE-2026-00001");
  EXPECT_EQ(again["created"], false);
  // Number, date and total come from the row and stay as issued, although the clock and the item
  // price have moved on.
  EXPECT_EQ(again["total"], "25.00");
  EXPECT_EQ(again["issued_on"], "2026-06-15");
  EXPECT_EQ(again["file_exists"], true);
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 1);
  const std::string pdf = text_of(again);
  EXPECT_TRUE(contains(pdf, "Datum 15.06.2026")) << pdf;
  // The items now add up to 30.00 + 2 × 5.00 = 40.00, but 25.00 was invoiced. The difference of
  // 25.00 − 40.00 = −15.00 is printed as a correction, so the lines still lead to the recorded
  // total.
  EXPECT_TRUE(contains(pdf, "Warenwert 40,00 €\nKorrektur −15,00 €\nGesamtbetrag 25,00 €")) << pdf;
  EXPECT_EQ(invoice_for_shipment(1)["created"], false);
}

TEST_F(Documents, AFileThatARecordedDocumentNamesIsNeverWrittenOver) {
  // A credit note recorded under the number the next invoice will compute
  // (written by other means than this program's issuing).
  const fs::path belege = s.app->data_dir() / "belege";
  fs::create_directories(belege);
  // The content is a marker: if it can still be read at the end, the file was not replaced.
  test::write_bytes(belege / "RE-2026-00001.pdf", "ALT");
  // Numbers run separately for each kind, so this credit note does not push the invoice sequence
  // on. The next invoice arrives at the same number, and so at the same path. What protects the
  // file is the row that names it; a leftover without a row may be replaced.
  exec_sql(fmt::format("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES "
                   "('credit_note', 'RE-2026-00001', 1, '[]', '2026-01-01', -100, '{}')",
                   (belege / "RE-2026-00001.pdf").string()));
  EXPECT_EQ(call_error("create_document", {{"kind", "invoice"}, {"shipmentId", 1}}),
            fmt::format("Die Datei {} gehört schon zu einem anderen Beleg und wird nicht überschrieben.",
                        (belege / "RE-2026-00001.pdf").string()));
  EXPECT_EQ(test::read_file(belege / "RE-2026-00001.pdf"), "ALT");
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 1);
  // The refusal comes while issuing is under way, so the items must not stay tied to an invoice
  // that does not exist.
  EXPECT_EQ(rows("SELECT count(*) FROM document_items"), 0);
  EXPECT_EQ(pdfs_in_belege(), std::vector<std::string>{"RE-2026-00001.pdf"});
}

TEST_F(Documents, IllFormedTextInRowsStillGivesAReadableDocument) {
  // SQLite does not check text for valid UTF-8, so the CAST puts broken bytes into the columns,
  // and char(0) adds a NUL in the middle of the title.
  exec_sql("UPDATE buyers SET full_name = CAST(X'4572696B61FF20C3' AS TEXT) WHERE id = 2;"
       "UPDATE order_items SET title = CAST(X'5363686166C0AF' AS TEXT) || char(0) || 'x' WHERE id = 31");
  const Json r = create({{"kind", "invoice"}, {"buyerId", 2}});
  const std::string pdf = text_of(r);
  EXPECT_TRUE(contains(pdf, "Erika\xEF\xBF\xBD")) << pdf;  // U+FFFD in place of the broken bytes
  // The text after the broken title can still be read back, down to the total.
  EXPECT_TRUE(contains(pdf, "Gesamtbetrag 12,50 €")) << pdf;
}

TEST_F(Documents, ConcurrentIssuesNeverShareANumber) {
  std::string seed;
  // Twelve buyers, 10 to 21, with one order of one item each. No two requests share an order, so
  // the threads compete only for the number and not for the same goods.
  for (int b = 10; b < 22; ++b)
    seed += fmt::format("INSERT INTO buyers (id, account_id, external_id) VALUES ({0}, 1, 'kunde{0}');"
                        "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                        "payment_status, total_amount, raw_json) VALUES ({0}0, 1, 1, {0}, 'K-{0}', '2026-03-12', 'paid', "
                        "'1.00', '{{}}');"
                        "INSERT INTO order_items (id, order_id, sequence_no, external_id, title, unit_price) VALUES "
                        "({0}00, {0}0, {0}, 'L', 'Ding', '1.00');",
                        b);
  exec_sql(seed);
  // Each thread appends only to its own vector, so no lock is needed; the two are read after the
  // join.
  std::vector<std::string> numbers[2];
  std::thread workers[2];
  for (int t = 0; t < 2; ++t)
    workers[t] = std::thread([&, t] {
      // Thread 0 takes the even buyers and thread 1 the odd ones, six each, so both issue during
      // the same stretch of time.
      for (int b = 10 + t; b < 22; b += 2) {
        const Answer a = test::call(*s.app, "create_document", {{"kind", "invoice"}, {"buyerId", b}});
        // A failed call adds its error text to the list, so it shows up as a foreign entry in the
        // comparison below.
        numbers[t].push_back(a.status == Answer::Status::Ok ? Json::parse(a.json)["number"].get<std::string>() : a.json);
      }
    });
  for (auto& w : workers) w.join();
  std::set<std::string> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  std::set<std::string> expected;
  // A set drops duplicates: if two invoices shared a number, fewer than twelve entries would
  // remain. A gap would show as well, as a number above 00012.
  for (int n = 1; n <= 12; ++n) expected.insert(fmt::format("RE-2026-{:05}", n));
  EXPECT_EQ(all, expected);
  EXPECT_EQ(pdfs_in_belege().size(), 12u);
}

TEST_F(Documents, ALongInvoiceRunsOverPagesWithContinuationHeadsAndPageNumbers) {
  std::string seed = "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city) VALUES "
                     "(5, 1, 'sammler', 'Friederike von Hohenzollern-Sigmaringen', 'Schloßallee 17', '80331', 'München');"
                     "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, "
                     "payment_status, total_amount, raw_json) VALUES (50, 1, 1, 5, 'S-1', '2026-03-12', 'paid', '0', '{}');";
  // Sixty items at 1.00 give the total of 60.00, while the order's own total_amount is 0. Each
  // third title is long, so rows of different text length meet the page breaks.
  for (int i = 1; i <= 60; ++i)
    seed += fmt::format("INSERT INTO order_items (order_id, sequence_no, external_id, title, unit_price) VALUES "
                        "(50, {0}, 'L{0}', '{1}', '1.00');",
                        100 + i, i % 3 ? "Münze" : "Meissener Porzellan Kaffeekanne Zwiebelmuster um 1900, handbemalt");
  exec_sql(seed);
  const Json r = create({{"kind", "invoice"}, {"buyerId", 5}, {"sessionId", 1}});
  const fs::path path = r["path"].get<std::string>();
  const int pages = test::pdf_pages(path);
  // Three pages are the least that include one which is neither first nor last. The assertion
  // stops the test, since the checks per page would say little on a shorter document.
  ASSERT_GE(pages, 3);
  int next_position = 1;
  for (int page = 1; page <= pages; ++page) {
    const auto lines = squeezed_lines(pdf_text(path, page));
    const std::string all = squeezed(pdf_text(path, page));
    EXPECT_TRUE(has_line(lines, fmt::format("Seite {} / {}", page, pages))) << all;
    // Comparing two booleans tests both directions: the heading must be on page 1 and must be
    // missing on the others. The next two checks do the same for the continuation head and the
    // total.
    EXPECT_EQ(has_line(lines, "RECHNUNG"), page == 1) << page;
    EXPECT_EQ(has_line(lines, "Rechnung RE-2026-00001 — Fortsetzung"), page > 1) << page;
    EXPECT_EQ(has_line(lines, "Gesamtbetrag 60,00 €"), page == pages) << page;
    EXPECT_TRUE(contains(all, "Trödelkontor Müller & Söhne")) << page;  // the seller on every page
    // Positions run on across pages.
    for (const auto& line : lines)
      if (line.starts_with(fmt::format("{} #", next_position))) ++next_position;
  }
  // The counter moves on only when the position it waits for appears, and it is kept across pages.
  // It reaches 61 only if 1 to 60 were all found in order; a lost row would stop it there.
  EXPECT_EQ(next_position, 61);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// The first page as laid out: four recipient lines and five detail rows put
// the title at 206 and the headings at 193; two footer rows lift the rule.
TEST(DocumentPdf, FirstPageFollowsTheLayout) {
  test::TempDir dir;
  // The data is filled in by hand and rendered directly, without app or database. The number of
  // recipient, detail and footer rows decides the heights, so adding or removing one here moves
  // the expected baselines below.
  documents::DocumentPdfData d;
  d.kind = documents::DocumentKind::Invoice;
  d.tax_mode = documents::TaxMode::SmallBusiness;
  d.number = "RE-2026-00007";
  d.issue_date = "15.06.2026";
  d.service_date = "12.03.2026";
  d.sender.heading = "Laden";
  d.sender.lines = {"Hauptstraße 5", "12345 Berlin"};
  d.recipient.customer_number = "erika_k";
  d.recipient.lines = {"Firma", "Erika Mustermann", "Lindenstraße 12", "10115 Berlin"};
  d.tracking_number = "T-1";
  // 13 × 10.00 gives the 130.00 checked further down. The two-digit quantity makes its right edge
  // differ from its left, so alignment to the right can be measured.
  d.lines = {documents::make_document_line(1, "Teekanne", 13, std::string("10.00"))};
  d.footer_lines = {"Bank: Sparkasse", "Inhaberin: Jana Müller"};
  auto pdf = documents::render_document_pdf(d);
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_EQ(pdf->pages, 1u);
  const fs::path path = dir.path() / "r.pdf";
  test::write_bytes(path, pdf->bytes);

  const auto page = test::pdf_page_size(path);
  // A4 in points: 210 mm × 72 / 25.4 = 595.2756 and 297 mm × 72 / 25.4 = 841.8898.
  EXPECT_NEAR(page.w, 595.2756, 0.01);
  EXPECT_NEAR(page.h, 841.8898, 0.01);
  const auto words = test::pdf_words(path);
  // A word that is not found fails the expectation and gives an empty placement, so the remaining
  // measurements still run instead of reading through an empty result.
  const auto at = [&](const char* word, test::FontBox box) {
    const auto w = test::find_word(words, word);
    EXPECT_TRUE(w) << word;
    return w ? test::placement(*w, page, false, box) : test::Placement{};
  };
  constexpr double kMm = 2.834646;
  // The right end of the last word with that text (the table's, not the subtitle's).
  const auto right_edge = [&](const char* word) {
    // Each match overwrites the one before, so the last in reading order stays; 0 means that the
    // word was not found. The division turns points into millimetres.
    double right = 0;
    for (const auto& w : words)
      if (w.text == word) right = w.x1 / kMm;
    return right;
  };
  // Baselines are measured in millimetres from the bottom edge, so larger values lie higher: the
  // first item at 183.8 is 9.2 mm below the headings.
  EXPECT_NEAR(at("POS", test::kPlexMonoBox).baseline_mm, 193, 0.2);
  EXPECT_NEAR(at("#001", test::kPlexMonoBox).baseline_mm, 183.8, 0.2);
  EXPECT_NEAR(at("Position", test::kBarlowBox).baseline_mm, 201, 0.2);  // "1 Position · 13 Artikel"
  EXPECT_NEAR(at("GESAMT", test::kPlexMonoBox).x_mm, 179.83936, 0.05);
  EXPECT_NEAR(at("MENGE", test::kPlexMonoBox).x_mm, 131.5328, 0.05);
  EXPECT_NEAR(right_edge("13"), 140, 0.1);  // the quantity ends at its column's edge
  // The two footer rows are 4 mm apart, and the page number shares the baseline of the lower one.
  EXPECT_NEAR(at("Sparkasse", test::kBarlowBox).baseline_mm, 22, 0.2);
  EXPECT_NEAR(at("Jana", test::kBarlowBox).baseline_mm, 18, 0.2);
  EXPECT_NEAR(at("Seite", test::kPlexMonoBox).baseline_mm, 18, 0.2);
  EXPECT_NEAR(documents::document_bottom_limit(d), 34, 1e-4);
  // Amounts end at the right margin, the total in Barlow as well.
  const auto totals = test::lines_of_size(words, page, false, 13);
  // Only the grand total is set in size 13; a second line in that size would make the list differ.
  ASSERT_EQ(totals, std::vector<std::string>{"130,00 €"});
  int at_margin = 0;
  for (const auto& w : words) {
    if (w.text != "€") continue;
    const double right = w.x1 / kMm;
    // An amount may end at 164, the edge of the unit price column, or at 190, which is the page
    // width of 210 less a margin of 20. Counting the second kind makes sure that the totals are
    // not just somewhere on an allowed edge.
    EXPECT_TRUE(std::abs(right - 164) < 0.15 || std::abs(right - 190) < 0.15) << right;
    at_margin += std::abs(right - 190) < 0.15;
  }
  EXPECT_EQ(at_margin, 2);  // the line total and the total
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Finishing a buyer at the pack station issues, and with "print" queues, the
// delivery note of the new shipment; its failures never undo the shipment.
class PackFinishDeliveryNote : public test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    // Items 21 and 51 belong to buyer 1 in different shows. Marking both as packed lets finish()
    // be called for session 1 and for session 2.
    exec_sql("UPDATE order_items SET packed_at = '2026-06-15 11:00:00' WHERE id IN (21, 51)");
  }
  Json finish(int64_t session = 1) { return call_ok("pack_finish", {{"buyerId", 1}, {"sessionId", session}, {"weightKg", 1.5}}); }
};

TEST_F(PackFinishDeliveryNote, CreateIssuesTheNoteForTheNewShipment) {
  set_setting("delivery_note_auto", "create");
  const Json r = finish();
  EXPECT_EQ(r["delivery_note"], "LS-2026-00001");
  EXPECT_EQ(r["delivery_note_queued"], false);
  EXPECT_EQ(r["delivery_note_error"], nullptr);
  const Json docs = call_ok("list_documents");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["shipment_id"], r["shipment_id"]);
  EXPECT_EQ(docs[0]["session_id"], 1);
  // Only A-2 goes into the new shipment. A-1 of the same buyer and show already has shipment 1, so
  // its items must not appear on this note.
  EXPECT_EQ(docs[0]["order_ids"], Json::array({"A-2"}));
  EXPECT_EQ(sql_text("SELECT group_concat(order_item_id) FROM document_items"), "21");
  EXPECT_EQ(rows("SELECT count(*) FROM print_jobs"), 0);
}

TEST_F(PackFinishDeliveryNote, PrintQueuesTheNoteForTheA4Printer) {
  set_setting("delivery_note_auto", "print");
  const Json r = finish();
  EXPECT_EQ(r["delivery_note"], "LS-2026-00001");
  EXPECT_EQ(r["delivery_note_queued"], true);
  const Json doc = call_ok("list_documents")[0];
  // The job points back to the document by id and carries the path of its PDF. It stays pending,
  // because finishing only queues the job and printing happens when the queue is processed.
  EXPECT_EQ(sql_text("SELECT kind || ' ' || ref_id || ' ' || payload_path || ' ' || status FROM print_jobs"),
            "delivery_note " + doc["id"].dump() + " " + doc["path"].get<std::string>() + " pending");
}

TEST_F(PackFinishDeliveryNote, OffOrAFailedNoteLeavesOnlyTheShipment) {
  // With no setting stored the feature is off: no note and no error either, so the caller can tell
  // "off" from "failed".
  const Json off = finish();
  EXPECT_EQ(off["delivery_note"], nullptr);
  EXPECT_EQ(off["delivery_note_error"], nullptr);
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 0);

  set_setting("delivery_note_auto", "print");
  set_setting("sender_street", "");
  set_setting("sender_house_number", "");
  set_setting("sender_name", "");
  // Session 1 was finished above, so the failing case uses the item packed in session 2. The
  // command itself still succeeds, and the problem is reported only in delivery_note_error.
  const Json failed = finish(2);
  EXPECT_EQ(failed["delivery_note"], nullptr);
  EXPECT_EQ(failed["delivery_note_queued"], false);
  EXPECT_EQ(failed["delivery_note_error"],
            "Absenderadresse unvollständig — Einstellungen → Absender (Name/Firma, Straße, PLZ, Ort).");
  // The shipment outlives the failed note, while no document row and no print job are left behind.
  EXPECT_EQ(rows("SELECT count(*) FROM shipments WHERE id = " + failed["shipment_id"].dump()), 1);
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM print_jobs"), 0);
}

}  // namespace
}  // namespace pw
