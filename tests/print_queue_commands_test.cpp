// The print-queue commands against a real database file: counters, the job
// list with its status filter and limit, and discarding failed jobs.
#include <gtest/gtest.h>

#include "printing/print_jobs.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;
using test::error_text;
using test::exec_sql;
using test::sql_text;

// Two orders' worth of items, three of them unprinted (one of those has no job
// at all, one has two jobs), and jobs in every state.
void seed_queue(test::SetUpApp& s) {
  exec_sql(*s.app, R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay');
    INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'kaeufer');
    INSERT INTO orders (id, account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
      VALUES (1, 1, 1, 'o-1', '2024-05-01 10:00:00', 'PAID', '{}'), (2, 1, 1, 'o-2', '2024-05-01 10:00:00', 'CANCELLED', '{}');
    INSERT INTO order_items (id, order_id, external_id, title, printed_at) VALUES
      (10, 1, 'l-1', 'A', '2024-05-01 10:01:00'), (11, 1, 'l-2', 'B', NULL), (12, 2, 'l-3', 'C', NULL), (13, 2, 'l-4', 'D', NULL);
    INSERT INTO print_jobs (id, kind, ref_id, status, attempts, created_at) VALUES
      (1, 'item_label', 10, 'done', 1, '2024-05-01 10:00:30'),
      (2, 'item_label', 11, 'failed', 5, '2024-05-01 10:00:31'),
      (3, 'item_label', 11, 'pending', 0, '2024-05-01 10:00:32'),
      (4, 'test_label', 0, 'failed', 5, '2024-05-01 10:00:33'),
      (5, 'shipping_label', 7, 'pending', 2, '2024-05-01 10:00:34');
    UPDATE print_jobs SET printer = 'Zebra', completed_at = '2024-05-01 10:00:40' WHERE id = 1;
    UPDATE print_jobs SET last_error = 'Papier leer' WHERE id IN (2, 4);
    UPDATE print_jobs SET last_error = 'Drucker offline', next_attempt_at = '2024-05-01 10:01:04' WHERE id = 5;
  )SQL");
}

TEST(PrintQueueCommands, StatsOnEmptyAndFilledDatabase) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "print_queue_stats").json, R"({"pending":0,"failed":0,"done":0,"unprinted_items":0})");
  seed_queue(s);
  // Unprinted items count every item without printed_at once: with no job,
  // with two jobs, and in a cancelled order alike.
  EXPECT_EQ(call(*s.app, "print_queue_stats").json, R"({"pending":2,"failed":2,"done":1,"unprinted_items":3})");
  auto conn = s.app->db().lock();
  auto stats = printing::queue_stats(*conn, std::nullopt);
  ASSERT_TRUE(stats);
  EXPECT_EQ(to_compact(printing::queue_stats_to_json(*stats)),
            R"({"pending":2,"failed":2,"done":1,"unprinted_items":3})");
}

// Two shows: last week's, with a sale that came in late and was filed there
// without a label, and tonight's, whose positions all have their labels.
// The live view's bar and its button count and print the shown show's
// positions only; a late sale prints only when the seller asks by hand.
TEST(PrintQueueCommands, AShowsBarCountsAndPrintsThatShowsPositionsOnly) {
  test::SetUpApp s;
  App& app = *s.app;
  exec_sql(app, R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay');
    INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'kaeufer');
    INSERT INTO sessions (id, title, started_at, ended_at, sequence_counter) VALUES
      (1, 'Letzte Woche', '2026-05-01 18:00:00', '2026-05-01 21:00:00', 3),
      (2, 'Heute', '2026-05-08 18:00:00', NULL, 3);
    INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json, filed_late)
      VALUES (10, 1, 1, 1, 'lw-1', '2026-05-01 18:10:00', 'paid', '{}', 0),
             (11, 1, 1, 1, 'lw-spaet', '2026-05-01 20:00:00', 'paid', '{}', 1),
             (20, 1, 2, 1, 'heute-1', '2026-05-08 18:10:00', 'paid', '{}', 0),
             (21, 1, 2, 1, 'heute-storno', '2026-05-08 18:20:00', 'cancelled', '{}', 0);
    INSERT INTO order_items (id, order_id, sequence_no, external_id, title, printed_at) VALUES
      (100, 10, 1, 'a', 'Letzte Woche, Druckfehler', NULL),
      (101, 10, 2, 'b', 'Letzte Woche, gedruckt', '2026-05-01 18:11:00'),
      (110, 11, 3, 'c', 'Nachträglich übernommen', NULL),
      (200, 20, 1, 'd', 'Heute', '2026-05-08 18:11:00'),
      (201, 20, 2, 'e', 'Heute', '2026-05-08 18:11:00'),
      (210, 21, 3, 'f', 'Heute, storniert', NULL);
    INSERT INTO print_jobs (id, kind, ref_id, status, attempts, last_error) VALUES
      (1, 'item_label', 100, 'failed', 5, 'Papier leer'),
      (2, 'test_label', 0, 'failed', 5, 'Papier leer'),
      (3, 'item_label', 101, 'done', 1, NULL),
      (4, 'item_label', 200, 'done', 1, NULL),
      (5, 'item_label', 201, 'done', 1, NULL);
  )SQL");
  const json all = json::parse(call(app, "print_queue_stats").json);
  const struct {
    json session;
    int64_t unprinted, failed;
  } shows[] = {
      // Tonight: every position has its label; only the failed test label
      // (no show's) is counted.
      {2, 0, 1},
      // Last week: its own failed label; the late sale is left to the seller.
      {1, 1, 2},
      // "Alle Sessions": every show.
      {nullptr, 1, 2},
  };
  for (const auto& c : shows) {
    const json stats = json::parse(call(app, "print_queue_stats", {{"sessionId", c.session}}).json);
    EXPECT_EQ(stats["unprinted_items"], c.unprinted) << c.session;
    EXPECT_EQ(stats["failed"], c.failed) << c.session;
    EXPECT_EQ(stats["pending"], 0) << c.session;
    EXPECT_EQ(stats["done"], 3) << "the queue's own figure, " << c.session;
  }
  EXPECT_EQ(all, json::parse(call(app, "print_queue_stats", {{"sessionId", nullptr}}).json));
  auto jobs = [&] {
    return sql_text(app,
                    "SELECT group_concat(kind || ':' || ref_id || ':' || status, ' ') FROM "
                    "(SELECT * FROM print_jobs WHERE status != 'done' ORDER BY id)");
  };

  // Tonight's button prints nothing of last week, neither its failed label
  // nor the late sale; the test label, no show's, tries again.
  EXPECT_EQ(call(app, "print_all_unprinted", {{"sessionId", 2}}).json, "0");
  EXPECT_EQ(jobs(), "item_label:100:failed test_label:0:pending");
  // Last week's button tries its failed label again; the late sale waits.
  EXPECT_EQ(call(app, "print_all_unprinted", {{"sessionId", 1}}).json, "0");
  EXPECT_EQ(jobs(), "item_label:100:pending test_label:0:pending");
  EXPECT_EQ(call(app, "print_all_unprinted", {{"sessionId", nullptr}}).json, "0");
  EXPECT_EQ(call(app, "print_all_unprinted").json, "0");
  EXPECT_EQ(jobs(), "item_label:100:pending test_label:0:pending");
  // By hand it prints.
  EXPECT_EQ(call(app, "reprint_item_label", {{"itemId", 110}}).json, "6");
}

TEST(PrintQueueCommands, StatsFailWithTheDatabaseErrorAndNoPartialCounts) {
  test::SetUpApp s;
  exec_sql(*s.app, "DROP TABLE print_jobs");
  EXPECT_TRUE(error_text(call(*s.app, "print_queue_stats")).starts_with("Datenbankfehler: no such table: print_jobs"));
}

TEST(PrintQueueCommands, ListRowsNewestFirstWithNulls) {
  test::SetUpApp s;
  seed_queue(s);
  const Json all = Json::parse(call(*s.app, "list_print_jobs").json);
  ASSERT_EQ(all.size(), 5u);
  std::vector<int> ids;
  for (const auto& j : all) ids.push_back(j["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(to_compact(all[0]),
            R"({"id":5,"kind":"shipping_label","ref_id":7,"printer":null,"status":"pending","attempts":2,)"
            R"("last_error":"Drucker offline","created_at":"2024-05-01 10:00:34","completed_at":null,)"
            R"("next_attempt_at":"2024-05-01 10:01:04"})");
  EXPECT_EQ(to_compact(all[4]),
            R"({"id":1,"kind":"item_label","ref_id":10,"printer":"Zebra","status":"done","attempts":1,)"
            R"("last_error":null,"created_at":"2024-05-01 10:00:30","completed_at":"2024-05-01 10:00:40",)"
            R"("next_attempt_at":null})");
  EXPECT_EQ(call(*s.app, "list_print_jobs", {{"status", nullptr}}).json, call(*s.app, "list_print_jobs").json);
}

TEST(PrintQueueCommands, ListStatusFilter) {
  test::SetUpApp s;
  seed_queue(s);
  const struct {
    json status;
    std::vector<int> ids;
  } cases[] = {
      {"failed", {4, 2}}, {"pending", {5, 3}}, {"done", {1}}, {"", {}}, {"FAILED", {}}, {"unbekannt", {}},
  };
  for (const auto& c : cases) {
    const json rows = json::parse(call(*s.app, "list_print_jobs", {{"status", c.status}}).json);
    std::vector<int> ids;
    for (const auto& j : rows) ids.push_back(j["id"].get<int>());
    EXPECT_EQ(ids, c.ids) << c.status;
  }
  EXPECT_NE(error_text(call(*s.app, "list_print_jobs", {{"status", 1}})).find("status"), std::string::npos);
}

TEST(PrintQueueCommands, ListStopsAtTwoHundredHighestIds) {
  test::SetUpApp s;
  exec_sql(*s.app,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
       "INSERT INTO print_jobs (id, kind, ref_id) SELECT i, 'test_label', 0 FROM n");
  const json rows = json::parse(call(*s.app, "list_print_jobs").json);
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front()["id"], 205);
  EXPECT_EQ(rows.back()["id"], 6);
}

TEST(PrintQueueCommands, UnreadableRowFailsTheWholeList) {
  test::SetUpApp s;
  seed_queue(s);
  exec_sql(*s.app, "INSERT INTO print_jobs (id, kind, ref_id) VALUES (6, X'6974656D', 1)");
  EXPECT_TRUE(error_text(call(*s.app, "list_print_jobs")).starts_with("Datenbankfehler: "));
  EXPECT_EQ(json::parse(call(*s.app, "list_print_jobs", {{"status", "failed"}}).json).size(), 2u);
}

TEST(PrintQueueCommands, ClearFailedDeletesOnlyFailedJobs) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "clear_failed_print_jobs").json, "0");
  seed_queue(s);
  EXPECT_EQ(call(*s.app, "clear_failed_print_jobs").json, "2");
  EXPECT_EQ(call(*s.app, "print_queue_stats").json, R"({"pending":2,"failed":0,"done":1,"unprinted_items":3})");
  std::vector<int> ids;
  for (const auto& j : json::parse(call(*s.app, "list_print_jobs").json)) ids.push_back(j["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{5, 3, 1}));
  EXPECT_EQ(call(*s.app, "clear_failed_print_jobs").json, "0");
}

}  // namespace
}  // namespace pw
