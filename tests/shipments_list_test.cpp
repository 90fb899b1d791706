// The shipment list against a real database file: the row's members and their
// order, the joins behind them, the session filter and the goods value.
#include <gtest/gtest.h>

#include <map>

#include "shipping/shipment_list.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

// ASSERT_TRUE returns from this helper alone, so after a failed statement the test is marked as
// failed but its body still goes on. The gtest macro also requires the void return type.
void exec(test::SetUpApp& s, const std::string& sql) {
  auto conn = s.app->db().lock();
  ASSERT_TRUE(conn->exec_batch(sql)) << sql;
}

// EXPECT is used because gtest's ASSERT macros cannot return from a function with a result, so
// parsing goes ahead even after a failed call. The answer is parsed as Json, not json:
// nlohmann::json sorts members by name, which would defeat the comparisons of whole rows as text.
Json list(test::SetUpApp& s, const json& args = json::object()) {
  const Answer a = call(*s.app, "list_shipments", args);
  EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
  return Json::parse(a.json);
}

// Keeps the order of the rows, so comparing the result with a list of ids checks the sort order as
// well as the selection.
std::vector<int> ids_of(const Json& rows) {
  std::vector<int> ids;
  for (const auto& r : rows) ids.push_back(r["id"].get<int>());
  return ids;
}

// Accounts: a real eBay one, the demo one and one marked as mock data.
// Shipment 1 (session 1) has everything; 2 (session 2) is a bare draft of a
// demo order; 3 has no session; 4 belongs to a mock-account order.
void seed(test::SetUpApp& s) {
  // Foreign keys are enforced here, so parents come before children: accounts, sessions and buyers
  // before orders, pickup 7 before shipment 1, invoices before the credit notes that name them in
  // reference_id. Several tests rely on exact values: item 4 belongs to order 1 but to no
  // shipment, so its 99.00 must stay out of every goods value, and shipment 2 stores an empty
  // label_error where shipment 3 stores NULL.
  exec(s, R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
      (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay'), (2, 'demo', 'EBAY_DE', 'Demo', 'demo-konto'),
      (3, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock');
    INSERT INTO sessions (id, title, started_at) VALUES (1, 'Montag', '2024-05-01 18:00:00'), (2, 'Dienstag', '2024-05-02 18:00:00');
    INSERT INTO buyers (id, account_id, external_id, full_name, city, country_code) VALUES
      (1, 1, 'erika_k', 'Erika Käufer', 'Köln', 'DE'), (2, 2, 'demo_max', NULL, NULL, NULL), (3, 3, 'mock_moe', 'Moe', 'Wien', 'AT');
    INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) VALUES
      (1, 1, 1, 1, 'o-1', '2024-05-01 18:05:00', 'PAID', '{}'),
      (2, 2, 2, 2, 'o-2', '2024-05-02 18:05:00', 'PAID', '{}'),
      (3, 3, NULL, 3, 'o-3', '2024-05-03 18:05:00', 'PAID', '{}');
    INSERT INTO pickups (id, provider, carrier_code, start_at, end_at, parcel_count, total_weight_kg)
      VALUES (7, 'sendcloud', 'dhl', '2024-05-04 09:00:00', '2024-05-04 17:00:00', 1, 1.5);
    INSERT INTO shipments (id, buyer_id, session_id, weight_kg, length_cm, width_cm, height_cm, provider, carrier, service,
                           shipping_option_code, tracking_number, tracking_url, status, cost, label_format, label_error,
                           tracking_reported, created_at, label_path, pickup_id) VALUES
      (1, 1, 1, 1.5, 30, 20, 10.5, 'sendcloud', 'dhl', 'paket', 'dhl:paket/1kg', '00340434', 'https://t.example/1',
       'reported', '4.99', 'pdf', NULL, 1, '2024-05-01 19:00:00', '/daten/labels/1.pdf', 7),
      (2, 2, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'draft', NULL, NULL, '', 0,
       '2024-05-02 19:00:00', NULL, NULL),
      (3, 3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'draft', NULL, NULL, NULL, 0,
       '2024-05-03 19:00:00', NULL, NULL);
    INSERT INTO order_items (id, order_id, shipment_id, external_id, title, quantity, unit_price) VALUES
      (1, 1, 1, 'l-1', 'Vase', 2, '12.50'), (2, 1, 1, 'l-2', 'Teller', 1, '3.00'), (3, 1, 1, 'l-3', 'Gratis', 1, NULL),
      (4, 1, NULL, 'l-4', 'Nicht verpackt', 1, '99.00'),
      (5, 2, 2, 'l-5', 'Demo', 0, '10.00'),
      (6, 3, 3, 'l-6', 'Mock', 1, '1.00');
    INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path, reference_id) VALUES
      (1, 'invoice', 'RE-2024-00001', 1, 1, 1, '1', '2024-05-01', 2800, '/daten/belege/RE-1.pdf', NULL),
      (2, 'invoice', 'RE-2024-00002', 1, 1, 1, '1', '2024-05-01', 2800, '/daten/belege/RE-2.pdf', NULL),
      (3, 'credit_note', 'GS-2024-00001', 1, 1, 1, '1', '2024-05-01', -2800, '/daten/belege/GS-1.pdf', 2),
      (4, 'delivery_note', 'LS-2024-00001', 1, 1, 1, '1', '2024-05-01', 0, '/daten/belege/LS-1.pdf', NULL),
      (5, 'delivery_note', 'LS-2024-00002', 1, 1, 1, '1', '2024-05-01', 0, '/daten/belege/LS-2.pdf', NULL),
      (6, 'invoice', 'RE-2024-00003', 2, 2, 2, '2', '2024-05-02', 0, '/daten/belege/RE-3.pdf', NULL),
      (7, 'credit_note', 'GS-2024-00002', 2, 2, 2, '2', '2024-05-02', 0, '/daten/belege/GS-2.pdf', 6);
  )SQL");
}

// Comparing the row as text makes a missing, extra, renamed or moved member fail. item_count
// counts item rows, not pieces: 3, although the quantities 2 + 1 + 1 add up to 4. The goods value
// is 2 × 12.50 + 1 × 3.00 = 28.00, the item without a price adding nothing. Of the two delivery
// notes, neither cancelled, the newer one shows.
TEST(ShipmentsList, FullRowInMemberOrder) {
  test::SetUpApp s;
  seed(s);
  const Json rows = list(s, {{"sessionId", 1}});
  ASSERT_EQ(rows.size(), 1u);
  // The newest invoice (2) is cancelled by a credit note: the older one shows.
  EXPECT_EQ(to_compact(rows[0]),
            R"({"id":1,"buyer_id":1,"buyer_username":"erika_k","buyer_name":"Erika Käufer","city":"Köln",)"
            R"("country_code":"DE","session_id":1,"item_count":3,"weight_kg":1.5,"length_cm":30.0,"width_cm":20.0,)"
            R"("height_cm":10.5,"provider":"sendcloud","carrier":"dhl","service":"paket",)"
            R"("shipping_option_code":"dhl:paket/1kg","tracking_number":"00340434",)"
            R"("tracking_url":"https://t.example/1","status":"reported","cost":"4.99","label_format":"pdf",)"
            R"("label_error":null,"tracking_reported":true,"created_at":"2024-05-01 19:00:00","goods_value":"28.00",)"
            R"("label_path":"/daten/labels/1.pdf","pickup_id":7,"is_test":false,"invoice_number":"RE-2024-00001",)"
            R"("invoice_path":"/daten/belege/RE-1.pdf","delivery_note_number":"LS-2024-00002",)"
            R"("delivery_note_path":"/daten/belege/LS-2.pdf","cancelled_orders":0,"cancel_requested_orders":0,)"
            R"("unpaid_orders":0,"has_ebay_order":true,"sequence_nos":[],)"
            R"("purchase_open":false,"sendcloud_reference":null,"foreign_label":null,"cancel_not_found":false})");
}

// Unset columns come out as null instead of being left out, while the stored empty label_error
// stays an empty string. Item 5 has quantity 0, so it counts in item_count but adds nothing to the
// value. Invoice 6 exists but credit note 7 cancels it, hence the null invoice members.
TEST(ShipmentsList, BareDraftOfDemoData) {
  test::SetUpApp s;
  seed(s);
  const Json rows = list(s, {{"sessionId", 2}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(to_compact(rows[0]),
            R"({"id":2,"buyer_id":2,"buyer_username":"demo_max","buyer_name":null,"city":null,"country_code":null,)"
            R"("session_id":2,"item_count":1,"weight_kg":null,"length_cm":null,"width_cm":null,"height_cm":null,)"
            R"("provider":null,"carrier":null,"service":null,"shipping_option_code":null,"tracking_number":null,)"
            R"("tracking_url":null,"status":"draft","cost":null,"label_format":null,"label_error":"",)"
            R"("tracking_reported":false,"created_at":"2024-05-02 19:00:00","goods_value":"0.00","label_path":null,)"
            R"("pickup_id":null,"is_test":true,"invoice_number":null,"invoice_path":null,)"
            R"("delivery_note_number":null,"delivery_note_path":null,"cancelled_orders":0,)"
            R"("cancel_requested_orders":0,"unpaid_orders":0,"has_ebay_order":false,"sequence_nos":[],)"
            R"("purchase_open":false,"sendcloud_reference":null,"foreign_label":null,"cancel_not_found":false})");
}

TEST(ShipmentsList, RunningNumbersOfTheItemsInside) {
  test::SetUpApp s;
  seed(s);
  // In number order, whatever the order of the rows; an item without a number is left out.
  exec(s, "UPDATE order_items SET sequence_no = CASE id WHEN 1 THEN 47 WHEN 2 THEN 3 WHEN 4 THEN 5 END");
  // Item 1 got 47 and item 2 got 3, so row order would give [47,3]. Item 3 matches no WHEN branch
  // and becomes NULL. Item 4 has number 5 but is not in the shipment, so 5 must not appear.
  const Json rows = list(s, {{"sessionId", 1}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(to_compact(rows[0]["sequence_nos"]), "[3,47]");
  // Without any number the member is an empty array, not null.
  EXPECT_EQ(to_compact(list(s, {{"sessionId", 2}})[0]["sequence_nos"]), "[]");
}

TEST(ShipmentsList, SessionFilterOrderAndTestFlag) {
  test::SetUpApp s;
  seed(s);
  // Without a session (missing or null) every shipment is listed, also the
  // one without a session, newest first.
  EXPECT_EQ(ids_of(list(s)), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(ids_of(list(s, {{"sessionId", nullptr}})), (std::vector<int>{3, 2, 1}));
  // An unknown session is an empty result, not an error.
  EXPECT_EQ(ids_of(list(s, {{"sessionId", 99}})), std::vector<int>{});
  const Json all = list(s);
  EXPECT_EQ(all[0]["is_test"], true);  // an order of the mock account
  EXPECT_EQ(all[0]["has_ebay_order"], true);  // which stands in for eBay and takes tracking numbers
  EXPECT_EQ(all[0]["session_id"], nullptr);

  // Equal creation times: the higher id first.
  exec(s, "UPDATE shipments SET created_at = '2024-06-01 12:00:00' WHERE id IN (1, 2)");
  // Shipments 1 and 2 now share a time in June, so both come before shipment 3 from May, and the
  // id decides between them.
  EXPECT_EQ(ids_of(list(s)), (std::vector<int>{2, 1, 3}));
  // The session id must be a number: text is refused, not converted. This uses call directly
  // because list expects an Ok answer.
  EXPECT_EQ(call(*s.app, "list_shipments", {{"sessionId", "1"}}).status, Answer::Status::Failed);
}

TEST(ShipmentsList, MissingBuyerRowStillListed) {
  test::SetUpApp s;
  seed(s);
  exec(s,
       "PRAGMA foreign_keys = OFF; "
       "INSERT INTO shipments (id, buyer_id, created_at) VALUES (9, 404, '2024-07-01 10:00:00'); "
       "PRAGMA foreign_keys = ON");
  // July is later than every seeded time, which puts shipment 9 first.
  const Json rows = list(s);
  ASSERT_EQ(rows[0]["id"], 9);
  // These members come from the buyers table; an inner join there would drop the whole row.
  // buyer_id is the shipment's own column and keeps its value.
  for (const char* k : {"buyer_username", "buyer_name", "city", "country_code"}) EXPECT_EQ(rows[0][k], nullptr) << k;
  EXPECT_EQ(rows[0]["buyer_id"], 404);
  // Without items the totals are zero, not null.
  EXPECT_EQ(rows[0]["item_count"], 0);
  EXPECT_EQ(rows[0]["goods_value"], "0.00");
}

TEST(ShipmentsList, EveryInvoiceCancelledShowsNone) {
  test::SetUpApp s;
  seed(s);
  // Credit note 3 already cancels invoice 2; this one names invoice 1 in reference_id, so no valid
  // invoice is left for shipment 1.
  exec(s,
       "INSERT INTO documents (id, kind, number, buyer_id, shipment_id, order_ids, issued_on, total_cents, path, "
       "reference_id) VALUES (8, 'credit_note', 'GS-2024-00003', 1, 1, '1', '2024-05-01', 0, '/x', 1)");
  // The row is copied out because the list it is taken from is a temporary; a reference would
  // dangle after this line.
  const Json row = list(s, {{"sessionId", 1}})[0];
  EXPECT_EQ(row["invoice_number"], nullptr);
  EXPECT_EQ(row["invoice_path"], nullptr);
  // Credit notes affect the invoice members alone; the delivery note still shows.
  EXPECT_EQ(row["delivery_note_number"], "LS-2024-00002");
}

// These invoices have no shipment_id of their own. They reach a shipment through document_items
// and the shipment_id of the order item: invoice 10 over item 6 to shipment 3, invoice 11 over
// item 2 to shipment 1.
TEST(ShipmentsList, AnInvoiceOfTheBuyerShowsOnTheShipmentsThatHoldItsOrders) {
  test::SetUpApp s;
  seed(s);
  // Invoices made on the buyer's card: one over the items of shipment 3, one
  // over an item of shipment 1 beside the shipment's own invoice, and one
  // cancelled over shipment 2.
  exec(s, R"SQL(
    INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path,
                           reference_id) VALUES
      (10, 'invoice', 'RE-2024-00010', 3, NULL, NULL, '["o-3"]', '2024-05-03', 100, '/daten/belege/RE-10.pdf', NULL),
      (11, 'invoice', 'RE-2024-00011', 1, 1, NULL, '["o-1"]', '2024-05-03', 9900, '/daten/belege/RE-11.pdf', NULL),
      (12, 'invoice', 'RE-2024-00012', 2, 2, NULL, '["o-2"]', '2024-05-03', 0, '/daten/belege/RE-12.pdf', NULL),
      (13, 'credit_note', 'GS-2024-00013', 2, 2, NULL, '["o-2"]', '2024-05-03', 0, '/daten/belege/GS-13.pdf', 12);
    INSERT INTO document_items (document_id, order_item_id) VALUES (10, 6), (11, 2), (12, 5), (13, 5);)SQL");
  std::map<int64_t, std::pair<Json, Json>> shown;
  for (const Json& row : list(s, {}))
    shown[row["id"].get<int64_t>()] = {row["invoice_number"], row["invoice_path"]};
  // Invoices found by either route are joined into one text. RE-2024-00002 is missing because its
  // credit note cancels it.
  EXPECT_EQ(shown[1].first, "RE-2024-00011, RE-2024-00001");  // newest first
  // The path is a single one, that of the first number listed.
  EXPECT_EQ(shown[1].second, "/daten/belege/RE-11.pdf");
  // Both invoices of shipment 2 are cancelled: 6 by credit note 7, and 12 by credit note 13.
  EXPECT_EQ(shown[2].first, nullptr);
  EXPECT_EQ(shown[3].first, "RE-2024-00010");
  EXPECT_EQ(shown[3].second, "/daten/belege/RE-10.pdf");
}

TEST(ShipmentsList, UnreadableRowFailsTheWholeList) {
  test::SetUpApp s;
  seed(s);
  // SQLite's type affinity keeps text it cannot convert to a number as text, so the update
  // succeeds and the failure comes when the row is read.
  exec(s, "UPDATE shipments SET weight_kg = 'schwer' WHERE id = 2");
  const Answer a = call(*s.app, "list_shipments");
  ASSERT_EQ(a.status, Answer::Status::Failed);
  // A failed call carries its message as a JSON string, so it is parsed before the prefix is
  // compared.
  EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with("Datenbankfehler: ")) << a.json;
}

TEST(ShipmentsList, GoodsValueTable) {
  using Items = std::vector<std::pair<std::string, std::string>>;  // price and quantity as stored
  // Runs the summing class without a database. The last case starts at the largest amount a signed
  // 64-bit count of cents can hold, 9223372036854775807, so multiplying by 1000 must stop there.
  const struct {
    Items items;
    const char* value;
  } cases[] = {
      {{}, "0.00"},
      {{{"12.50", "2"}, {"3.00", "1"}}, "28.00"},
      {{{"0", "1"}}, "0.00"},                     // an item without price: the query supplies '0'
      {{{"10.00", "0"}}, "0.00"},                 // quantity 0 adds nothing
      {{{"5.00", "-1"}, {"7.00", "1"}}, "2.00"},  // a negative quantity counts negative
      {{{"5.00", "+2"}}, "10.00"},
      {{{"5.00", "x"}}, "5.00"},  // unreadable quantity: counts once
      {{{"5.00", ""}}, "5.00"},
      {{{"5.00", "99999999999999999999"}}, "5.00"},  // does not fit: counts once
      {{{"87.5", "1"}}, "87.50"},
      {{{"12,5", "1"}, {"3,00", "2"}}, "18.50"},  // the decimal comma of a stored price
      {{{"EUR 45,00", "1"}}, "45.00"},
      {{{"92233720368547758.07", "1000"}}, "92233720368547758.07"},  // clamped, never wrapped
  };
  for (const auto& c : cases) {
    // The value accumulates over add calls, so each case needs a fresh one.
    shipping::GoodsValue value;
    std::string shown;
    for (const auto& [price, quantity] : c.items) {
      value.add(price, quantity);
      shown += price + "*" + quantity + " ";
    }
    EXPECT_EQ(value.text(), c.value) << shown;
  }
}

// Stored prices are read one by one by the money reader: a decimal comma
// ("12,5", as some stores keep it) is the price's own, not a separator.
TEST(ShipmentsList, GoodsValueOfPricesWithADecimalComma) {
  test::SetUpApp s;
  seed(s);
  // Shipment 1 keeps the total it has with decimal points, 2 × 12.50 + 3.00 = 28.00; dropping the
  // comma would turn 12,5 into 125. Item 5 goes from quantity 0 to 3, so shipment 2 comes to 3 ×
  // 10.00 = 30.00. Shipment 3 is left alone as a control.
  exec(s,
       "UPDATE order_items SET unit_price = '12,5' WHERE id = 1; UPDATE order_items SET unit_price = '3,00' "
       "WHERE id = 2; UPDATE order_items SET quantity = 3 WHERE id = 5");
  std::map<int64_t, Json> shown;
  for (const Json& row : list(s)) shown[row["id"].get<int64_t>()] = row["goods_value"];
  EXPECT_EQ(shown[1], "28.00");  // 12,5 × 2 + 3,00 + an item without price
  EXPECT_EQ(shown[2], "30.00");
  EXPECT_EQ(shown[3], "1.00");
}

}  // namespace
}  // namespace pw
