// Session list, rename, order list and buyer groups against a real database
// file: counts that include cancelled orders while the sums leave them out,
// the "all sessions" filter, ordering rules, and the damaged-row case.
#include <gtest/gtest.h>

#include <map>

#include "commands/orders.h"
#include "app_fixture.h"

namespace pw {
namespace {

using json = Json;
using test::call;

using OrdersFixture = test::AppTest;

// Session 1 (older, open): anna has an order with one item of quantity 3 and
// a total with a decimal comma, and a cancelled order; bernd has an order
// with "7.5" and one without total. Session 2 (newer, ended) has no orders. Session 3
// (newest) has only a cancelled order. Order 40 has no session.
// A total that is not text (a blob), which the program never writes.
constexpr const char* kBlobTotal =
    "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
    "total_amount, raw_json) VALUES (14, 1, 1, 2, 'O-14', '2025-03-03 18:14:00', 'paid', X'35', '{}')";

// Parents go in before children, because the database enforces foreign keys. Ids are fixed since
// the tests address rows by them. The order_id column, not the look of the number, ties an item to
// its order: 102 and 103 both belong to order 12, and order 13 has no items. Changing a row here
// shifts the expected figures in several tests, for instance the 20.00 revenue of session 1 (12,50
// plus 7.5).
constexpr const char* kSessions = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ref');
INSERT INTO sessions (id, title, started_at, ended_at) VALUES
  (1, 'Montag', '2025-03-03 18:00:00', NULL),
  (2, 'Dienstag', '2025-03-04 18:00:00', '2025-03-04 20:00:00'),
  (3, 'Mittwoch', '2025-03-05 18:00:00', NULL);
INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'anna'), (2, 1, 'bernd');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, raw_json) VALUES
  (10, 1, 1, 1, 'O-10', '2025-03-03 18:10:00', 'paid', '12,50', '{}'),
  (11, 1, 1, 1, 'O-11', '2025-03-03 18:11:00', 'cancelled', '99.00', '{}'),
  (12, 1, 1, 2, 'O-12', '2025-03-03 18:12:00', 'paid', '7.5', '{}'),
  (13, 1, 1, 2, 'O-13', '2025-03-03 18:13:00', 'pending', NULL, '{}'),
  (30, 1, 3, 1, 'O-30', '2025-03-05 18:10:00', 'cancelled', '40.00', '{}'),
  (40, 1, NULL, 2, 'O-40', '2025-03-06 10:00:00', 'paid', '1.00', '{}');
INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity) VALUES
  (100, 10, 1, 'L1', 'Jacke', 3),
  (101, 11, 2, 'L2', 'Storniert', 1),
  (102, 12, 3, 'L3', 'Schal', 1),
  (103, 12, 4, 'L4', 'Mütze', 1),
  (300, 30, 1, 'L5', 'Nur storniert', 1),
  (400, 40, NULL, 'L6', 'Ohne Session', 1);
)sql";

// The commands run without arguments here. The answer has to be an empty array, neither null nor
// an error, so a view can loop over it on a first start.
TEST_F(OrdersFixture, ListsAreEmptyArraysOnAnEmptyDatabase) {
  for (auto cmd : {"list_sessions", "list_orders", "list_customer_groups"}) EXPECT_EQ(call_ok(cmd), json::array()) << cmd;
}

// Covers the three kinds of session: a mix of paid, pending and cancelled orders, no orders at
// all, and nothing but a cancelled order.
TEST_F(OrdersFixture, SessionsNewestFirstWithCountsIncludingCancelledAndRevenueWithout) {
  exec_sql(kSessions);
  exec_sql(kBlobTotal);  // counted, but left out of the revenue instead of failing the list
  // The raw answer is kept because its text is compared with dump(), which checks the field order
  // too. Row 2 is session 1, the oldest. Its five orders are the four of kSessions plus the blob
  // one. item_count is 4 although item 100 has quantity 3, so it counts lines, not pieces. Revenue
  // is 12.50 + 7.50 = 20.00: the cancelled 99.00, the NULL total and the blob add nothing.
  auto a = call(*s.app, "list_sessions");
  ASSERT_EQ(a.status, Answer::Status::Ok);
  // Field order and types of one row exactly as the views read them.
  EXPECT_EQ(json::parse(a.json)[2].dump(),
            R"({"id":1,"title":"Montag","started_at":"2025-03-03 18:00:00","ended_at":null,"order_count":5,)"
            R"("item_count":4,"buyer_count":2,"revenue":"20.00","currency":"EUR","cancelled_orders":1})");
  const json rows = json::parse(a.json);
  // Stops the test here if a session is missing, since the checks below index the rows directly.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], 3);  // only a cancelled order: counted, not summed
  EXPECT_EQ(rows[0]["order_count"], 1);
  EXPECT_EQ(rows[0]["item_count"], 1);
  EXPECT_EQ(rows[0]["buyer_count"], 1);
  EXPECT_EQ(rows[0]["revenue"], "0.00");
  EXPECT_EQ(rows[0]["cancelled_orders"], 1);
  EXPECT_EQ(rows[1]["id"], 2);  // no orders at all
  EXPECT_EQ(rows[1]["cancelled_orders"], 0);
  EXPECT_EQ(rows[1]["ended_at"], "2025-03-04 20:00:00");
  EXPECT_EQ(rows[1]["order_count"], 0);
  EXPECT_EQ(rows[1]["item_count"], 0);
  EXPECT_EQ(rows[1]["buyer_count"], 0);
  EXPECT_EQ(rows[1]["revenue"], "0.00");
}

// Session 2 has no orders in kSessions, so the one added here decides its revenue alone. The
// amount -20.05 is taken as it stands, without conversion, and the row still says EUR although the
// order says USD.
TEST_F(OrdersFixture, SessionRevenueCanBeNegativeAndOtherCurrenciesCountAsEuro) {
  exec_sql(kSessions);
  exec_sql("INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
       "total_amount, currency, raw_json) VALUES (1, 2, 1, 'R-1', '2025-03-04 18:30:00', 'paid', '-20.05', 'USD', '{}')");
  const json rows = call_ok("list_sessions");
  EXPECT_EQ(rows[1]["revenue"], "-20.05");
  EXPECT_EQ(rows[1]["currency"], "EUR");
}

TEST_F(OrdersFixture, ADamagedSessionRowFailsTheWholeList) {
  exec_sql(kSessions);
  // SQLite stores a blob even where text is expected, so the bad value gets in and is only noticed
  // on reading. Unlike a blob total, which the session list skips, an unreadable started_at fails
  // the whole call: no shortened list is returned.
  exec_sql("INSERT INTO sessions (id, title, started_at) VALUES (9, 'Kaputt', X'00')");
  EXPECT_TRUE(call_error("list_sessions").starts_with("Datenbankfehler: ")) << call_error("list_sessions");
}

// The cases run in order on one database, and `stored` is the title of session 1 after each of
// them. A rejected rename must leave the title of the last successful one, so moving or removing a
// case changes what the later ones have to expect.
TEST_F(OrdersFixture, RenameSessionTrimsAndChecksTheLengthInCharacters) {
  exec_sql(kSessions);
  // Eighty times "ä" is 80 characters but 160 bytes in UTF-8. A limit counted in bytes would
  // reject this title, and one more "ä" has to be the first length that fails.
  std::string umlauts80;
  for (int i = 0; i < 80; ++i) umlauts80 += "ä";
  const std::string kLength = "Name muss 1 bis 80 Zeichen lang sein.";
  struct Case {
    int64_t id;
    std::string title;
    std::optional<std::string> error;  // none: succeeds and stores `stored`
    std::string stored;
  };
  // The second case surrounds the name with a no-break space and ideographic spaces, so trimming
  // must know Unicode blanks and not just ASCII ones. A title made only of blanks is empty after
  // trimming and falls under the length rule. For id 99 the stored title of session 1 is still
  // compared, which shows that a miss touches no other row.
  const Case cases[] = {
      {1, "  Sneaker-Abend \t\n", {}, "Sneaker-Abend"},
      {1, "\u00a0\u3000Fr\u00fch\u3000", {}, "Früh"},
      {1, umlauts80, {}, umlauts80},
      {1, umlauts80 + "ä", kLength, umlauts80},
      {1, " \t ", kLength, umlauts80},
      {1, "", kLength, umlauts80},
      {1, umlauts80, {}, umlauts80},  // unchanged title still counts as found
      {99, "Irgendwas", "Session nicht gefunden.", umlauts80},
      {99, "  ", kLength, umlauts80},  // the title is checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    json args = {{"sessionId", c.id}, {"title", c.title}};
    // A successful rename answers with JSON null, so there is no new title to read from the
    // answer; the database is asked for it below.
    if (c.error) EXPECT_EQ(call_error("rename_session", args), *c.error);
    else EXPECT_EQ(call_ok("rename_session", args), nullptr);
    EXPECT_EQ(sql_text("SELECT title FROM sessions WHERE id = 1"), c.stored);
  }
  // An id sent as a string is refused, not converted. Only the status is checked, as the wording
  // of this error is not fixed here.
  EXPECT_EQ(call(*s.app, "rename_session", {{"sessionId", "1"}, {"title", "x"}}).status, Answer::Status::Failed);
}

// Gives item 100 a value in each optional column and compares the whole order as text, so a
// renamed, missing or moved field shows up at once.
TEST_F(OrdersFixture, OrderRowAndItemRowInFieldOrder) {
  exec_sql(kSessions);
  // The shipment is inserted before the item points at it, to satisfy the foreign key. Invoice 1
  // is cancelled by credit note 2 through reference_id, and all three documents list item 100. The
  // row therefore has to pass over both the cancelled invoice and the credit note and show
  // RE-2025-00002.
  exec_sql(R"sql(
    UPDATE buyers SET full_name = 'Anna A', city = 'Köln', country_code = 'DE' WHERE id = 1;
    UPDATE order_items SET unit_price = '4.00', sold_format = 'AUCTION', sold_at = '2025-03-03 18:10:00',
      storage_slot = 'Fach C3', printed_at = '2025-03-03 18:10:05', packed_at = '2025-03-03 19:00:00',
      deferred_at = '2025-03-03 19:01:00' WHERE id = 100;
    INSERT INTO shipments (id, buyer_id, session_id) VALUES (7, 1, 1);
    UPDATE order_items SET shipment_id = 7 WHERE id = 100;
    INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', 100, 'done');
    -- The item's first invoice was cancelled by a credit note; the second holds it.
    INSERT INTO documents (id, kind, number, buyer_id, order_ids, issued_on, total_cents, path, reference_id) VALUES
      (1, 'invoice', 'RE-2025-00001', 1, '["O-10"]', '2025-03-04', 1250, '/b/1.pdf', NULL),
      (2, 'credit_note', 'GS-2025-00001', 1, '["O-10"]', '2025-03-05', -1250, '/b/2.pdf', 1),
      (3, 'invoice', 'RE-2025-00002', 1, '["O-10"]', '2025-03-05', 1250, '/b/3.pdf', NULL);
    INSERT INTO document_items (document_id, order_item_id) VALUES (1, 100), (2, 100), (3, 100);
  )sql");
  const json orders = call_ok("list_orders", {{"sessionId", 1}});
  // The list runs from newest to oldest, so the last entry is order 10, the earliest of session 1.
  // Its total comes back as "12,50", exactly as stored: this list does not normalise the decimal
  // comma.
  const json& anna = orders.back();
  EXPECT_EQ(anna.dump(),
            R"({"id":10,"external_id":"O-10","session_id":1,"buyer_id":1,"buyer_username":"anna","buyer_name":"Anna A",)"
            R"("buyer_city":"Köln","buyer_country":"DE","created_at_remote":"2025-03-03 18:10:00","payment_status":"paid",)"
            R"("status":"new","total_amount":"12,50","currency":"EUR","filed_late":false,)"
            R"("items":[{"id":100,"sequence_no":1,"title":"Jacke",)"
            R"("quantity":3,"unit_price":"4.00","sold_format":"AUCTION","sold_at":"2025-03-03 18:10:00",)"
            R"("storage_slot":"Fach C3","printed_at":"2025-03-03 18:10:05","packed_at":"2025-03-03 19:00:00",)"
            R"("print_status":"done","print_error":null,"deferred_at":"2025-03-03 19:01:00","shipment_id":7,)"
            R"("payment_status":"paid","invoice_number":"RE-2025-00002"}]})");
  // The invoice number must stay with the one item that document_items names. The other items of
  // the session, including that of anna's cancelled order, have none.
  for (const auto& o : orders) {
    for (const auto& i : o["items"]) {
      if (i["id"] != 100) {
        EXPECT_EQ(i["invoice_number"], nullptr) << i.dump();
      }
    }
  }
}

TEST_F(OrdersFixture, OrderListFilterOrderingAndNullRules) {
  exec_sql(kSessions);
  // Order 15 gets the same creation time as order 13, which forces the tie rule, and has neither
  // total, currency nor items. Item 104 has no sequence number and, although its id is the highest
  // in order 12, has to come first among that order's items.
  exec_sql(R"sql(
    INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, currency, raw_json) VALUES
      (15, 1, 1, 1, 'O-15', '2025-03-03 18:13:00', 'paid', NULL, NULL, '{}');
    INSERT INTO order_items (id, order_id, sequence_no, external_id, title) VALUES
      (104, 12, NULL, 'L7', 'Ohne Nummer');
  )sql");
  // Returns the ids in the order of the list, so each comparison below checks the filter and the
  // sorting together.
  auto ids = [](const json& orders) {
    std::vector<int64_t> out;
    for (const auto& o : orders) out.push_back(o["id"]);
    return out;
  };
  // Same creation time: the higher id first. Null = every order, also those
  // without a session; an unknown session is simply empty.
  EXPECT_EQ(ids(call_ok("list_orders", {{"sessionId", 1}})), (std::vector<int64_t>{15, 13, 12, 11, 10}));
  EXPECT_EQ(ids(call_ok("list_orders", {{"sessionId", nullptr}})), (std::vector<int64_t>{40, 30, 15, 13, 12, 11, 10}));
  EXPECT_EQ(ids(call_ok("list_orders")), (std::vector<int64_t>{40, 30, 15, 13, 12, 11, 10}));
  EXPECT_EQ(call_ok("list_orders", {{"sessionId", 77}}), json::array());
  // A session id of the wrong type is an error. Treating it like a missing one would silently list
  // every order.
  EXPECT_EQ(call(*s.app, "list_orders", {{"sessionId", "1"}}).status, Answer::Status::Failed);

  // The positions follow from the id list above: index 0 is order 15, index 2 is order 12 and
  // index 3 is the cancelled order 11.
  const json orders = call_ok("list_orders", {{"sessionId", 1}});
  EXPECT_EQ(orders[0]["currency"], "EUR");  // NULL currency
  EXPECT_EQ(orders[0]["total_amount"], nullptr);
  EXPECT_EQ(orders[0]["items"], json::array());
  EXPECT_EQ(orders[3]["payment_status"], "cancelled");  // listed like any other
  // Held as JSON values, not integers, because the first number is null: items without a number
  // sort before 3 and 4.
  std::vector<json> numbers;
  for (const auto& i : orders[2]["items"]) numbers.push_back(i["sequence_no"]);
  EXPECT_EQ(numbers, (std::vector<json>{nullptr, 3, 4}));
}

TEST_F(OrdersFixture, PrintStatusIsTheNewestSaleLabelJob) {
  exec_sql(kSessions);
  // ref_id means something different for each kind of job. Jobs 5 and 6 carry the numbers 101 and
  // 100, which are also item ids here, so a lookup that ignored the kind would show "fremd" on the
  // wrong items. Items 102 and 103 have two jobs each, where the later one must win: failed then
  // pending gives pending, pending then done gives done.
  exec_sql(R"sql(
    INSERT INTO print_jobs (id, kind, ref_id, status, last_error) VALUES
      (1, 'item_label', 102, 'failed', 'Papier leer'), (2, 'item_label', 102, 'pending', NULL),
      (3, 'item_label', 103, 'pending', NULL), (4, 'item_label', 103, 'done', NULL),
      (5, 'shipping_label', 101, 'pending', 'fremd'), (6, 'delivery_note', 100, 'failed', 'fremd'),
      (7, 'item_label', 300, 'failed', 'Drucker „Zebra“: angehalten');
  )sql");
  // Collected over all sessions, since items 300 and 400 lie outside session 1, one in session 3
  // and one in an order without session.
  std::map<int64_t, json> status, reason;
  for (const auto& o : call_ok("list_orders"))
    for (const auto& i : o["items"]) {
      status[i["id"]] = i["print_status"];
      reason[i["id"]] = i["print_error"];
    }
  EXPECT_EQ(status[102], "pending");
  EXPECT_EQ(reason[102], nullptr);  // the retry's state, not the older failure
  EXPECT_EQ(status[103], "done");
  EXPECT_EQ(status[300], "failed");
  EXPECT_EQ(reason[300], "Drucker „Zebra“: angehalten");
  EXPECT_EQ(status[101], nullptr);  // other kinds of job do not count
  EXPECT_EQ(reason[101], nullptr);
  EXPECT_EQ(status[100], nullptr);
  EXPECT_EQ(reason[100], nullptr);
  EXPECT_EQ(status[400], nullptr);
}

TEST_F(OrdersFixture, ADamagedOrderOrItemFailsTheWholeList) {
  exec_sql(kSessions);
  // The same row that the session list merely leaves out of its sum is fatal here, because these
  // two lists have to read the total of the order itself.
  exec_sql(kBlobTotal);
  for (auto cmd : {"list_orders", "list_customer_groups"})
    EXPECT_TRUE(call_error(cmd, {{"sessionId", 1}}).starts_with("Datenbankfehler: ")) << cmd;
  EXPECT_EQ(call_ok("list_orders", {{"sessionId", 3}}).size(), 1u);  // other sessions still list
  // SQLite keeps a word that is no number as text, even in an integer column. Session 3 listed
  // without error just above, so the failure that follows comes from this item alone.
  exec_sql("UPDATE order_items SET quantity = 'viele' WHERE id = 300");
  EXPECT_TRUE(call_error("list_orders", {{"sessionId", 3}}).starts_with("Datenbankfehler: "));
}

// anna: item 5 in session 1 and item 5 in the newer session 2, an item
// without number, quantity 3 on one line, a cancelled order. bernd: only
// cancelled orders, two items. carla: two items, negative total, and a USD
// order that is her newest.
constexpr const char* kGroups = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ref');
INSERT INTO sessions (id, title, started_at) VALUES (1, 'Eins', '2025-03-03 18:00:00'), (2, 'Zwei', '2025-03-04 18:00:00');
INSERT INTO buyers (id, account_id, external_id, full_name, city, country_code) VALUES
  (1, 1, 'anna', 'Anna A', 'Köln', 'DE'), (2, 1, 'bernd', NULL, NULL, NULL), (3, 1, 'carla', 'Carla C', 'Wien', 'AT');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, currency, raw_json) VALUES
  (10, 1, 1, 1, 'O-10', '2025-03-03 18:10:00', 'paid', '10.00', 'EUR', '{}'),
  (11, 1, 1, 1, 'O-11', '2025-03-03 18:11:00', 'cancelled', '50.00', 'EUR', '{}'),
  (12, 1, 2, 1, 'O-12', '2025-03-04 18:12:00', 'paid', '2,55', 'EUR', '{}'),
  (13, 1, 2, 1, 'O-13', '2025-03-04 18:13:00', 'paid', NULL, 'EUR', '{}'),
  (20, 1, 1, 2, 'O-20', '2025-03-03 18:20:00', 'cancelled', '30.00', 'EUR', '{}'),
  (30, 1, 1, 3, 'O-30', '2025-03-03 18:30:00', 'paid', '-5.10', 'EUR', '{}'),
  (31, 1, 2, 3, 'O-31', '2025-03-04 18:31:00', 'paid', '1.00', 'USD', '{}');
INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity) VALUES
  (100, 10, 5, 'A', 'Anna Eins-5', 1),
  (101, 11, 2, 'B', 'Anna storniert', 3),
  (102, 12, 5, 'C', 'Anna Zwei-5', 1),
  (103, 13, NULL, 'D', 'Anna ohne Nummer', 1),
  (200, 20, 7, 'E', 'Bernd 7', 1),
  (201, 20, 6, 'F', 'Bernd 6', 1),
  (300, 30, 8, 'G', 'Carla 8', 1),
  (301, 31, 1, 'H', 'Carla 1', 1);
)sql";

// The live view, the buyer view and the pack station show an order's state
// on its items; the header counts the orders the analytics tile counts.
TEST_F(OrdersFixture, ItemsCarryTheirOrdersStateAndSessionCountsAgreeWithAnalytics) {
  exec_sql(kSessions);
  // Adds a third state next to paid and cancelled. Order 12 has two items, 102 and 103, and both
  // must take it over.
  exec_sql("UPDATE orders SET payment_status = 'cancel_requested' WHERE id = 12");
  // Filled from the order list, compared with the expected states, and then used as the reference
  // for the buyer groups, so both commands are held to the same state for each item.
  std::map<int64_t, std::string> by_item;
  for (const auto& o : call_ok("list_orders"))
    for (const auto& i : o["items"]) {
      EXPECT_EQ(i["payment_status"], o["payment_status"]) << i.dump();
      by_item[i["id"].get<int64_t>()] = i["payment_status"].get<std::string>();
    }
  EXPECT_EQ(by_item, (std::map<int64_t, std::string>{{100, "paid"}, {101, "cancelled"}, {102, "cancel_requested"},
                                                     {103, "cancel_requested"}, {300, "cancelled"}, {400, "paid"}}));
  for (const auto& g : call_ok("list_customer_groups", {{"sessionId", 1}}))
    for (const auto& i : g["items"]) EXPECT_EQ(i["payment_status"], by_item[i["id"].get<int64_t>()]) << i.dump();

  for (const auto& session : call_ok("list_sessions")) {
    SCOPED_TRACE(session.dump());
    const json figures = call_ok("session_analytics", {{"sessionId", session["id"]}});
    // The session list counts cancelled orders and analytics does not, so they are subtracted
    // before comparing. For session 3 that is 1 − 1 = 0 orders, for session 2 it is 0 − 0.
    EXPECT_EQ(session["order_count"].get<int64_t>() - session["cancelled_orders"].get<int64_t>(), figures["orders"]);
    EXPECT_EQ(session["revenue"], figures["revenue"]);
  }
}

// Without a session, a buyer's orders from both sessions merge into one group, which brings equal
// sequence numbers side by side.
TEST_F(OrdersFixture, CustomerGroupsOverAllSessions) {
  exec_sql(kGroups);
  const json groups = call_ok("list_customer_groups", {{"sessionId", nullptr}});
  ASSERT_EQ(groups.size(), 3u);
  // anna has 6 pieces; bernd and carla 2 each, lower buyer id first.
  EXPECT_EQ(groups[0]["buyer_id"], 1);
  EXPECT_EQ(groups[1]["buyer_id"], 2);
  EXPECT_EQ(groups[2]["buyer_id"], 3);

  const json& anna = groups[0];
  // The card counts what its sum counts: the cancelled order is told apart.
  EXPECT_EQ(anna["order_count"], 4);
  EXPECT_EQ(anna["cancelled_orders"], 1);
  EXPECT_EQ(anna["item_count"], 6);  // quantities added, cancelled included
  // 10.00 + 2.55: the cancelled 50.00 and the NULL total add nothing, although their items are in
  // the count of 6 above.
  EXPECT_EQ(anna["total"], "12.55");
  // Sorted, with the repeated 5 kept, since it stands for two sales in different sessions. The
  // item without a number is left out here but still appears in the items below.
  EXPECT_EQ(anna["sequence_numbers"], json({2, 5, 5}));
  // The item without number leads, then number 2, then the two with number 5, the one from the
  // newer session first.
  std::vector<std::string> titles;
  for (const auto& i : anna["items"]) titles.push_back(i["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Anna ohne Nummer", "Anna storniert", "Anna Zwei-5", "Anna Eins-5"}));

  // Only the beginning is compared as text, up to the first item's id. With every order cancelled
  // the total is "0.00", not null, while the two pieces still count.
  EXPECT_TRUE(groups[1].dump().starts_with(
      R"({"buyer_id":2,"username":"bernd","full_name":null,"city":null,"country_code":null,"order_count":1,)"
      R"("cancelled_orders":1,"item_count":2,"total":"0.00","currency":"EUR","sequence_numbers":[6,7],"items":[{"id":201,)"))
      << groups[1].dump();
  // Built with just id, number, title and quantity; the other fields keep their defaults.
  // Comparing whole objects thus also shows that nothing else is filled in for this item. Item 201
  // stands before 200 because 6 sorts before 7.
  commands::OrderItemRow bernd_6{201, 6, "Bernd 6", 1};
  bernd_6.payment_status = "cancelled";
  EXPECT_EQ(groups[1]["items"][0], to_json(bernd_6));

  EXPECT_EQ(groups[2]["cancelled_orders"], 0);
  // −5.10 + 1.00 = −4.10: amounts in EUR and USD are added as plain numbers, and the currency
  // shown does not mean that they were converted.
  EXPECT_EQ(groups[2]["total"], "-4.10");
  EXPECT_EQ(groups[2]["currency"], "USD");  // of the newest order
  EXPECT_EQ(groups[2]["city"], "Wien");
}

TEST_F(OrdersFixture, CustomerGroupsOfOneSessionAndMoreItemsBeatHigherTotals) {
  exec_sql(kGroups);
  // Lifts carla to 5 pieces in session 1, against 4 for anna (1 + 3, the cancelled line included)
  // and 2 for bernd. Carla's total of −5.10 is the lowest of the three, so a sort by money would
  // put her last.
  exec_sql("UPDATE order_items SET quantity = 5 WHERE id = 300");
  const json groups = call_ok("list_customer_groups", {{"sessionId", 1}});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0]["buyer_id"], 3);  // 5 pieces despite the lowest total
  // Her item number 1 belongs to session 2 and must not show up under the filter.
  EXPECT_EQ(groups[0]["sequence_numbers"], json({8}));
  EXPECT_EQ(groups[1]["buyer_id"], 1);  // 4 pieces of session 1 only
  EXPECT_EQ(groups[1]["item_count"], 4);
  EXPECT_EQ(groups[1]["total"], "10.00");
  EXPECT_EQ(groups[2]["buyer_id"], 2);
  EXPECT_EQ(call_ok("list_customer_groups", {{"sessionId", 99}}), json::array());
}


// ---- demo data ----

TEST_F(OrdersFixture, SeedDemoDataOnceAsTheLiveViewShowsIt) {
  // Runs on an empty database, so every count below can do without a filter for demo rows.
  EXPECT_EQ(call_ok("seed_demo_data").dump(),
            R"({"created":true,"message":"Testdaten angelegt: 1 Session, 4 Käufer, 12 Verkäufe."})");
  const json sessions = call_ok("list_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["title"], "Demo-Session");
  EXPECT_EQ(sessions[0]["ended_at"], nullptr);
  EXPECT_EQ(sessions[0]["order_count"], 12);
  EXPECT_EQ(sessions[0]["item_count"], 12);
  EXPECT_EQ(sessions[0]["buyer_count"], 4);
  EXPECT_EQ(sessions[0]["revenue"], "945.00");
  // The counter agrees with the highest sequence number of the twelve seeded sales.
  EXPECT_EQ(sql_int("SELECT sequence_counter FROM sessions"), 12);

  // The session started two hours ago; sale n sold 96 − 8(n − 1) minutes ago.
  EXPECT_NEAR(*sql_int("SELECT strftime('%s','now') - strftime('%s', started_at) FROM sessions"), 7200, 5);
  // Sale 1 lies 96 × 60 = 5760 seconds back. The clock runs on between seeding and this query,
  // hence the tolerance of 5 seconds.
  EXPECT_NEAR(*sql_int("SELECT strftime('%s','now') - strftime('%s', sold_at) FROM order_items WHERE sequence_no = 1"),
              96 * 60, 5);
  // Joins each sale with its successor: twelve sales make eleven pairs, each 8 × 60 = 480 seconds
  // apart. Both times are stored values, so no tolerance is needed.
  EXPECT_EQ(sql_int("SELECT count(*) FROM order_items a JOIN order_items b ON b.sequence_no = a.sequence_no + 1 "
                        "WHERE strftime('%s', b.sold_at) - strftime('%s', a.sold_at) = 480"),
            11);
  // All conditions stand in one query, so a single wrong column in any sale brings the count below
  // 12.
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders o JOIN order_items i ON i.order_id = o.id "
                        "WHERE o.created_at_remote = i.sold_at AND o.total_amount = i.unit_price AND i.quantity = 1 "
                        "AND o.external_id = printf('DEMO-%04d', i.sequence_no) "
                        "AND i.external_id = printf('DEMO-ITEM-%04d', i.sequence_no) "
                        "AND o.payment_status = 'paid' AND o.raw_json = '{}' AND o.status = 'new' AND o.currency = 'EUR'"),
            12);
  EXPECT_EQ(sql_int("SELECT count(*) FROM order_items WHERE sold_format = 'AUCTION'"), 9);
  EXPECT_EQ(sql_int("SELECT count(*) FROM buyers WHERE street = 'Musterstraße 1' AND postal_code = '50667' "
                        "AND country_code = 'DE'"),
            4);
  // Seeding must not queue labels, or the demo would send paper through a real printer.
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs"), 0);

  // Buyer view: the regular customer with five sales first.
  const json groups = call_ok("list_customer_groups", {{"sessionId", sessions[0]["id"]}});
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0]["username"], "stammkunde_rhein");
  EXPECT_EQ(groups[0]["city"], "Rheinstadt");
  EXPECT_EQ(groups[0]["sequence_numbers"], json({1, 3, 5, 8, 10}));
  EXPECT_EQ(groups[0]["total"], "395.50");
  EXPECT_EQ(groups[1]["username"], "sneaker_fan_muc");
  EXPECT_EQ(groups[1]["city"], "München");

  // The second call reports created as false, and the counts after it prove that no rows were
  // doubled.
  EXPECT_EQ(call_ok("seed_demo_data").dump(), R"({"created":false,"message":"Testdaten sind bereits angelegt."})");
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders"), 12);
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts"), 1);
}

// Shop data of a real eBay account next to demo and mock-server data, with
// shipments, documents and print jobs hanging on both.
constexpr const char* kMixed = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
  (1, 'ebay', 'EBAY_DE', 'Laden', 'ref'), (2, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock');
INSERT INTO sessions (id, title, started_at) VALUES
  (100, 'Echter Stream', '2025-03-01 18:00:00'), (101, 'Mock-Stream', '2025-03-02 18:00:00'),
  (102, 'Leer', '2025-03-02 19:00:00');
INSERT INTO buyers (id, account_id, external_id) VALUES (100, 1, 'echte_kundin'), (101, 2, 'mock_kunde');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) VALUES
  (100, 1, 100, 100, 'E-1', '2025-03-01 18:10:00', 'paid', '{}'),
  (101, 2, 101, 101, 'M-1', '2025-03-02 18:10:00', 'paid', '{}');
INSERT INTO shipments (id, buyer_id, session_id, status) VALUES (100, 100, 100, 'purchased'), (101, 101, 101, 'draft');
INSERT INTO order_items (id, order_id, sequence_no, external_id, title, shipment_id) VALUES
  (100, 100, 1, 'E-1-1', 'Echt', 100), (101, 101, 1, 'M-1-1', 'Mock', 101);
INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path) VALUES
  (100, 'delivery_note', 'LS-1', 100, 100, 100, '["E-1"]', '2025-03-01', 100, '/x/ls1.pdf'),
  (101, 'delivery_note', 'LS-2', 101, 101, 101, '["M-1"]', '2025-03-02', 100, '/x/ls2.pdf');
INSERT INTO document_items (document_id, order_item_id) VALUES (100, 100), (101, 101);
INSERT INTO print_jobs (kind, ref_id) VALUES
  ('item_label', 100), ('shipping_label', 100), ('delivery_note', 100), ('test_label', 0),
  ('item_label', 101), ('shipping_label', 101), ('delivery_note', 101);
)sql";

TEST_F(OrdersFixture, RemoveDemoDataTakesDemoAndMockDataAndLeavesTheShopAlone) {
  // Shop and mock rows go in before seeding, so the demo data lands in a database that is already
  // in use, and removal has to tell the three apart.
  exec_sql(kMixed);
  ASSERT_TRUE(call_ok("seed_demo_data")["created"]);
  // A shipment, invoice and jobs made in packing mode from demo items.
  exec_sql(R"sql(
    INSERT INTO shipments (id, buyer_id, session_id) SELECT 200, id, NULL FROM buyers WHERE external_id = 'vintage_sammler';
    UPDATE order_items SET shipment_id = 200 WHERE sequence_no = 4 AND external_id LIKE 'DEMO-%';
    INSERT INTO documents (id, kind, number, buyer_id, shipment_id, order_ids, issued_on, total_cents, path)
      SELECT 200, 'invoice', 'RE-1', id, 200, '["DEMO-0004"]', '2025-03-03', 12000, '/x/re1.pdf'
      FROM buyers WHERE external_id = 'vintage_sammler';
    INSERT INTO print_jobs (kind, ref_id) SELECT 'item_label', id FROM order_items WHERE external_id LIKE 'DEMO-%';
    INSERT INTO print_jobs (kind, ref_id) VALUES ('shipping_label', 200), ('delivery_note', 200);
  )sql");

  EXPECT_EQ(call_ok("remove_demo_data").dump(),
            R"({"created":false,"message":"Testdaten entfernt (Demo und Mock-Server)."})");
  // group_concat puts all remaining rows into one text, so a row too many and a row too few both
  // fail the same comparison.
  EXPECT_EQ(sql_text("SELECT group_concat(display_name) FROM accounts"), "Laden");
  EXPECT_EQ(sql_text("SELECT group_concat(title) FROM sessions"), "Echter Stream");  // empty ones go too
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM buyers"), "echte_kundin");
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM orders"), "E-1");
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM order_items"), "E-1-1");
  EXPECT_EQ(sql_text("SELECT group_concat(id) FROM shipments"), "100");
  EXPECT_EQ(sql_text("SELECT group_concat(number) FROM documents"), "LS-1");
  EXPECT_EQ(sql_int("SELECT count(*) FROM document_items"), 1);
  // Of the jobs, the three for the shop's rows stay, and so does the test label, whose ref_id 0
  // points at no row. The inner query sorts by id to give the text a fixed order.
  EXPECT_EQ(sql_text("SELECT group_concat(kind || ':' || ref_id, ' ') FROM (SELECT * FROM print_jobs ORDER BY id)"),
            "item_label:100 shipping_label:100 delivery_note:100 test_label:0");

  // Seeding works again afterwards; removing with nothing left changes nothing.
  EXPECT_TRUE(call_ok("seed_demo_data")["created"]);
  // The first call removes what was just seeded, the second finds nothing and still answers with
  // the same message instead of an error.
  EXPECT_EQ(call_ok("remove_demo_data")["message"], "Testdaten entfernt (Demo und Mock-Server).");
  EXPECT_EQ(call_ok("remove_demo_data")["message"], "Testdaten entfernt (Demo und Mock-Server).");
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders"), 1);
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs"), 4);
}

// Only kMixed is loaded, so the expected counts are simply its own rows.
TEST_F(OrdersFixture, RemoveDemoDataIsAllOrNothingWhenShopDataPointsAtIt) {
  exec_sql(kMixed);
  // A shop document that refers to the mock buyer's shipment blocks it.
  exec_sql("UPDATE documents SET shipment_id = 101 WHERE id = 100");
  // Document 100 belongs to the shop and has to stay, but now points at shipment 101 of the mock
  // buyer, so deleting that shipment breaks the foreign key. The counts that follow must equal
  // those before the call: whatever was deleted up to the failure has to be rolled back, print
  // jobs included.
  EXPECT_TRUE(call_error("remove_demo_data").starts_with("Datenbankfehler: FOREIGN KEY constraint failed"));
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts"), 2);
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders"), 2);
  EXPECT_EQ(sql_int("SELECT count(*) FROM sessions"), 3);
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs"), 7);
  EXPECT_EQ(sql_int("SELECT count(*) FROM documents"), 2);
}

}  // namespace
}  // namespace pw
