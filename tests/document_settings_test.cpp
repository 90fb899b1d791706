// Document settings and numbering: reading the eight keys, the checks and
// the all-or-nothing save, the prefixes in force, and the next number of a
// kind by the numbers already issued.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "app_fixture.h"
#include "documents/document_settings.h"
#include "documents/numbering.h"
#include "fakes/test_clock.h"
#include "pdf_readback.h"

namespace pw {
namespace {

using namespace std::chrono;
using documents::DocumentKind;
using nlohmann::json;
using test::call;

// 12:00 UTC on 15 June 2026: every number of these tests carries 2026.
sys_seconds june_2026() { return sys_days{2026y / June / 15} + 12h; }

// The clock stands at june_2026() and one account with one buyer exists before each test body
// runs, so expected numbers are constants and planted documents have a buyer to point at. Tests
// read and save settings through the app's commands, while set_setting() puts a row in place
// without the checks of a save.
class DocumentSettingsTest : public test::AppTest {
 protected:
  json settings() { return json::parse(call(*s.app, "get_document_settings").json); }
  Answer save(const json& record) { return call(*s.app, "save_document_settings", {{"settings", record}}); }
  // A valid record in untidy form: outer spaces, lower case and trailing blank lines are left for
  // the save to normalise. The three next numbers hold junk text, which a save accepts and answers
  // with computed numbers. The refusal cases change one member of this record, so the error comes
  // from that member.
  json record() {
    return {{"tax_mode", "regular"},       {"tax_rate_percent", 19.0},      {"tax_number", " 27/123/45678 "},
            {"vat_id", "DE123456789"},     {"footer", "  IBAN DE12\r\nBIC X \n\n"}, {"invoice_prefix", " re1 "},
            {"delivery_note_prefix", "ls"}, {"credit_note_prefix", "Gs"},    {"next_invoice_number", "X"},
            {"next_delivery_note_number", "Y"}, {"next_credit_note_number", "Z"}};
  }
  // Gives the stored rows as one string in key order, which the inner SELECT fixes. Over no rows
  // group_concat yields NULL, so coalesce turns that into "", and an empty result means that no
  // matching key was written.
  std::string stored_keys() {
    return test::sql_text(*s.app, "SELECT coalesce(group_concat(key || '=' || value, ';'), '') FROM (SELECT key, value FROM settings "
                                  "WHERE key LIKE 'invoice%' OR key LIKE '%_prefix' ORDER BY key)");
  }
  // Plants a row directly, with no PDF behind it. Numbering works from the recorded numbers, so a
  // row is enough to move the sequence, and a number that issuing would not produce can be planted
  // too.
  void document(const std::string& kind, const std::string& number) {
    exec_sql("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) VALUES ('" + kind +
        "', '" + number + "', 1, '[]', '2026-06-15', 0, '/x/" + number + ".pdf')");
  }
  void SetUp() override {
    s.app->use_clock(clock);
    exec_sql("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'DE', 'L', 'r');"
        "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'anna')");
  }
  test::BerlinTime berlin;
  test::TestClock clock{june_2026()};
};

// The answer is compared as text, so the order of the fields and the form 19.0 are fixed along
// with the defaults.
TEST_F(DocumentSettingsTest, FreshDatabaseReadsDefaultsAndFirstNumbersOfTheYear) {
  EXPECT_EQ(call(*s.app, "get_document_settings").json,
            R"({"tax_mode":"","tax_rate_percent":19.0,"tax_number":"","vat_id":"","footer":"","invoice_prefix":"RE",)"
            R"("delivery_note_prefix":"LS","credit_note_prefix":"GS","next_invoice_number":"RE-2026-00001",)"
            R"("next_delivery_note_number":"LS-2026-00001","next_credit_note_number":"GS-2026-00001"})");
}

TEST_F(DocumentSettingsTest, StoredRateReadsOnlyAsAPlainDecimalNumber) {
  // Text that is not entirely a plain number gives the default 19, not the part that could be
  // read: "7 " gives 19, not 7, and "19,5" gives 19 for the same reason.
  const std::pair<const char*, double> cases[] = {{"7.5", 7.5}, {"0", 0},     {"19,5", 19}, {" 7", 19},
                                                  {"7 ", 19},   {"abc", 19},  {"nan", 19},  {"", 19}};
  for (const auto& [stored, rate] : cases) {
    set_setting("invoice_tax_rate", stored);
    EXPECT_EQ(settings()["tax_rate_percent"].get<double>(), rate) << stored;
  }
  // A "-0" that an earlier save let through reads as the rate 0, never as "-0".
  for (const char* stored : {"-0", "-0.0"}) {
    set_setting("invoice_tax_rate", stored);
    const double rate = settings()["tax_rate_percent"].get<double>();
    // -0.0 == 0 is true in floating point, so the comparison alone would let a negative zero pass;
    // signbit tells the two apart.
    EXPECT_TRUE(rate == 0 && !std::signbit(rate)) << stored << " → " << rate;
  }
}

TEST_F(DocumentSettingsTest, SaveStoresNormalisedValuesAndAnswersTheNextNumbersUnderThem) {
  // The row is planted under the normalised prefix. " re1 " must become RE1 before the number is
  // looked up, otherwise the answer below could not be RE1-2026-00008.
  document("invoice", "RE1-2026-00007");
  const Answer a = save(record());
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  EXPECT_EQ(a.json, R"({"tax_mode":"regular","tax_rate_percent":19.0,"tax_number":"27/123/45678",)"
                    R"("vat_id":"DE123456789","footer":"IBAN DE12\r\nBIC X","invoice_prefix":"RE1",)"
                    R"("delivery_note_prefix":"LS","credit_note_prefix":"GS","next_invoice_number":"RE1-2026-00008",)"
                    R"("next_delivery_note_number":"LS-2026-00001","next_credit_note_number":"GS-2026-00001"})");
  // The rate 19.0 is stored as "19", and the line break inside the footer survives while the blank
  // end is cut.
  EXPECT_EQ(stored_keys(), "credit_note_prefix=GS;delivery_note_prefix=LS;invoice_footer=IBAN DE12\r\nBIC X;"
                           "invoice_prefix=RE1;invoice_tax_mode=regular;invoice_tax_number=27/123/45678;"
                           "invoice_tax_rate=19;invoice_vat_id=DE123456789");

  json r = record();
  r["tax_rate_percent"] = 7.5;
  r["tax_mode"] = "";
  r["invoice_prefix"] = "reß";  // full upper-casing: RESS
  ASSERT_EQ(save(r).status, Answer::Status::Ok);
  EXPECT_EQ(setting("invoice_tax_rate"), "7.5");
  EXPECT_EQ(setting("invoice_tax_mode"), "");
  EXPECT_EQ(setting("invoice_prefix"), "RESS");
  // The record is also accepted as the array of its values in field order.
  const json full = record();
  // The array is built from kDocumentSettingsFields, so it follows the field order the program
  // itself uses; at() throws if record() lacks one of those fields.
  json as_array = json::array();
  for (const std::string_view key : documents::kDocumentSettingsFields) as_array.push_back(full.at(std::string(key)));
  EXPECT_EQ(call(*s.app, "save_document_settings", {{"settings", as_array}}).status, Answer::Status::Ok);
}

TEST_F(DocumentSettingsTest, SaveRefusesBadValuesBeforeWritingAnything) {
  // Limits met here: the mode is matched exactly, without trimming or case folding; a prefix has
  // at most six characters, and RECHNUN has seven; Ü does not count as a letter. The last case
  // passes the form check and fails only on comparison, because "re1" and the record's " re1 "
  // both normalise to RE1.
  const struct {
    const char* member;
    json value;
    const char* message;
  } cases[] = {
      {"tax_mode", "Regular", "Unbekannter Steuermodus."},
      {"tax_mode", " regular", "Unbekannter Steuermodus."},
      {"tax_rate_percent", 100.5, "Der Steuersatz muss zwischen 0 und 100 % liegen."},
      {"tax_rate_percent", -1, "Der Steuersatz muss zwischen 0 und 100 % liegen."},
      {"tax_rate_percent", -0.0, "Der Steuersatz muss zwischen 0 und 100 % liegen."},
      {"invoice_prefix", "R-E", "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"invoice_prefix", "RECHNUN", "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"delivery_note_prefix", "   ", "Lieferschein-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"credit_note_prefix", "GÜ", "Gutschrift-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"credit_note_prefix", "G S", "Gutschrift-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE."},
      {"credit_note_prefix", "re1", "Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe."},
  };
  for (const auto& c : cases) {
    json r = record();
    r[c.member] = c.value;
    EXPECT_EQ(test::error_text(save(r)), c.message) << c.member << " = " << c.value;
  }
  // Still empty after all the refused saves, although most members of each record were valid: the
  // checks come before the first write.
  EXPECT_EQ(stored_keys(), "");
  // A discarded JSON value serves as the mark for "leave this member out", since null is itself a
  // value to be tested.
  const auto refused = [&](const char* member, const json& value) {
    json r = record();
    if (value.is_discarded()) r.erase(member);
    else r[member] = value;
    return test::error_text(save(r));
  };
  EXPECT_EQ(refused("footer", json(json::value_t::discarded)),
            "Ungültiges Argument „settings“ für den Befehl „save_document_settings“: Feld „footer“ fehlt");
  EXPECT_EQ(refused("tax_rate_percent", "19"),
            "Ungültiges Argument „settings“ für den Befehl „save_document_settings“: Feld „tax_rate_percent“: Zahl "
            "erwartet");
  // The next numbers are not taken over from the record, yet they must be present as text: null is
  // refused.
  EXPECT_EQ(refused("next_credit_note_number", nullptr),
            "Ungültiges Argument „settings“ für den Befehl „save_document_settings“: Feld „next_credit_note_number“: "
            "Text erwartet");
  EXPECT_EQ(stored_keys(), "");
}

TEST_F(DocumentSettingsTest, ASaveThatFailsHalfwayLeavesTheOldSettings) {
  set_setting("invoice_tax_mode", "differenz");
  // RAISE(ABORT) undoes only the statement that fired the trigger. Settings written earlier in the
  // same save disappear only if the save rolls back its whole transaction, and "differenz" instead
  // of "regular" below shows that it does.
  exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'credit_note_prefix' "
      "BEGIN SELECT RAISE(ABORT, 'voll'); END");
  const std::string error = test::error_text(save(record()));
  EXPECT_TRUE(error.starts_with("Datenbankfehler: ")) << error;
  EXPECT_EQ(stored_keys(), "invoice_tax_mode=differenz");
}

TEST_F(DocumentSettingsTest, NextNumberFollowsTheHighestRunningNumberOfKindPrefixAndYear) {
  // Prefix and year are passed in, so the clock plays no part here. Number and error text come
  // back through the same string, which lets one comparison cover both.
  auto next = [&](DocumentKind kind, const char* prefix, int year) {
    auto conn = s.app->db().lock();
    auto n = documents::next_document_number(*conn, kind, prefix, year);
    return n ? *n : n.error().text();
  };
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2026), "RE-2026-00001");
  document("invoice", "RE-2026-00041");
  document("invoice", "RE-2026-00009");
  document("invoice", "RE-2025-00317");
  document("delivery_note", "RE-2026-00500");  // another kind under a shared prefix does not count
  document("invoice", "RE-2026-00x77");         // not a plain number: not counted
  document("invoice", "RE2-2026-00900");
  document("invoice", "RE-20260-00900");
  // 41 + 1: the highest number counts, not the last inserted, which was 9. Of the rows above, 500
  // has another kind, x77 is no number, and the two 900s belong to the prefix RE2 and the year
  // 20260.
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2026), "RE-2026-00042");
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2025), "RE-2025-00318");
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2027), "RE-2027-00001");
  EXPECT_EQ(next(DocumentKind::DeliveryNote, "LS", 2026), "LS-2026-00001");
  EXPECT_EQ(next(DocumentKind::Invoice, "RG", 2026), "RG-2026-00001");
  // Past 99,999 the sequence goes on by number, not by text order.
  document("invoice", "RE-2026-99999");
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2026), "RE-2026-100000");
  document("invoice", "RE-2026-100000");
  // As text "99999" sorts after "100000", so a text maximum would give 100000 a second time.
  EXPECT_EQ(next(DocumentKind::Invoice, "RE", 2026), "RE-2026-100001");
  // Wildcards in a prefix are plain characters.
  document("invoice", "A_-2026-00005");
  // Used as a LIKE pattern, A% would also match the A_ row and give 00006.
  EXPECT_EQ(next(DocumentKind::Invoice, "A%", 2026), "A%-2026-00001");
  EXPECT_EQ(next(DocumentKind::Invoice, "A_", 2026), "A_-2026-00006");
  // 4294967295 is the largest unsigned 32-bit value. Adding one must give the error, not wrap
  // round to a low number that may have been issued already.
  document("invoice", "X-2026-4294967295");
  EXPECT_EQ(next(DocumentKind::Invoice, "X", 2026), "Keine freie Belegnummer mehr unter X-2026-.");
}

TEST_F(DocumentSettingsTest, PrefixesAreCheckedAgainWhenADocumentIsNumbered) {
  auto issue_prefix = [&](DocumentKind kind) {
    auto conn = s.app->db().lock();
    auto p = documents::prefix_for_issue(*conn, kind);
    return p ? *p : p.error().text();
  };
  auto preview = [&] { return settings()["next_invoice_number"].get<std::string>(); };
  // A stored blank prefix counts as not set and falls back to RE, whereas a save refuses a blank
  // one.
  set_setting("invoice_prefix", "   ");
  EXPECT_EQ(issue_prefix(DocumentKind::Invoice), "RE");
  EXPECT_EQ(preview(), "RE-2026-00001");
  // Stored values are checked but not repaired: "re" is refused here, although a save would turn
  // it into RE.
  for (const char* stored : {"../etc", "re", "R E", "ABCDEFG"}) {
    set_setting("invoice_prefix", stored);
    EXPECT_EQ(issue_prefix(DocumentKind::Invoice), "Rechnungs-Präfix: 1–6 Buchstaben/Ziffern, z. B. RE.") << stored;
  }
  // The clash is with the default LS of the delivery note, for which no row is stored. Both kinds
  // that share the prefix are refused, while the credit note still gets its own.
  set_setting("invoice_prefix", "LS");
  EXPECT_EQ(issue_prefix(DocumentKind::Invoice),
            "Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe.");
  EXPECT_EQ(issue_prefix(DocumentKind::DeliveryNote),
            "Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe.");
  EXPECT_EQ(issue_prefix(DocumentKind::CreditNote), "GS");
}

TEST_F(DocumentSettingsTest, TheYearIsTheLocalOne) {
  // 23:30 UTC on New Year's Eve is half past midnight in Berlin.
  clock.set(sys_days{2026y / December / 31} + 23h + 30min);
  // A year taken from UTC would give RE-2026-00001 here.
  EXPECT_EQ(settings()["next_invoice_number"], "RE-2027-00001");
}

}  // namespace
}  // namespace pw
