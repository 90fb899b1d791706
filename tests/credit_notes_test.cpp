// Credit notes and the document list: cancelling an invoice in full (never
// for more than its amount), refusals, a lost credit note PDF, and the list
// with its filters, limit, references and broken rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document_fixture.h"

namespace pw {
namespace {

using test::contains;
using test::pdf_text;
using test::squeezed;

namespace fs = std::filesystem;

// Fixture for cancelling invoices through the create_credit_note command and reading the resulting
// PDF back as text, so a test can compare the answered record with the printed page.
class CreditNotes : public test::DocumentTest {
 protected:
  // Leaves the "note" key out entirely when no reason is given, so the default call covers a
  // missing argument rather than an explicit null.
  Json credit(const Json& invoice, const Json& note = nullptr) {
    Json args = {{"invoiceId", invoice["id"]}};
    if (!note.is_null()) args["note"] = note;
    return call_ok("create_credit_note", args);
  }
  std::string text_of(const Json& record) { return squeezed(pdf_text(record["path"].get<std::string>())); }
};

TEST_F(CreditNotes, ACreditNoteCancelsTheInvoiceInFull) {
  const Json invoice = invoice_for_shipment(1);
  // The credit note is issued 30 days after the invoice, so the two dates differ: the page must
  // show its own date, 15.07.2026, beside the service date 15.06.2026. With one shared day a
  // mix-up would go unnoticed.
  clock.set(kIssueDay + std::chrono::days{30});
  // The blanks around the reason are there to be trimmed; both the record and the page carry it
  // without them.
  const Json note = credit(invoice, "  Ware beim Versand beschädigt  ");
  EXPECT_EQ(note["number"], "GS-2026-00001");
  EXPECT_EQ(note["kind"], "credit_note");
  EXPECT_EQ(note["created"], true);
  // The invoice total with its sign turned: 20.00 of goods plus 5.00 shipping gives -25.00. The
  // record uses a plain hyphen and a decimal point, the page a real minus sign and a comma.
  EXPECT_EQ(note["total"], "-25.00");
  EXPECT_EQ(note["reference_number"], "RE-2026-00001");
  EXPECT_EQ(note["note"], "Ware beim Versand beschädigt");
  EXPECT_EQ(note["shipment_id"], 1);
  EXPECT_EQ(note["session_id"], 1);
  EXPECT_EQ(note["order_ids"], Json::array({"A-1"}));
  EXPECT_EQ(note["issued_on"], "2026-07-15");
  // The credit note gets item links of its own, to the same order items as the invoice.
  EXPECT_EQ(sql_text("SELECT group_concat(order_item_id) FROM document_items WHERE document_id = " +
                 note["id"].dump()),
            "11,12");

  const std::string pdf = text_of(note);
  // Goods and shipping are printed as positive amounts and only the final credit carries the
  // minus. A failing part prints the whole page text, so the difference can be read from the
  // output.
  for (const char* part :
       {"Gutschrift-Nr. GS-2026-00001", "Datum 15.07.2026", "Leistungsdatum 15.06.2026", "zu Rechnung RE-2026-00001",
        "GUTSCHRIFT\nRechnungskorrektur zu RE-2026-00001 — die Rechnung wird vollständig storniert\n"
        "Grund: Ware beim Versand beschädigt\nPOS LAUFNR. ARTIKEL MENGE EINZEL GESAMT\n",
        "2 #004 Vase 2 5,00 € 10,00 €", "Warenwert 20,00 €\nVersandkosten 5,00 €\nGutschriftbetrag −25,00 €\n",
        "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.\n"
        "Der Betrag wird erstattet bzw. mit offenen Forderungen verrechnet.\n"})
    EXPECT_TRUE(contains(pdf, part)) << part << " in\n" << pdf;

  // The newest document comes first, so index 0 is the credit note and index 1 the invoice. The
  // link is visible from both ends: the invoice names what cancelled it, the credit note what it
  // refers to.
  const Json list = call_ok("list_documents");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["cancelled_by"], "GS-2026-00001");
  EXPECT_EQ(list[0]["reference_number"], "RE-2026-00001");
  // The cancelled invoice stays as it is; its scope gets a new one.
  EXPECT_EQ(invoice_for_shipment(1)["number"], "RE-2026-00002");
}

TEST_F(CreditNotes, NeverCreditsMoreThanTheInvoice) {
  // Set before the invoice is issued, because an invoice keeps the tax mode it was made under.
  set_setting("invoice_tax_mode", "regular");
  const Json invoice = invoice_for_shipment(1);
  // now 40.00 of items on a 25.00 invoice that kept no lines of its own
  exec_sql("UPDATE order_items SET unit_price = '30.00' WHERE id = 11;"
           "UPDATE documents SET contents = NULL");
  const Json note = credit(invoice);
  // The credit follows the invoice's stored total, not today's item prices.
  EXPECT_EQ(note["total"], "-25.00");
  EXPECT_EQ(note["note"], nullptr);
  const std::string pdf = text_of(note);
  // The items now add up to 40,00, so a correction line of 25 − 40 = −15,00 brings the sum back to
  // the invoice amount. In the test above the gap was +5,00 and was printed as shipping.
  EXPECT_TRUE(contains(pdf, "Warenwert 40,00 €\nKorrektur −15,00 €\nGutschriftbetrag −25,00 €\n")) << pdf;
  // The tax is taken out of the gross amount: 25.00 / 1.19 = 21.01 net, which leaves 3.99 tax,
  // both printed as negative.
  EXPECT_TRUE(contains(pdf, "Nettobetrag −21,01 € · enthaltene Umsatzsteuer 19 % −3,99 €")) << pdf;
  EXPECT_FALSE(contains(pdf, "Grund:")) << pdf;
}

TEST_F(CreditNotes, RefusalsNameWhatStandsInTheWay) {
  const Json invoice = invoice_for_shipment(1);
  // A delivery note for the same shipment: a document that exists but has the wrong kind, unlike
  // id 999, which matches nothing.
  const Json delivery = create({{"kind", "delivery_note"}, {"shipmentId", 1}});
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", 999}}), "Rechnung existiert nicht (mehr).");
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", delivery["id"]}}),
            "Nur Rechnungen können per Gutschrift storniert werden.");
  // An invoice that kept neither its tax mode nor its lines (issued before
  // documents kept them) depends on the settings and items of today.
  exec_sql("UPDATE documents SET tax_mode = NULL, contents = NULL WHERE id = " + invoice["id"].dump());
  // The item links are still there at this point, so the missing tax mode is the sole obstacle.
  // The next step sets the mode and removes the links, which brings up the other refusal.
  set_setting("invoice_tax_mode", "");
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", invoice["id"]}}),
            "Steuermodus fehlt: Einstellungen → Rechnung & Lieferschein.");
  set_setting("invoice_tax_mode", "differenz");
  exec_sql("DELETE FROM document_items WHERE document_id = " + invoice["id"].dump());
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", invoice["id"]}}),
            "Die Positionen der Rechnung sind nicht mehr vorhanden (Testdaten entfernt?).");
  // A refused attempt must leave no document behind. The first successful credit below accordingly
  // still gets GS-2026-00001.
  EXPECT_EQ(rows("SELECT count(*) FROM documents WHERE kind = 'credit_note'"), 0);

  const Json second = create({{"kind", "invoice"}, {"buyerId", 2}});
  // A reason made of blanks counts as no reason and is stored as null.
  const Json note = credit(second, "   ");
  EXPECT_EQ(note["note"], nullptr);
  // A second credit for the same invoice is refused while the first one's PDF is in place; the
  // next test shows the same call with the PDF gone.
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", second["id"]}}),
            "Rechnung RE-2026-00002 ist bereits durch GS-2026-00001 storniert.");
  EXPECT_EQ(call_error("create_credit_note", {{"invoiceId", note["id"]}}),
            "Nur Rechnungen können per Gutschrift storniert werden.");
}

TEST_F(CreditNotes, ALostCreditNotePdfComesBackUnderItsNumber) {
  const Json invoice = invoice_for_shipment(1);
  const Json note = credit(invoice, "Retoure");
  fs::remove(note["path"].get<std::string>());
  // Asked again without a reason: the existing record is answered with created false and its file
  // is written anew. The reason on the page must therefore come from the stored note.
  const Json again = credit(invoice);
  EXPECT_EQ(again["id"], note["id"]);
  EXPECT_EQ(again["number"], "GS-2026-00001");
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["file_exists"], true);
  EXPECT_TRUE(contains(text_of(again), "Grund: Retoure\n")) << text_of(again);
  EXPECT_TRUE(contains(text_of(again), "Gutschriftbetrag −25,00 €")) << text_of(again);
  // The invoice and its one credit note; rebuilding the file added no third row.
  EXPECT_EQ(rows("SELECT count(*) FROM documents"), 2);
}

// Writes document rows straight into the database, which allows states the commands would refuse,
// such as two credit notes for one invoice or order ids that are not JSON.
class DocumentList : public test::DocumentTest {
 protected:
  // The base set-up has to run first: this one needs s.app, and its rows refer to buyers, sessions
  // and a shipment that must already exist.
  void SetUp() override {
    DocumentTest::SetUp();
    const std::string belege = (s.app->data_dir() / "belege").string();
    fs::create_directories(belege);
    // Documents 3 and 5 point at fehlt.pdf and RE-2.pdf, which are not written, so their records
    // must report a missing file.
    for (const char* file : {"RE-1.pdf", "GS-1.pdf", "LS-1.pdf"}) test::write_bytes(fs::path(belege) / file, "%PDF");
    exec_sql(fmt::format(R"sql(
      INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path, reference_id, note) VALUES
        (1, 'invoice', 'RE-2026-00001', 1, 1, 1, '["A-1"]', '2026-06-01', 2500, '{0}/RE-1.pdf', NULL, NULL),
        (2, 'credit_note', 'GS-2026-00001', 1, 1, 1, '["A-1"]', '2026-06-02', -1234, '{0}/GS-1.pdf', 1, 'Retoure'),
        (3, 'credit_note', 'GS-2026-00002', 1, 1, 1, '["A-1"]', '2026-06-03', -1234, '{0}/fehlt.pdf', 1, NULL),
        (4, 'delivery_note', 'LS-2026-00001', 2, NULL, NULL, '[1, 2]', '2026-06-04', 0, '{0}/LS-1.pdf', NULL, NULL),
        (5, 'invoice', 'RE-2026-00002', 1, 2, NULL, 'kein json', '2026-06-05', 2000, '{0}/RE-2.pdf', NULL, NULL);
    )sql", belege));
  }
  // Keeps the order of the answer, so comparing the ids checks the sorting as well as the
  // selection.
  std::vector<int64_t> ids(const Json& args) {
    std::vector<int64_t> out;
    for (const auto& r : call_ok("list_documents", args)) out.push_back(r["id"].get<int64_t>());
    return out;
  }
};

TEST_F(DocumentList, RecordsCarryNamesReferencesAndTheStateOfTheirFile) {
  const Answer a = test::call(*s.app, "list_documents", {{"limit", 5}});
  const Json list = Json::parse(a.json);
  ASSERT_EQ(list.size(), 5u);
  const std::string belege = (s.app->data_dir() / "belege").string();
  // Compares the dumped text, so key order, names and value types all count. Index 3 is document
  // 2, since the list runs from 5 down to 1, and its -1234 cents become "-12.34". created_at is
  // set by the database on insert and is therefore taken from the record itself.
  EXPECT_EQ(list[3].dump(),
            fmt::format(R"({{"id":2,"kind":"credit_note","number":"GS-2026-00001","buyer_id":1,"session_id":1,)"
                        R"("shipment_id":1,"order_ids":["A-1"],"issued_on":"2026-06-02","total":"-12.34",)"
                        R"("currency":"EUR","path":"{}/GS-1.pdf","created_at":{},"created":false,)"
                        R"("buyer_username":"erika_k","buyer_name":"Erika Mustermann","session_title":"Live 12.03.",)"
                        R"("file_exists":true,"reference_number":"RE-2026-00001","cancelled_by":null,"note":"Retoure"}})",
                        belege, list[3]["created_at"].dump()));
  EXPECT_EQ(list[4]["cancelled_by"], "GS-2026-00002");  // the newest of the two
  EXPECT_EQ(list[2]["file_exists"], false);
  EXPECT_EQ(list[1]["order_ids"], Json::array());  // numbers, not texts
  EXPECT_EQ(list[1]["buyer_name"], nullptr);
  EXPECT_EQ(list[1]["session_id"], nullptr);
  EXPECT_EQ(list[1]["session_title"], nullptr);
  EXPECT_EQ(list[0]["order_ids"], Json::array());  // not JSON at all
}

TEST_F(DocumentList, FiltersCombineAndTheLimitFollowsTheDatabaseRule) {
  EXPECT_EQ(ids(Json::object()), (std::vector<int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(ids({{"shipmentId", 1}}), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(ids({{"buyerId", 1}, {"sessionId", 2}}), (std::vector<int64_t>{5}));
  // Filters must all hold at once: buyer 2 has only document 4, and that one has no session.
  EXPECT_EQ(ids({{"buyerId", 2}, {"sessionId", 1}}), std::vector<int64_t>{});
  // A null filter counts as not given. The limit applies after filtering: buyer 1 has 5, 3, 2 and
  // 1, so two remain as 5 and 3, whereas cutting first would leave 5 and 4 and then just 5.
  EXPECT_EQ(ids({{"shipmentId", nullptr}, {"buyerId", 1}, {"limit", 2}}), (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(ids({{"limit", 0}}), std::vector<int64_t>{});
  // As with SQLite's LIMIT, a negative number means no limit, while 0 gives an empty list.
  EXPECT_EQ(ids({{"limit", -1}}).size(), 5u);
  EXPECT_EQ(call_error("list_documents", {{"limit", "viele"}}),
            "Ungültiges Argument „limit“ für den Befehl „list_documents“: Ganzzahl erwartet, Text erhalten");
}

TEST_F(DocumentList, ARowThatDoesNotFitEndsTheListWithADatabaseError) {
  // SQLite stores 'viel' as text because it cannot be turned into a number, so the insert works
  // and the reading fails. One such row fails the whole list instead of being skipped silently.
  exec_sql("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES "
       "('invoice', 'RE-X', 1, '[]', '2026-06-06', 'viel', '/x.pdf')");
  EXPECT_TRUE(call_error("list_documents").starts_with("Datenbankfehler: ")) << call_error("list_documents");
}

}  // namespace
}  // namespace pw
