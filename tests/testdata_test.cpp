// The order import (sessions, running numbers, buyer upsert, refreshes,
// failure in the middle) and the generated test data built on it, against a
// real database file; with 10,000 generated sales the lists must stay fast
// and use indexes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "commands/orders.h"
#include "commands/testdata.h"
#include "core/time_text.h"
#include "db/access.h"
#include "app_fixture.h"
#include "show_season.h"
#include "sync/order_import.h"

namespace pw {
namespace {

using json = Json;
using test::call;
using namespace std::chrono_literals;

class TestData : public test::AppTest {
 protected:
  Result<sync::ImportCounts> import(const std::vector<ebay::RemoteOrder>& orders, bool labels = false) {
    auto c = s.app->db().lock();
    return sync::import_orders(*c, 1, labels, orders);
  }
};

ebay::TimePoint at(std::string_view utc) { return *parse_timestamp(utc); }

ebay::RemoteOrder order(std::string id, std::string_view created, std::string buyer, int lines = 1) {
  ebay::RemoteOrder o;
  o.external_id = std::move(id);
  o.created_at = at(created);
  o.buyer_username = std::move(buyer);
  o.payment_status = "paid";
  o.total = "10.00";
  o.raw_json = "{}";
  for (int i = 0; i < lines; ++i)
    o.items.push_back({.external_id = o.external_id + "-" + std::to_string(i), .title = "Artikel", .sold_at = o.created_at});
  return o;
}

constexpr const char* kAccount =
    "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'r')";

TEST_F(TestData, ImportFilesOrdersIntoSessionsOldestFirstWithRunningNumbers) {
  exec_sql(kAccount);
  // Fetched newest first; the gap rule splits at exactly four hours.
  auto counts = import({order("C", "2025-05-04 01:59:59", "carla", 2), order("B", "2025-05-03 21:59:59", "bernd"),
                        order("A", "2025-05-03 18:00:00", "anna", 3)},
                       true);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->new_orders, 3);
  EXPECT_EQ(counts->new_items, 6);
  EXPECT_EQ(counts->updated_orders, 0);
  EXPECT_EQ(counts->enqueued_labels, 6);
  EXPECT_EQ(sql_text("SELECT group_concat(o.external_id || ':' || s.title || ':' || i.sequence_no, ' ') FROM "
                 "(SELECT * FROM order_items ORDER BY id) i JOIN orders o ON o.id = i.order_id JOIN sessions s ON s.id = o.session_id"),
            "A:Verkäufe 03.05.2025:1 A:Verkäufe 03.05.2025:2 A:Verkäufe 03.05.2025:3 B:Verkäufe 03.05.2025:4 "
            "C:Verkäufe 04.05.2025:1 C:Verkäufe 04.05.2025:2");
  // B came 14,399 s after A and joined; C came 14,400 s after B and opened a
  // new session, closing the old one at its newest order.
  EXPECT_EQ(sql_int("SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(sql_text("SELECT ended_at FROM sessions ORDER BY id LIMIT 1"), "2025-05-03 21:59:59");
  EXPECT_EQ(sql_int("SELECT sequence_counter FROM sessions ORDER BY id LIMIT 1"), 4);
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs WHERE kind = 'item_label' AND ref_id IN (SELECT id FROM order_items)"), 6);

  // Fetched again: refreshed, counted as updated, no new labels or numbers.
  auto again = order("A", "2025-05-03 18:00:00", "anna", 3);
  again.payment_status = "cancelled";
  again.total.reset();
  counts = import({again}, true);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->updated_orders, 1);
  EXPECT_EQ(counts->enqueued_labels, 0);
  EXPECT_EQ(sql_text("SELECT payment_status || ' ' || total_amount FROM orders WHERE external_id = 'A'"), "cancelled 10.00");
  EXPECT_EQ(sql_int("SELECT count(*) FROM order_items"), 6);
}

TEST_F(TestData, ImportKeepsKnownBuyerDataAndNormalizesPrices) {
  exec_sql(kAccount);
  auto first = order("A", "2025-05-03 18:00:00", "anna");
  first.street = "Alte Straße 1";
  first.city = "Köln";
  auto second = order("B", "2025-05-03 18:05:00", "anna");
  second.street = "Neue Straße 2";
  ASSERT_TRUE(import({first, second}));
  EXPECT_EQ(sql_text("SELECT street || ', ' || city FROM buyers"), "Neue Straße 2, Köln");

  struct Case {
    std::optional<std::string> in, out;
  };
  for (const Case& c : {Case{"12.5", "12.50"}, Case{"3", "3.00"}, Case{"0.125", "0.13"}, Case{" 4.2 ", "4.20"},
                        Case{"12,50", "12,50"}, Case{" 7,5\t", "7,5"}, Case{"inf", "inf"}, Case{{}, {}}})
    EXPECT_EQ(sync::normalize_unit_price(c.in), c.out) << c.in.value_or("none");
}

TEST_F(TestData, OrderBreakingAConstraintIsSkippedWithoutTraceAndTheRestArrives) {
  exec_sql(kAccount);
  auto bad = order("C", "2025-05-03 18:02:00", "carla", 2);
  bad.items[1].external_id = bad.items[0].external_id;  // same line twice
  auto r = import({order("A", "2025-05-03 18:00:00", "anna"), order("B", "2025-05-03 18:01:00", "bernd"), bad,
                   order("D", "2025-05-03 18:03:00", "dora")});
  // The import is still reported as failed, so the caller asks again; the
  // text names the order and why, and asks for no restart that cannot help.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
  EXPECT_TRUE(r.error().text().starts_with("Bestellung C wurde nicht übernommen (UNIQUE constraint failed"))
      << r.error().text();
  EXPECT_FALSE(r.error().text().contains("neu starten")) << r.error().text();
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM orders"), "A,B,D");
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM buyers"), "anna,bernd,dora");
  // The skipped order's running numbers were rolled back with it.
  EXPECT_EQ(sql_text("SELECT group_concat(sequence_no) FROM order_items"), "1,2,3");
  EXPECT_EQ(sql_int("SELECT sequence_counter FROM sessions"), 3);
  {
    auto c = s.app->db().lock();
    EXPECT_TRUE(c->autocommit());
    auto outcome = sync::import_each_order(*c, 1, false, {bad, order("E", "2025-05-03 18:04:00", "emil")});
    ASSERT_EQ(outcome.left_out.size(), 1u);
    EXPECT_EQ(outcome.left_out[0].external_id, "C");
    EXPECT_TRUE(outcome.left_out[0].reason.starts_with("UNIQUE constraint failed")) << outcome.left_out[0].reason;
    EXPECT_EQ(outcome.counts.new_orders, 1);
    EXPECT_FALSE(outcome.error) << "a left-out order does not stop the import";
  }
  EXPECT_TRUE(test::read_file(s.app->data_dir() / "logs" / "app.log").contains("Bestellung C nicht übernommen: UNIQUE constraint failed"));
}

TEST_F(TestData, FailureThatIsNotTheOrdersOwnStopsTheImport) {
  exec_sql(kAccount);
  ASSERT_TRUE(import({order("B", "2025-05-03 18:01:00", "bernd")}));
  exec_sql("DROP TABLE print_jobs");  // the label insert of every new order fails now
  // A is new and fails; B only needs a refresh, which would succeed if the
  // import went on after a failure that is not A's own.
  auto paid_later = order("B", "2025-05-03 18:01:00", "bernd");
  paid_later.payment_status = "cancelled";
  {
    auto c = s.app->db().lock();
    auto outcome = sync::import_each_order(*c, 1, true, {order("A", "2025-05-03 18:00:00", "anna"), paid_later});
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->text().contains("print_jobs")) << outcome.error->text();
    EXPECT_TRUE(outcome.left_out.empty());
    EXPECT_EQ(outcome.counts.updated_orders, 0);
  }
  EXPECT_EQ(sql_text("SELECT group_concat(external_id || '=' || payment_status) FROM orders"), "B=paid");
  EXPECT_EQ(sql_text("SELECT group_concat(external_id) FROM buyers"), "bernd");
  EXPECT_FALSE(test::read_file(s.app->data_dir() / "logs" / "app.log").contains("nicht übernommen"));
}

// Orders older than a sale already stored (one left out and fetched days
// later by id) are filed by the session rule at their own time: into the
// show of the sale before them, else of the sale after them, else into a
// show of their own; numbered there, and given no automatic sale label
// unless that show is the one on now. A cancelled sale is numbered but
// never labelled by itself.
TEST_F(TestData, ALateOrderGoesIntoTheShowItsSaleBelongsTo) {
  exec_sql(kAccount);
  // Last week's show (over) and tonight's (open, three sales so far).
  ASSERT_TRUE(import({order("A1", "2025-05-03 18:00:00", "anna"), order("A2", "2025-05-03 18:30:00", "bernd"),
                      order("B1", "2025-05-10 20:00:00", "carla"), order("B2", "2025-05-10 20:10:00", "dora"),
                      order("B3", "2025-05-10 20:30:00", "emil")},
                     true));
  ASSERT_EQ(sql_text("SELECT group_concat(title || ' ' || coalesce(ended_at, 'offen'), ' | ') FROM sessions"),
            "Verkäufe 03.05.2025 2025-05-03 18:30:00 | Verkäufe 10.05.2025 offen");

  struct Case {
    const char* id;
    const char* created;
    const char* payment;
    const char* show;  // the title of the session it must land in
    int64_t number;
    bool label, late;
  };
  const Case cases[] = {
      // Last week, 30 minutes after its last sale: last week's show, after its numbers.
      {"L1", "2025-05-03 19:00:00", "paid", "Verkäufe 03.05.2025", 3, false, true},
      // Tonight, between two sales: tonight's show, a label as for any sale of it.
      {"L2", "2025-05-10 20:05:00", "paid", "Verkäufe 10.05.2025", 4, true, false},
      // Before tonight's first sale, within four hours of it: tonight's show.
      {"L3", "2025-05-10 17:00:00", "paid", "Verkäufe 10.05.2025", 5, true, false},
      // Days from any sale: a show of its own.
      {"L4", "2025-05-06 12:00:00", "paid", "Verkäufe 06.05.2025", 1, false, true},
      // Cancelled before it arrived: numbered in tonight's show, no label.
      {"L5", "2025-05-10 20:20:00", "cancelled", "Verkäufe 10.05.2025", 6, false, false},
      // Exactly four hours after last week's last sale (L1), days before tonight's.
      {"L6", "2025-05-03 23:00:00", "paid", "Verkäufe 03.05.2025", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto o = order(c.id, c.created, "spaet");
    o.payment_status = c.payment;
    auto counts = import({o}, true);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(counts->new_orders, 1);
    EXPECT_EQ(counts->enqueued_labels, c.label ? 1 : 0);
    const std::string where = std::string(" WHERE o.external_id = '") + c.id + "'";
    EXPECT_EQ(sql_text("SELECT s.title FROM orders o JOIN sessions s ON s.id = o.session_id" + where), c.show);
    EXPECT_EQ(sql_text("SELECT o.filed_late FROM orders o" + where), c.late ? "1" : "0");
    EXPECT_EQ(sql_int("SELECT i.sequence_no FROM order_items i JOIN orders o ON o.id = i.order_id" + where), c.number);
    EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs p JOIN order_items i ON i.id = p.ref_id "
                      "JOIN orders o ON o.id = i.order_id" + where),
              c.label ? 1 : 0);
  }
  // L6 is four hours after L1, so not of last week's show; nor of tonight's:
  // a show of its own, over at once.
  EXPECT_EQ(sql_text("SELECT s.title || ' ' || s.started_at || ' ' || s.ended_at FROM orders o "
                     "JOIN sessions s ON s.id = o.session_id WHERE o.external_id = 'L6'"),
            "Verkäufe 03.05.2025 2025-05-03 23:00:00 2025-05-03 23:00:00");
  // Last week's show now ends with L1; tonight's begins with L3 and is still the one on.
  EXPECT_EQ(sql_text("SELECT group_concat(title || ' ' || started_at || ' ' || coalesce(ended_at, 'offen'), ' | ') "
                     "FROM (SELECT * FROM sessions ORDER BY started_at)"),
            "Verkäufe 03.05.2025 2025-05-03 18:00:00 2025-05-03 19:00:00 | "
            "Verkäufe 03.05.2025 2025-05-03 23:00:00 2025-05-03 23:00:00 | "
            "Verkäufe 06.05.2025 2025-05-06 12:00:00 2025-05-06 12:00:00 | "
            "Verkäufe 10.05.2025 2025-05-10 17:00:00 offen");

  // The next sale of tonight goes on with tonight's numbers, with its label.
  auto counts = import({order("B4", "2025-05-10 20:40:00", "anna")}, true);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->enqueued_labels, 1);
  EXPECT_EQ(sql_text("SELECT s.title || ' #' || i.sequence_no FROM order_items i JOIN orders o ON o.id = i.order_id "
                     "JOIN sessions s ON s.id = o.session_id WHERE o.external_id = 'B4'"),
            "Verkäufe 10.05.2025 #7");

  // The page sees the mark on the order.
  std::set<std::string> marked;
  for (const json& o : call_ok("list_orders", {{"sessionId", nullptr}})) {
    ASSERT_TRUE(o["filed_late"].is_boolean());
    if (o["filed_late"].get<bool>()) marked.insert(o["external_id"].get<std::string>());
  }
  EXPECT_EQ(marked, (std::set<std::string>{"L1", "L4", "L6"}));
}

// A cancelled sale keeps its running number but gets no label by itself:
// none at the import, none from "Alle nicht gedruckten jetzt drucken", and
// it is not counted as without label. A sale cancelled after its label was
// queued has the waiting job taken out; the seller may still print by hand.
TEST_F(TestData, ACancelledSaleIsNeverLabelledByItself) {
  exec_sql(kAccount);
  auto cancelled = order("C", "2025-05-03 18:01:00", "carla", 2);
  cancelled.payment_status = "cancelled";
  auto counts = import({order("A", "2025-05-03 18:00:00", "anna"), cancelled, order("B", "2025-05-03 18:02:00", "bernd")},
                       true);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->new_items, 4);
  EXPECT_EQ(counts->enqueued_labels, 2);
  EXPECT_EQ(sql_text("SELECT group_concat(o.external_id || '#' || i.sequence_no, ' ') FROM "
                     "(SELECT * FROM order_items ORDER BY sequence_no) i JOIN orders o ON o.id = i.order_id"),
            "A#1 C#2 C#3 B#4");
  EXPECT_EQ(sql_text("SELECT group_concat(o.external_id) FROM print_jobs p JOIN order_items i ON i.id = p.ref_id "
                     "JOIN orders o ON o.id = i.order_id"),
            "A,B");
  EXPECT_EQ(call_ok("print_queue_stats")["unprinted_items"], 2);

  // A failed label of the cancelled sale (printed by hand, printer off) is not
  // brought back, and no new one is queued; the other failed job is.
  exec_sql("UPDATE print_jobs SET status = 'failed'");
  const std::string c_item = sql_text("SELECT min(i.id) FROM order_items i JOIN orders o ON o.id = i.order_id "
                                      "WHERE o.external_id = 'C'");
  exec_sql("INSERT INTO print_jobs (kind, ref_id, status) VALUES ('item_label', " + c_item + ", 'failed')");
  EXPECT_EQ(call_ok("print_all_unprinted"), 0);
  EXPECT_EQ(sql_text("SELECT group_concat(o.external_id || ':' || p.status, ' ') FROM "
                     "(SELECT * FROM print_jobs ORDER BY id) p JOIN order_items i ON i.id = p.ref_id "
                     "JOIN orders o ON o.id = i.order_id"),
            "A:pending B:pending C:failed");

  // B is cancelled while its label waits: the waiting job goes, a printed
  // one of A stays as it was.
  exec_sql("UPDATE print_jobs SET status = 'done' WHERE ref_id IN (SELECT i.id FROM order_items i "
           "JOIN orders o ON o.id = i.order_id WHERE o.external_id = 'A')");
  auto b = order("B", "2025-05-03 18:02:00", "bernd");
  b.payment_status = "cancelled";
  auto a = order("A", "2025-05-03 18:00:00", "anna");
  a.payment_status = "cancelled";
  ASSERT_TRUE(import({a, b}, true));
  EXPECT_EQ(sql_text("SELECT group_concat(o.external_id || ':' || p.status, ' ') FROM "
                     "(SELECT * FROM print_jobs ORDER BY id) p JOIN order_items i ON i.id = p.ref_id "
                     "JOIN orders o ON o.id = i.order_id"),
            "A:done C:failed");
  EXPECT_TRUE(log_text().contains("Bestellung B storniert: 1 wartende Verkaufsetiketten aus der Druckqueue genommen"));

  // By hand it prints all the same, and a later refresh of the cancelled
  // sale leaves that job alone.
  EXPECT_TRUE(call_ok("reprint_item_label", {{"itemId", std::stoll(c_item)}}).is_number());
  ASSERT_TRUE(import({cancelled}, true));
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs WHERE status = 'pending' AND ref_id = " + c_item), 1);
}

TEST_F(TestData, GeneratedSalesFollowTheSeededSequence) {
  const auto now = at("2025-05-03 12:00:00");
  const auto orders = commands::make_test_orders(60, 400, now);
  ASSERT_EQ(orders.size(), 400u);
  const auto& o = orders[0];
  EXPECT_EQ(o.external_id, "GEN-00000");
  EXPECT_EQ(format_timestamp(o.created_at), "2025-05-03 09:00:00");
  EXPECT_EQ(format_timestamp(orders[1].created_at), "2025-05-03 09:00:27");
  EXPECT_EQ(o.buyer_username, "lena_mueller08");
  EXPECT_EQ(o.full_name, "Lena Mueller");
  EXPECT_EQ(o.city, "Rheinstadt");
  EXPECT_EQ(o.street, "Musterstraße 83");
  EXPECT_EQ(o.postal_code, "38517");
  EXPECT_EQ(o.total, "81.50");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].external_id, "GEN-00000-item");
  EXPECT_EQ(o.items[0].title, "Original Adidas Gazelle, Gr. 46");
  EXPECT_EQ(o.items[0].unit_price, "81.50");
  EXPECT_EQ(o.items[0].sold_format, "AUCTION");
  EXPECT_EQ(orders[1].total, "96.00");
  EXPECT_EQ(orders[2].buyer_username, "marie_schneider26");
  EXPECT_EQ(orders[2].city, "Hamburg");
  EXPECT_EQ(orders[2].items[0].sold_format, "FIXED_PRICE");
  EXPECT_EQ(commands::make_test_orders(60, 400, now)[399].items[0].title, orders[399].items[0].title);
  EXPECT_EQ(format_timestamp(commands::make_test_orders(3, 1, now)[0].created_at), "2025-05-03 09:00:00");
}

TEST_F(TestData, GenerateTwiceCreatesNothingNewAndMoreSalesAddOnlyTheRest) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('auto_print_labels', '1')");
  const json first = call_ok("generate_test_data", {{"customers", 60}, {"sales", 400}});
  const int64_t customers = *sql_int("SELECT count(*) FROM buyers");
  EXPECT_GT(customers, 30);
  EXPECT_LE(customers, 60);
  EXPECT_EQ(first.dump(), fmt::format(R"({{"customers":{},"orders":400,"items":400,)"
                                      R"("message":"400 Verkäufe von {} Kunden angelegt."}})",
                                      customers, customers));
  EXPECT_EQ(call_ok("generate_test_data", {{"customers", 60}, {"sales", 400}}).dump(),
            fmt::format(R"({{"customers":{},"orders":0,"items":0,)"
                        R"("message":"Testdaten waren bereits vorhanden — nichts Neues angelegt."}})",
                        customers));
  const json more = call_ok("generate_test_data", {{"customers", 60}, {"sales", 500}});
  EXPECT_EQ(more["orders"], 100);
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders WHERE external_id BETWEEN 'GEN-00400' AND 'GEN-00499'"), 100);
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders"), 500);
  EXPECT_EQ(sql_int("SELECT count(*) FROM print_jobs"), 0);  // never labels, whatever the setting says
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE platform = 'demo'"), 1);
  // Running numbers: 1..n without gaps or repeats in every session.
  EXPECT_EQ(sql_int("SELECT count(*) FROM (SELECT o.session_id FROM order_items i JOIN orders o ON o.id = i.order_id "
                "GROUP BY o.session_id HAVING min(i.sequence_no) != 1 OR max(i.sequence_no) != count(*) "
                "OR count(DISTINCT i.sequence_no) != count(*) OR max(i.sequence_no) != "
                "(SELECT sequence_counter FROM sessions WHERE id = o.session_id))"),
            0);
  // The demo account is taken by now, so the fixed demo set is not added.
  EXPECT_EQ(call_ok("seed_demo_data")["message"], "Testdaten sind bereits angelegt.");
  EXPECT_EQ(call_ok("remove_demo_data")["created"], false);
  EXPECT_EQ(sql_int("SELECT (SELECT count(*) FROM orders) + (SELECT count(*) FROM buyers) + (SELECT count(*) FROM sessions)"), 0);
}

TEST_F(TestData, ArgumentsAreClampedAndDemoBuyersCount) {
  ASSERT_TRUE(call_ok("seed_demo_data")["created"]);
  // customers 0 and -5 act as 1 (every sale to one buyer); sales 0 as 1.
  const json first = call_ok("generate_test_data", {{"customers", 0}, {"sales", 0}});
  EXPECT_EQ(first["orders"], 1);
  EXPECT_EQ(first["customers"], 5);  // the four demo buyers plus the new one
  EXPECT_EQ(sql_text("SELECT external_id FROM orders WHERE external_id LIKE 'GEN-%'"), "GEN-00000");
  EXPECT_NEAR(*sql_int("SELECT strftime('%s','now') - strftime('%s', created_at_remote) FROM orders WHERE external_id = 'GEN-00000'"),
              10800, 5);
  const json second = call_ok("generate_test_data", {{"customers", -5}, {"sales", 30}, {"extra", true}});
  EXPECT_EQ(second["orders"], 29);
  EXPECT_EQ(second["customers"], 5);
  EXPECT_EQ(call_ok("generate_test_data", {{"customers", nullptr}, {"sales", nullptr}})["orders"], 370);  // 60 and 400
  EXPECT_EQ(call(*s.app, "generate_test_data", {{"customers", "viele"}}).status, Answer::Status::Failed);
  EXPECT_EQ(call(*s.app, "generate_test_data", {{"sales", 1.5}}).status, Answer::Status::Failed);
}

// ---- a live-show sized database ----

// The largest set, built once for the suite (the import of 10,000 sales is
// the slow part); the tests only read it.
class BigShow : public ::testing::Test, public test::AppSteps {
 protected:
  static void SetUpTestSuite() {
    shared = new test::SetUpApp;
    big = new json(json::parse(call(*shared->app, "generate_test_data", {{"customers", 5000}, {"sales", 20000}}).json));
    auto c = shared->app->db().lock();
    ASSERT_TRUE(c->exec_batch(R"sql(
      INSERT INTO print_jobs (kind, ref_id, status) SELECT 'item_label', id, 'done' FROM order_items;
      INSERT INTO print_jobs (kind, ref_id) SELECT 'item_label', id FROM order_items WHERE id % 7 = 0;
      UPDATE orders SET payment_status = 'cancelled' WHERE id % 50 = 0;
    )sql"));
    ASSERT_TRUE(c->exec_batch(test::kSeasonOf25Shows));
  }
  static void TearDownTestSuite() {
    delete big;
    delete shared;
  }
  App& app() override { return *shared->app; }
  inline static test::SetUpApp* shared = nullptr;
  inline static json* big = nullptr;
  static constexpr int64_t kNewestShow = 25;  // 400 sales
};

TEST_F(BigShow, ArgumentsBeyondTheLimitsActAsTheLimits) {
  EXPECT_EQ((*big)["orders"], 10000);
  EXPECT_EQ((*big)["items"], 10000);
  EXPECT_EQ((*big)["customers"].get<int64_t>(), sql_int("SELECT count(*) FROM buyers"));
  const auto expected = commands::make_test_orders(1000, 10000, std::chrono::system_clock::now());
  EXPECT_EQ(sql_text("SELECT b.external_id FROM orders o JOIN buyers b ON b.id = o.buyer_id WHERE o.external_id = 'GEN-09999'"),
            expected.back().buyer_username);
  EXPECT_EQ(sql_int("SELECT count(DISTINCT created_at_remote) FROM orders"), 10000);  // one second apart
}

// How fast these lists answer is measured by bench/orders_bench beside bare
// SQLite; here that every list answers whole on a show of this size.
TEST_F(BigShow, ListsAnswerWholeOnTenThousandSales) {
  struct Case {
    std::string cmd;
    json args;
  };
  const Case cases[] = {{"list_sessions", json::object()},
                        {"list_orders", {{"sessionId", kNewestShow}}},
                        {"list_orders", {{"sessionId", nullptr}}},
                        {"list_customer_groups", {{"sessionId", kNewestShow}}}};
  for (const auto& c : cases) {
    auto a = call(app(), c.cmd, c.args);
    ASSERT_EQ(a.status, Answer::Status::Ok) << c.cmd << ": " << a.json;
  }
  const json sessions = call_ok("list_sessions");
  int64_t orders = 0;
  for (const auto& row : sessions) orders += row["order_count"].get<int64_t>();
  EXPECT_EQ(orders, 10000);
  EXPECT_EQ(sessions.size(), 25u);
  EXPECT_EQ(call_ok("list_orders", {{"sessionId", nullptr}}).size(), 10000u);
  const json groups = call_ok("list_customer_groups", {{"sessionId", kNewestShow}});
  int64_t items = 0;
  for (const auto& g : groups) items += g["item_count"].get<int64_t>();
  EXPECT_EQ(items, sql_int("SELECT count(*) FROM orders WHERE session_id = " + std::to_string(kNewestShow)));
  EXPECT_EQ(call_ok("list_orders", {{"sessionId", kNewestShow}})[0]["items"][0]["print_status"].is_string(), true);
}

// The plans of the list queries: orders of one session come through the
// session index, items through the order index, the print status through
// the job index, the invoice through the item's document links; no table is
// scanned once per row.
TEST_F(BigShow, ListQueriesUseIndexes) {
  auto plan = [&](std::string_view sql) {
    auto c = app().db().lock();
    auto st = c->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(st.has_value()) << sql;
    std::string out;
    while (*st->step()) out += *st->get_text(3) + "\n";
    return out;
  };
  const auto q = commands::list_queries();
  const std::string sessions = plan(q.sessions);
  EXPECT_EQ(sessions.find("SCAN o"), std::string::npos) << sessions;
  EXPECT_EQ(sessions.find("SCAN i"), std::string::npos) << sessions;

  const std::string orders = plan(q.orders_of_session);
  EXPECT_NE(orders.find("SEARCH o USING INDEX idx_orders_session"), std::string::npos) << orders;
  EXPECT_NE(orders.find("SEARCH b USING INTEGER PRIMARY KEY"), std::string::npos) << orders;

  for (auto sql : {q.items_of_session, q.items_all}) {
    const std::string items = plan(sql);
    EXPECT_NE(items.find("SEARCH p USING INDEX idx_jobs_ref"), std::string::npos) << items;
    EXPECT_EQ(items.find("SCAN p"), std::string::npos) << items;
    EXPECT_NE(items.find("idx_document_items_item"), std::string::npos) << items;  // the item's invoice
    EXPECT_EQ(items.find("SCAN di"), std::string::npos) << items;
  }
  const std::string items = plan(q.items_of_session);
  EXPECT_NE(items.find("idx_orders_session"), std::string::npos) << items;
  EXPECT_NE(items.find("SEARCH i USING INDEX idx_items_order"), std::string::npos) << items;
  EXPECT_NE(plan(q.items_all).find("idx_items_sequence"), std::string::npos);  // no sort of all items
}

}  // namespace
}  // namespace pw
