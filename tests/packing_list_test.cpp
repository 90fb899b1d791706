// Packing lists: who is listed and in which order, the file name, pages per
// group with continuation heads and page numbers, the rows, and the head's
// place on the page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "document_fixture.h"
#include "documents/packing_list.h"

namespace pw {
namespace {

using test::contains;
using test::pdf_text;
using test::squeezed;
using test::squeezed_lines;

namespace fs = std::filesystem;

// Stream 1: carl 7 pieces, dora 5, Bert and anna 3 each (Bert's user name
// sorts first), fritz 2 in a pending order, eve only in a cancelled order.
// anna also bought without a stream.
constexpr const char* kShow = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ref');
INSERT INTO sessions (id, title, started_at) VALUES (1, 'Live 12.03.', '2026-03-12 18:00:00');
INSERT INTO buyers (id, account_id, external_id, full_name, company, street, street_extra, postal_code, city, country_code) VALUES
  (1, 1, 'anna', 'Anna Alt', NULL, 'Weg 1', '', '50667', NULL, 'DE'),
  (2, 1, 'Bert', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (3, 1, 'carl', 'Carl C', 'Atelier C', 'Ring 2', 'Hof', '1010', 'Wien', 'AT'),
  (4, 1, 'dora', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (5, 1, 'eve', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (6, 1, 'Fritz_B', NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) VALUES
  (1, 1, 1, 1, 'O1', '2026-03-12', 'paid', '{}'), (2, 1, 1, 2, 'O2', '2026-03-12', 'paid', '{}'),
  (3, 1, 1, 3, 'O3', '2026-03-12', 'paid', '{}'), (4, 1, 1, 4, 'O4', '2026-03-12', 'paid', '{}'),
  (5, 1, 1, 5, 'O5', '2026-03-12', 'cancelled', '{}'), (6, 1, 1, 6, 'O6', '2026-03-12', 'pending', '{}'),
  (7, 1, NULL, 1, 'O7', '2026-03-13', 'paid', '{}');
INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price, storage_slot) VALUES
  (1, 3, 'a1', 'Teller', 3, '2.00', NULL),
  (2, 8, 'b1', 'Buch', 1, NULL, 'B-1'), (2, 9, 'b2', 'Bild', 2, '12,50', NULL),
  (3, 1234, 'c1', 'Münzen', 7, '1.00', 'Fach-Links-Oben-12'),
  (4, 7, 'd1', 'Vase blau', 2, '12.50', NULL), (4, NULL, 'd2', 'Ohne Nummer', 3, NULL, NULL),
  (5, 5, 'e1', 'Storniert', 1, '9.00', NULL),
  (6, 6, 'f1', 'Schal', 0, '4.00', NULL), (6, 10, 'f2', 'Mütze', 2, '3.00', NULL),
  (7, NULL, 'a2', 'Lampe', 1, '20.00', NULL);
)sql";

// Every test starts from the same show in a fresh fixture. SetUp installs the fixed clock and
// inserts the rows, and a test then calls list() and reads the written PDF back as text. The ids
// in the seed are fixed, so tests can name buyers and sessions by number: buyer 5 is eve, whose
// only order is cancelled, and buyer 6 is Fritz_B.
class PackingLists : public ::testing::Test, public test::AppSteps {
 protected:
  void SetUp() override {
    // The time appears both in the head of each list and in the file name, so the clock must be
    // replaced before the first list is made, or the exact paths expected below would not match.
    s.app->use_clock(clock);
    exec_sql(kShow);
  }
  App& app() override { return *s.app; }
  Json list(const Json& args) { return call_ok("create_packing_list", args); }
  // The user names heading the pages, in page order.
  std::vector<std::string> page_heads(const fs::path& pdf, int pages) {
    std::vector<std::string> heads;
    for (int p = 1; p <= pages; ++p) {
      const auto lines = squeezed_lines(pdf_text(pdf, p));
      heads.push_back(lines.size() > 1 ? lines[1] : "");
    }
    return heads;
  }
  // Members are built in this order and destroyed in reverse, so the time setting and the clock
  // exist before the app and outlive it.
  test::BerlinTime berlin;
  test::TestClock clock{test::kDocumentDay};
  test::SetUpApp s;
};

TEST_F(PackingLists, ASessionListsEveryBuyerWithTheMostPiecesFirst) {
  const Json r = list({{"sessionId", 1}});
  // Five of the six buyers: the pending order counts, the cancelled one does not. Each group fits
  // on one page, hence five pages as well.
  EXPECT_EQ(r["customers"], 5);
  EXPECT_EQ(r["pages"], 5);
  const fs::path path = r["path"].get<std::string>();
  // Without a buyerId the name says "alle-kunden". The final dot of the title would become a
  // hyphen, but hyphens at the end are dropped.
  EXPECT_EQ(path, s.app->data_dir() / "packlisten" / "packliste_live-12-03_alle-kunden_20260615-140000.pdf");
  EXPECT_EQ(page_heads(path, 5), (std::vector<std::string>{"carl 7 Artikel", "dora 5 Artikel", "Bert 3 Artikel",
                                                            "anna 3 Artikel", "Fritz_B 2 Artikel"}));
  const std::string carl = squeezed(pdf_text(path, 1));
  // The compartment is cut to nine characters plus "…". The quantity stands before the title and
  // again before the unit price, and the sum is 7 × 1.00.
  for (const char* part : {"PACKLISTE Live 12.03. · 15.06.2026 14:00\ncarl 7 Artikel\nCarl C 7,00 €\n",
                           "Atelier C\nRing 2\nHof\n1010 Wien\nAT\n", "✓ LAUFNR. ARTIKEL FACH PREIS\n",
                           "#1234 7× Münzen Fach-Link… 7× 1,00 €\n", "1 Position · 7 Artikel · Summe 7,00 €\n",
                           "Laufnummern aufsteigend = Laufreihenfolge am Schrank Seite 1 / 5"})
    EXPECT_TRUE(contains(carl, part)) << part << " in\n" << carl;
  const std::string dora = squeezed(pdf_text(path, 2));
  // No running number first; a missing price leaves the column empty; the
  // total counts 2 × 12.50.
  EXPECT_TRUE(contains(dora, "#--- 3× Ohne Nummer\n#007 2× Vase blau 2× 12,50 €\n")) << dora;
  EXPECT_TRUE(contains(dora, "2 Positionen · 5 Artikel · Summe 25,00 €")) << dora;
  // Here the sum is 4.00 for the scarf plus 2 × 3.00 for the caps.
  const std::string fritz = squeezed(pdf_text(path, 5));
  // Quantity 0 adds no piece but its price once.
  EXPECT_TRUE(contains(fritz, "2 Positionen · 2 Artikel · Summe 10,00 €")) << fritz;
  const std::string anna = squeezed(pdf_text(path, 4));
  EXPECT_TRUE(contains(anna, "anna 3 Artikel\nAnna Alt 6,00 €\n")) << anna;
  // A missing city leaves the postal code alone on its line, and the empty street_extra produces
  // no blank line between the two.
  EXPECT_TRUE(contains(anna, "Weg 1\n50667\n")) << anna;
  EXPECT_FALSE(contains(anna, "Lampe")) << anna;  // bought without a stream
  EXPECT_FALSE(contains(squeezed(pdf_text(path)), "Storniert"));
}

TEST_F(PackingLists, OneBuyerOrAllSessionsNameTheFile) {
  // The two ids filter independently: both together give one buyer's items in one session, while
  // buyerId alone spans all sessions and also reaches orders without one.
  const Json one = list({{"sessionId", 1}, {"buyerId", 6}});
  EXPECT_EQ(one["customers"], 1);
  EXPECT_EQ(fs::path(one["path"].get<std::string>()).filename(), "packliste_live-12-03_fritz-b_20260615-140000.pdf");
  const Json everywhere = list({{"buyerId", 1}});
  EXPECT_EQ(fs::path(everywhere["path"].get<std::string>()).filename(),
            "packliste_alle-sessions_anna_20260615-140000.pdf");
  // The lamp has no running number, so "#---" stands in its place, and a quantity of 1 is printed
  // neither before the title nor before the price.
  EXPECT_TRUE(contains(squeezed(pdf_text(everywhere["path"].get<std::string>())), "#--- Lampe 20,00 €"));
  // An explicit null for buyerId is not rejected, and an unknown session ends in the same message
  // as a buyer without items.
  EXPECT_EQ(call_error("create_packing_list", {{"sessionId", 77}, {"buyerId", nullptr}}),
            "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.");
}

// A session title with umlauts names the file readably, and a title that
// looks like a path cannot lead out of the folder.
TEST_F(PackingLists, AnUmlautTitleNamesTheFileReadablyInsideItsFolder) {
  exec_sql("UPDATE sessions SET title = 'Verkäufe ../../Größe' WHERE id = 1");
  // Between the two words stand seven characters, a space, four dots and two slashes. Each becomes
  // one hyphen and runs are not merged, so no separator is left that could start another folder.
  const fs::path path = list({{"sessionId", 1}})["path"].get<std::string>();
  EXPECT_EQ(path,
            s.app->data_dir() / "packlisten" / "packliste_verkaeufe-------groesse_alle-kunden_20260615-140000.pdf");
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(PackingLists, NothingBoughtWritesNoFile) {
  EXPECT_EQ(call_error("create_packing_list", {{"sessionId", 1}, {"buyerId", 5}}),
            "Keine Positionen für die Packliste — der Kunde hat in dieser Session nichts gekauft.");
  // fs::is_empty throws for a missing path, so this also requires that the folder exists although
  // no list was written.
  EXPECT_TRUE(fs::is_empty(s.app->data_dir() / "packlisten"));
}

TEST_F(PackingLists, LongGroupsContinueOnPagesThatRepeatTheHead) {
  // anna 25 items after carl's one and a buyer of two.
  exec_sql("DELETE FROM order_items WHERE order_id IN (1, 2, 4, 6)");
  std::string seed;
  for (int i = 1; i <= 25; ++i)
    seed += fmt::format("INSERT INTO order_items (order_id, sequence_no, external_id, title) VALUES (1, {0}, 'n{0}', "
                        "'Postkarte {0} mit einem sehr langen Titel, der nicht auf eine Zeile passt');",
                        100 + i);
  // Number 102 occurs once, so exactly one of anna's rows gets a compartment and the others keep
  // the longer title limit.
  seed += "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity) VALUES (2, 1, 'x', 'Buch', 4);"
          "UPDATE order_items SET storage_slot = 'K-7' WHERE sequence_no = 102;";
  exec_sql(seed);
  const Json r = list({{"sessionId", 1}});
  const fs::path path = r["path"].get<std::string>();
  // Two pages for anna and one each for carl and Bert; dora and Fritz_B have no items left and
  // drop out.
  EXPECT_EQ(r["pages"], 4);
  EXPECT_EQ(page_heads(path, 4), (std::vector<std::string>{"anna 25 Artikel", "anna 25 Artikel", "carl 7 Artikel",
                                                            "Bert 4 Artikel"}));
  // Counts anna's rows only, whose numbers 101 to 125 all start with "#1". On carl's page it would
  // count #1234 too.
  const auto rows_on = [&](int page) {
    int n = 0;
    for (const auto& line : squeezed_lines(pdf_text(path, page))) n += line.starts_with("#1");
    return n;
  };
  EXPECT_EQ(rows_on(1), 19);
  EXPECT_EQ(rows_on(2), 6);
  const std::string second = squeezed(pdf_text(path, 2));
  EXPECT_TRUE(contains(second, "Fortsetzung")) << second;
  EXPECT_TRUE(contains(second, "Seite 2 / 4")) << second;
  // The totals cover the whole group, not just the six rows on this page. The items have no price,
  // so the sum is zero.
  EXPECT_TRUE(contains(second, "25 Positionen · 25 Artikel · Summe 0,00 €")) << second;
  EXPECT_FALSE(contains(squeezed(pdf_text(path, 1)), "Fortsetzung"));
  // A title is one line: cut to 52 characters with "…", or to 45 where a
  // compartment follows, so that the two never overlap.
  const std::string first = squeezed(pdf_text(path, 1));
  // The 52 characters include the ellipsis: 51 of the title and "…".
  EXPECT_TRUE(contains(first, "#101 Postkarte 101 mit einem sehr langen Titel, der nich…\n")) << first;
  EXPECT_TRUE(contains(first, "#102 Postkarte 102 mit einem sehr langen Titel,… K-7\n")) << first;
}

TEST_F(PackingLists, TheTableStartsBelowTheHeadButNeverAbove242) {
  const Json r = list({{"sessionId", 1}});
  const fs::path path = r["path"].get<std::string>();
  test::TempDir dir;
  // The word search gets a whole file, so the page is first split into a PDF of its own; otherwise
  // "LAUFNR." could be found on another page. If the word is missing, the check fails and 0 is
  // returned, so the empty result is never dereferenced.
  const auto baseline_of_header = [&](int page) {
    const fs::path one = dir.path() / fmt::format("p{}.pdf", page);
    test::run_tool(fmt::format("pdfseparate -f {0} -l {0} {1} {2}", page, test::quoted(path), test::quoted(one)));
    const auto w = test::find_word(test::pdf_words(one), "LAUFNR.");
    EXPECT_TRUE(w);
    return w ? test::placement(*w, test::pdf_page_size(one), false, test::kPlexMonoBox).baseline_mm : 0;
  };
  // Heights grow upwards, so 242 is the highest place the table may start, even when the head is
  // nearly empty.
  EXPECT_NEAR(baseline_of_header(3), 242, 0.2);  // Bert: no name, no address
  EXPECT_NEAR(baseline_of_header(4), 238.5, 0.2);  // anna: name and two address lines
  // Three address lines more than anna lower the table by 15 mm, that is 5 mm a line. By that step
  // a name with one address line would give 243.5 and be held at 242.
  EXPECT_NEAR(baseline_of_header(1), 223.5, 0.2);  // carl: name and five address lines
}

TEST(PackingListRules, SlugsAndGroupOrder) {
  // Letters are lowered, umlauts and ß spelled out, and each other character becomes one hyphen,
  // counted by character and not by UTF-8 byte: "é" gives one. Hyphens at both ends are dropped,
  // so a text of dots alone gives an empty slug.
  const std::pair<const char*, const char*> slugs[] = {{"Live 12.03", "live-12-03"},
                                                       {"Live 12.03.", "live-12-03"},
                                                       {"Münze & Co", "muenze---co"},
                                                       {"Anna_B", "anna-b"},
                                                       {"...", ""},
                                                       {"", ""},
                                                       {"Verkäufe", "verkaeufe"},
                                                       {"GRÖSSE ÄÖÜ ẞ", "groesse-aeoeue-ss"},
                                                       {"Straße", "strasse"},
                                                       {"Café Noël", "caf--no-l"},
                                                       {"../../Verkäufe/", "verkaeufe"},
                                                       {"💎 Schmuck", "schmuck"}};
  for (const auto& [text, slug] : slugs) EXPECT_EQ(documents::packing_list_slug(text), slug) << text;

  // Each group has a single item, so only its quantity, the third value, can decide the order by
  // pieces.
  const auto group = [](const char* name, int64_t pieces) {
    documents::PackingGroup g;
    g.external_id = name;
    g.items.push_back({1, "x", pieces, std::nullopt, std::nullopt});
    return g;
  };
  std::vector<documents::PackingGroup> groups = {group("anna", 3), group("zed", 5), group("Bert", 3),
                                                 group("ärger", 3), group("carl", 7), group("anna", 3)};
  // Marks the later of two otherwise equal groups, to show that ties on pieces and name keep their
  // input order.
  groups[5].full_name = "second anna";
  documents::sort_packing_groups(groups);
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.external_id + (g.full_name ? "*" : ""));
  // Names with equal pieces compare by byte: "B" (0x42) comes before "a" (0x61), and "ä" starts
  // with 0xC3 in UTF-8, so it comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"carl", "zed", "Bert", "anna", "anna*", "ärger"}));
}

}  // namespace
}  // namespace pw
