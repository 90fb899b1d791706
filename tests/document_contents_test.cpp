// What documents say, gathered from settings and rows: the seller's and the
// buyer's blocks, footer lines, dates, and the shipping costs of an order
// that lies completely on one document.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/money.h"
#include "documents/document_contents.h"

namespace pw {
namespace {

using namespace documents;
using Lines = std::vector<std::string>;

// Settings and buyer rows are written with SQL, turned into address blocks by the loaders and
// compared line by line. Both helpers hold the database lock just for one load, so a test can
// write further settings between two loads. The text and money suites further down use no fixture:
// they pass literals straight to functions that need no database.
class DocumentContents : public test::AppTest {
 protected:
  DocumentSender sender() {
    auto conn = s.app->db().lock();
    return load_document_sender(*conn);
  }
  Result<DocumentRecipient> recipient(int64_t buyer) {
    auto conn = s.app->db().lock();
    return load_buyer_address_block(*conn, buyer);
  }
};

TEST_F(DocumentContents, SenderBlockFromTheSettings) {
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"sender_company", "Laden GmbH"}, {"sender_name", "Jana Müller"}, {"sender_street", "Hauptstraße"},
           {"sender_house_number", "5"},      {"sender_postal_code", "12345"}, {"sender_city", "Berlin"},
           {"sender_email", ""},              {"invoice_vat_id", "DE1"}})
    set_setting(key, value);
  DocumentSender s1 = sender();
  EXPECT_EQ(s1.heading, "Laden GmbH");
  EXPECT_EQ(s1.lines, (Lines{"Jana Müller", "Hauptstraße 5", "12345 Berlin"}));
  // The setting exists but is empty, which has to count the same as not set.
  EXPECT_EQ(s1.email, std::nullopt);
  EXPECT_EQ(s1.vat_id, "DE1");
  EXPECT_TRUE(sender_complete(s1));

  // Clears the company and address of the first half, which would otherwise stay in the block.
  // Without a company the name moves up to the heading and is not repeated among the lines.
  exec_sql("DELETE FROM settings");
  set_setting("sender_name", "Jana Müller");
  set_setting("sender_country", "AT");
  DocumentSender s2 = sender();
  EXPECT_EQ(s2.heading, "Jana Müller");
  EXPECT_EQ(s2.lines, Lines{"AT"});
  EXPECT_FALSE(sender_complete(s2));
  // DE is left out of the block although AT was printed above, so the city stands alone.
  set_setting("sender_country", "DE");
  set_setting("sender_city", "Wien");
  EXPECT_EQ(sender().lines, Lines{"Wien"});
}

TEST_F(DocumentContents, RecipientBlockFromTheBuyer) {
  exec_sql("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'DE', 'L', 'r');"
      "INSERT INTO buyers (id, account_id, external_id, full_name, company, street, street_extra, postal_code, city, "
      "country_code) VALUES (1, 1, 'anna', NULL, 'Atelier', 'Weg 1', '', '50667', NULL, 'DE'),"
      "(2, 1, 'bert', 'Bert B', NULL, NULL, 'Hinterhaus', NULL, 'Graz', 'de'),"
      "(3, 1, 'carl', '', NULL, NULL, NULL, NULL, NULL, 'AT')");
  // Empty text and NULL both drop their line. Buyer 1 has no full name, so the external id follows
  // the company; buyer 3's empty name is replaced the same way. The country is compared as
  // written: DE is left out, lower-case de is printed.
  const std::pair<int64_t, Lines> cases[] = {{1, {"Atelier", "anna", "Weg 1", "50667"}},
                                             {2, {"Bert B", "Hinterhaus", "Graz", "de"}},
                                             {3, {"carl", "AT"}}};
  for (const auto& [buyer, lines] : cases) {
    auto r = recipient(buyer);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->lines, lines) << buyer;
  }
  EXPECT_EQ(recipient(1)->customer_number, "anna");
  EXPECT_EQ(recipient(9).error().text(), "Kunde existiert nicht (mehr).");
}

TEST(DocumentText, FooterLinesDatesAndOrderNumbers) {
  EXPECT_EQ(split_nonempty_lines("  Bank X \r\n\r\n Inhaberin Y\r\n   \n"), (Lines{"Bank X", "Inhaberin Y"}));
  EXPECT_EQ(split_nonempty_lines(""), Lines{});
  EXPECT_EQ(format_date_de("2026-03-02"), "02.03.2026");
  // Text that is not exactly a date with two-digit month and day comes back unchanged.
  EXPECT_EQ(format_date_de("2026-3-2"), "2026-3-2");
  EXPECT_EQ(format_date_de("2026-03-02 10:00"), "2026-03-02 10:00");
  std::vector<DocumentItemRow> rows(3);
  rows[0] = {1, 10, "A-1", "25.00", "EUR", 1, "x", 1, "10.00", "2026-03-01 20:00:00"};
  rows[1] = {2, 11, "B-1", "18.00", "EUR", 2, "y", 0, "20.00", "2026-03-02 09:00:00"};
  rows[2] = {3, 10, "A-1", "25.00", "EUR", 3, "z", 3, "2,50", std::nullopt};
  EXPECT_EQ(collect_order_external_ids(rows), (Lines{"A-1", "B-1"}));
  EXPECT_EQ(latest_sale_date(rows), "2026-03-02");
  // The quantity 0 of rows[1] counts as 1. The decimal comma of rows[2] is accepted: 2,50 is 250
  // cents, times 3 is 750.
  const auto lines = build_document_lines(rows);
  EXPECT_EQ(lines[1].quantity, 1);
  EXPECT_EQ(lines[2].unit_price_cents, 250);
  EXPECT_EQ(lines[2].total_cents, 750);
  // 25.00 − (10.00 + 7.50) = 7.50 when both its items are here; B-1's
  // items are worth more than its total and add nothing.
  EXPECT_EQ(sum_shipping_cents(rows, {{10, 2}, {11, 1}}), 750);
  // Each pair is an order id and its number of items. Order 10 has two rows here, so a count of 3
  // means the order is incomplete and its 7.50 is not charged.
  EXPECT_EQ(sum_shipping_cents(rows, {{10, 3}, {11, 1}}), 0);
  EXPECT_EQ(sum_shipping_cents(rows, {}), 0);
}

TEST(DocumentMoney, SumsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(parse_amount("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(parse_amount("-92233720368547758.07"), -INT64_MAX);
  // Leading zeros must not count towards the overflow limit.
  EXPECT_EQ(parse_amount("00000000000000000000012,34"), 1234);
  EXPECT_EQ(add_cents(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(subtract_cents(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(multiply_cents(INT64_MAX / 2, 3), INT64_MAX);
  EXPECT_EQ(multiply_cents(INT64_MAX / 2, -3), INT64_MIN);
  EXPECT_EQ(cents_from_double(1e300), INT64_MAX);
  EXPECT_EQ(cents_from_double(-1e300), INT64_MIN);
  // Zero divided by zero is NaN, which has no cent value and becomes 0.
  EXPECT_EQ(cents_from_double(0.0 / 0.0), 0);
  // Halves round away from zero on both sides.
  EXPECT_EQ(cents_from_double(2.5), 3);
  EXPECT_EQ(cents_from_double(-2.5), -3);
  // The unit price is exactly INT64_MAX cents, so it still parses and the multiplication by 1000
  // is what saturates.
  const DocumentLine huge = make_document_line(1, "x", 1000, std::string("92233720368547758.07"));
  EXPECT_EQ(huge.total_cents, INT64_MAX);
}

}  // namespace
}  // namespace pw
