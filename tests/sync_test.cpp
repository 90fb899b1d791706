// The order sync end to end: the fake eBay serves a live show, the program
// fetches, imports into sessions with running numbers, queues sale labels,
// records its status and announces changes. The mock-server switch points
// the program at the fake, so no credential store is involved. Faults (error
// statuses, slow and broken answers, a refused refresh token, an order that
// breaks a constraint, a process killed mid-import) must leave no partial
// order, no doubled running number and no lost order once they are gone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <set>

#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/order_fetch.h"
#include "ebay/token_cache.h"
#include "ebay_test_support.h"
#include "fakes/test_clock.h"
#include "fakes/fake_ebay.h"
#include "main/startup.h"
#include "printing/queue.h"
#include "printing_fixtures.h"
#include "sync/left_out_orders.h"
#include "sync/sync_worker.h"
#include "test_support.h"

namespace pw::sync {
namespace {

using nlohmann::json;
using test::exec_sql;
using test::FakeEbay;
using test::sql_text;
using namespace std::chrono;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- worker rules

TEST(SyncWorkerRules, TriggerModeOnlyFromTheExactWords) {
  const std::vector<std::pair<std::optional<std::string>, TriggerMode>> cases = {
      {"push", TriggerMode::Push},  {"batch", TriggerMode::Batch}, {"manual", TriggerMode::Manual},
      {"poll", TriggerMode::Poll},  {"Push", TriggerMode::Poll},   {"push ", TriggerMode::Poll},
      {"", TriggerMode::Poll},      {std::nullopt, TriggerMode::Poll},
  };
  for (const auto& [stored, mode] : cases) EXPECT_EQ(trigger_mode_of(stored), mode) << stored.value_or("<none>");
}

TEST(SyncWorkerRules, IntervalTextsReadAsPlainUnsignedNumbers) {
  const std::vector<std::pair<std::optional<std::string>, uint64_t>> cases = {
      {"20", 20},
      {"+20", 20},
      {"-20", 15},
      {" 20", 15},
      {"20s", 15},
      {"", 15},
      {"++20", 15},
      {"+", 15},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15},  // beyond 64 bits
      {std::nullopt, 15},
      {"0", 1},  // never below one second: a stored 0 must not make the worker spin
  };
  for (const auto& [stored, seconds] : cases)
    EXPECT_EQ(interval_seconds(stored, 15), seconds) << stored.value_or("<none>");
}

TEST(SyncWorkerRules, ThreeFailuresInARowQuadrupleTheWaitUntilARunSucceeds) {
  SyncBackoff b;
  const std::vector<std::pair<bool, uint64_t>> runs = {
      {false, 300}, {false, 300}, {false, 1200}, {false, 1200}, {true, 300}, {false, 300},
  };
  for (const auto& [ok, sleep] : runs) {
    b.record(ok);
    EXPECT_EQ(b.sleep_seconds(300), sleep) << "after " << b.failures() << " failures";
  }
  // The multiplication saturates instead of wrapping to a short wait.
  for (int i = 0; i < 3; ++i) b.record(false);
  EXPECT_EQ(b.sleep_seconds(std::numeric_limits<uint64_t>::max() / 2), std::numeric_limits<uint64_t>::max());
}

class SyncWorkerPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_sql(app(), "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'x', 'k');"
                    "INSERT INTO sessions (id, title, started_at) VALUES (1, 'Show', '2030-01-01 10:00:00');");
  }
  App& app() { return *s.app; }
  void sale_at(const std::string& when) {
    exec_sql(app(), "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b') ON CONFLICT DO NOTHING;"
                    "INSERT INTO orders (account_id, external_id, buyer_id, session_id, created_at_remote, "
                    "payment_status, raw_json) VALUES (1, '" + when + "', 1, 1, '" + when + "', 'paid', '{}')");
  }
  CyclePlan plan(const char* now) {
    auto conn = app().db().lock();
    return plan_cycle(*conn, *parse_timestamp(now));
  }
  test::SetUpApp s;
};

TEST_F(SyncWorkerPlan, RecentSaleInAnOpenSessionKeepsTheActiveInterval) {
  exec_sql(app(), "INSERT INTO settings (key, value) VALUES ('sync_interval_active', '20'), "
                  "('sync_interval_idle', '600')");
  EXPECT_EQ(plan("2030-01-01 12:00:00").wait_seconds, 600u) << "no order in the open session";
  sale_at("2030-01-01 10:00:00");
  const std::vector<std::pair<const char*, uint64_t>> cases = {
      {"2030-01-01 13:59:59", 20},  // 14,399 s after the sale
      {"2030-01-01 14:00:00", 600},  // 14,400 s
      {"2030-01-01 09:00:00", 20},  // a sale in the future counts as recent
  };
  for (const auto& [now, wait] : cases) {
    const auto p = plan(now);
    EXPECT_EQ(p.wait_seconds, wait) << now;
    EXPECT_TRUE(p.runs_sync());
  }
  exec_sql(app(), "UPDATE sessions SET ended_at = '2030-01-01 11:00:00'");
  EXPECT_EQ(plan("2030-01-01 10:30:00").wait_seconds, 600u) << "the show has ended";
}

TEST_F(SyncWorkerPlan, ModesDecideWhetherTheWorkerSyncs) {
  sale_at("2030-01-01 10:00:00");
  const std::vector<std::tuple<const char*, bool, uint64_t>> cases = {
      {"push", true, 300},  // push waits the idle interval even right after a sale
      {"batch", false, 15},
      {"manual", false, 15},
      {"Push", true, 15},
  };
  for (const auto& [mode, syncs, wait] : cases) {
    exec_sql(app(), std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('trigger_mode', '") + mode + "')");
    const auto p = plan("2030-01-01 10:05:00");
    EXPECT_EQ(p.runs_sync(), syncs) << mode;
    EXPECT_EQ(p.wait_seconds, wait) << mode;
  }
}

// ---------------------------------------------------------------- sync runs

// An App pointed at the fake through the mock-server switch.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    show_start = floor<seconds>(system_clock::now()) - 2h;
    fake.set_orders(FakeEbay::live_show_orders(show_start));
    use_fake(app());
  }
  App& app() { return *s.app; }
  void use_fake(App& a) {
    exec_sql(a, "INSERT OR REPLACE INTO settings (key, value) VALUES ('ebay_use_mock', '1'), "
                "('ebay_mock_base', '" + fake.base_url() + "/')");
  }
  Result<std::optional<ImportCounts>> run() {
    app().endpoints().ebay = test::fake_endpoints(fake);
    return sync_once(app());
  }
  static json counts_json(const ImportCounts& c) { return json::parse(import_counts_to_json(c).dump()); }
  std::string count(const std::string& table) { return sql_text(app(), "SELECT count(*) FROM " + table); }
  std::string status() {
    return sql_text(app(), "SELECT group_concat(value, '|') FROM (SELECT value FROM settings WHERE key IN "
                           "('sync_last_status', 'sync_last_error') ORDER BY key DESC)");
  }
  size_t remote_items() const {
    size_t n = 0;
    for (const auto& o : FakeEbay::live_show_orders(show_start)) n += o["lineItems"].size();
    return n;
  }
  // Items that get a sale label by themselves: those of sales not cancelled.
  std::string labelled_items() {
    return sql_text(app(), "SELECT count(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
                           "WHERE o.payment_status != 'cancelled'");
  }
  // Every order has all its lines, and no running number repeats in a session.
  void expect_whole_and_unique() {
    EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM orders o WHERE NOT EXISTS "
                              "(SELECT 1 FROM order_items i WHERE i.order_id = o.id)"),
              "0");
    EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id "
                              "GROUP BY o.session_id, i.sequence_no HAVING count(*) > 1)"),
              "0");
    EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM (SELECT external_id FROM orders GROUP BY account_id, external_id "
                              "HAVING count(*) > 1)"),
              "0");
  }
  std::string last_sync_at() { return sql_text(app(), "SELECT coalesce(last_sync_at, '-') FROM accounts"); }
  // The ids the calls to eBay since the last clear_calls asked for by id.
  std::vector<std::string> asked_by_id() {
    std::vector<std::string> ids;
    for (const auto& c : fake.calls_to("/sell/fulfillment/v1/order"))
      if (!c.param("orderIds").empty()) ids.push_back(c.param("orderIds"));
    return ids;
  }
  json channels_now() { return json::parse(test::call_ok(app(), "list_channels").dump()); }
  // The App reads the test's clock from now on, set to the system's time.
  void use_test_clock() {
    clock.set(floor<seconds>(system_clock::now()));
    app().use_clock(clock);
  }

  FakeEbay fake;
  system_clock::time_point show_start;
  test::TestClock clock;
  test::SetUpApp s;
};

TEST_F(Sync, LiveShowArrivesOldestFirstWithRunningNumbersLabelsAndEvents) {
  test::EventLog events(app());
  const auto before = floor<seconds>(system_clock::now());
  auto first = run();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(*first);
  const auto orders = FakeEbay::live_show_orders(show_start);
  const int64_t items = int64_t(remote_items());
  // The sale that was cancelled before it arrived gets its number, but no label.
  const int64_t labelled = std::stoll(labelled_items());
  EXPECT_EQ(labelled, items - 1);
  EXPECT_EQ(counts_json(**first), (json{{"new_orders", orders.size()},
                                        {"new_items", items},
                                        {"updated_orders", 0},
                                        {"enqueued_labels", labelled}}));

  // One session; running numbers 1..n follow the time of sale.
  EXPECT_EQ(count("sessions"), "1");
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(sequence_no) FROM (SELECT i.sequence_no FROM order_items i "
                            "JOIN orders o ON o.id = i.order_id ORDER BY o.created_at_remote, i.id)"),
            sql_text(app(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                std::to_string(items) + ") SELECT group_concat(x) FROM n"));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM print_jobs WHERE kind = 'item_label'"), std::to_string(labelled));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM orders WHERE payment_status = 'cancelled'"), "1");
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM print_jobs p JOIN order_items i ON i.id = p.ref_id "
                            "JOIN orders o ON o.id = i.order_id WHERE o.payment_status = 'cancelled'"),
            "0");

  // The first run of an account reaches back 90 days.
  auto calls = fake.calls_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(calls.size(), 1u);
  const std::string filter = calls[0].param("filter");
  EXPECT_GE(filter, "lastmodifieddate:[" + ebay::ebay_time_text(before - 7776000s) + "..]");
  EXPECT_LE(filter, "lastmodifieddate:[" + ebay::ebay_time_text(system_clock::now() - 7776000s) + "..]");
  EXPECT_EQ(calls[0].header("X-EBAY-C-MARKETPLACE-ID"), "EBAY_DE");

  EXPECT_EQ(status(), "ok|");
  ASSERT_EQ(events.payloads("orders-updated").size(), 1u);
  EXPECT_EQ(json::parse(events.payloads("orders-updated")[0]), counts_json(**first));
  const auto sync_status = events.payloads("sync-status");
  ASSERT_EQ(sync_status.size(), 1u);
  const json st = json::parse(sync_status[0]);
  EXPECT_EQ(st["status"], "ok");
  EXPECT_TRUE(st["message"].is_null());
  EXPECT_EQ(st["checked_at"], sql_text(app(), "SELECT value FROM settings WHERE key = 'sync_last_checked'"));
  const std::string cursor = last_sync_at();
  EXPECT_NE(cursor, "-");

  // The next run asks from the recorded start less five minutes; nothing
  // is stored twice, and the orders in that window come back as updates.
  fake.clear_calls();
  auto second = run();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->new_orders, 0);
  EXPECT_EQ((*second)->new_items, 0);
  EXPECT_EQ((*second)->enqueued_labels, 0);
  calls = fake.calls_to("/sell/fulfillment/v1/order");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].param("filter"),
            "lastmodifieddate:[" + ebay::ebay_time_text(system_clock::time_point(*parse_timestamp(cursor)) - 300s) +
                "..]");
  EXPECT_EQ(count("order_items"), std::to_string(items));
  EXPECT_EQ(count("print_jobs"), std::to_string(labelled));
  expect_whole_and_unique();
}

TEST_F(Sync, ChangedOrdersUpdateCancelledOnesAreMarkedAndNewOnesJoinTheShow) {
  ASSERT_TRUE(run());
  auto orders = FakeEbay::live_show_orders(show_start);
  const auto changed = system_clock::now();
  // The unpaid order gets paid, another is cancelled, one more sale arrives.
  json& unpaid = *std::ranges::find_if(orders, [](const json& o) { return o["orderPaymentStatus"] == "PENDING"; });
  unpaid["orderPaymentStatus"] = "PAID";
  unpaid["lastModifiedDate"] = ebay::ebay_time_text(changed);
  json& first = orders.front();
  first["cancelStatus"]["cancelState"] = "CANCELED";
  first["lastModifiedDate"] = ebay::ebay_time_text(changed);
  json extra = orders.back();
  extra["orderId"] = "27-99999-00001";
  extra["creationDate"] = extra["lastModifiedDate"] = ebay::ebay_time_text(changed);
  extra["lineItems"] = json::array({extra["lineItems"][0]});
  extra["lineItems"][0]["lineItemId"] = "999000111";
  orders.push_back(extra);
  fake.set_orders(orders);

  test::EventLog events(app());
  const std::string items_before = count("order_items");
  auto r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->new_orders, 1);
  EXPECT_EQ((*r)->new_items, 1);
  EXPECT_EQ((*r)->enqueued_labels, 1);
  EXPECT_GE((*r)->updated_orders, 2);
  EXPECT_EQ(sql_text(app(), "SELECT payment_status FROM orders WHERE external_id = '" +
                                unpaid["orderId"].get<std::string>() + "'"),
            "paid");
  EXPECT_EQ(sql_text(app(), "SELECT payment_status FROM orders WHERE external_id = '" +
                                first["orderId"].get<std::string>() + "'"),
            "cancelled");
  // The new sale continues the show's running numbers.
  EXPECT_EQ(sql_text(app(), "SELECT i.sequence_no FROM order_items i JOIN orders o ON o.id = i.order_id "
                            "WHERE o.external_id = '27-99999-00001'"),
            std::to_string(std::stoi(items_before) + 1));
  EXPECT_EQ(events.payloads("orders-updated").size(), 1u);
  expect_whole_and_unique();
}

TEST_F(Sync, NothingIsImportedTwiceAcrossARestart) {
  ASSERT_TRUE(run());
  const std::string items = count("order_items"), cursor = last_sync_at();
  // A new program on the same data folder.
  const auto dir = app().data_dir();
  s.app.reset();
  s.app = std::make_unique<App>(dir);
  ASSERT_TRUE(setup_app(app(), {.background_tasks = false}));
  auto r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->new_orders, 0);
  EXPECT_EQ(count("order_items"), items);
  EXPECT_EQ(count("print_jobs"), labelled_items());
  EXPECT_GE(last_sync_at(), cursor);
  expect_whole_and_unique();
}

TEST_F(Sync, LabelsStayOffWhenSwitchedOffOrInManualMode) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"auto_print_labels", "0"}, {"trigger_mode", "manual"}};
  for (const auto& [key, value] : cases) {
    test::SetUpApp fresh;
    use_fake(*fresh.app);
    exec_sql(*fresh.app, std::string("INSERT INTO settings (key, value) VALUES ('") + key + "', '" + value + "')");
    fresh.app->endpoints().ebay = test::fake_endpoints(fake);
    auto r = sync_once(*fresh.app);
    ASSERT_TRUE(r && *r) << key;
    EXPECT_GT((*r)->new_items, 0);
    EXPECT_EQ((*r)->enqueued_labels, 0) << key;
    EXPECT_EQ(sql_text(*fresh.app, "SELECT count(*) FROM print_jobs"), "0") << key;
  }
  // An empty value keeps them on.
  exec_sql(app(), "INSERT INTO settings (key, value) VALUES ('auto_print_labels', '')");
  auto r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(std::to_string((*r)->enqueued_labels), labelled_items());
}

TEST_F(Sync, EmptyWindowStillMovesTheCursorAndReportsWithoutOrdersUpdated) {
  fake.set_orders({});
  test::EventLog events(app());
  auto r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(counts_json(**r), (json{{"new_orders", 0}, {"new_items", 0}, {"updated_orders", 0}, {"enqueued_labels", 0}}));
  EXPECT_NE(last_sync_at(), "-");
  EXPECT_EQ(status(), "ok|");
  EXPECT_EQ(events.payloads("sync-status").size(), 1u);
  EXPECT_TRUE(events.payloads("orders-updated").empty());
}

TEST_F(Sync, SyncNowWithoutAccountAnswersTheGermanTextAndRecordsNone) {
  exec_sql(app(), "DELETE FROM settings WHERE key = 'ebay_use_mock'");
  test::EventLog events(app());
  EXPECT_EQ(test::error_text(test::call(app(), "sync_now")),
            "Kein eBay-Konto verbunden. Bitte zuerst in den Einstellungen verbinden.");
  EXPECT_EQ(status(), "none|");
  ASSERT_EQ(events.payloads("sync-status").size(), 1u);
  EXPECT_EQ(json::parse(events.payloads("sync-status")[0])["status"], "none");
}

TEST_F(Sync, SyncNowAnswersTheCounts) {
  // The command takes the real time-outs; the fake answers at once.
  const auto a = test::call(app(), "sync_now");
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  const Json answer = Json::parse(a.json);  // keeps the members' order
  EXPECT_EQ(answer["new_orders"], FakeEbay::live_show_orders(show_start).size());
  EXPECT_EQ(std::vector<std::string>({"new_orders", "new_items", "updated_orders", "enqueued_labels"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [k, v] : answer.items()) keys.push_back(k);
              return keys;
            }());
}

// ---------------------------------------------------------------- faults

TEST_F(Sync, FetchFaultsStoreNothingAndTheNextRunCatchesUp) {
  struct Case {
    const char* name;
    FakeEbay::Endpoint endpoint;
    FakeEbay::Fault fault;
    const char* text_start;
    // Only the time-out case needs a short limit; the others answer at once,
    // but the first page of 200 orders may take a while on a loaded machine.
    std::chrono::milliseconds total = test::kAnswerLimit;
  };
  const std::vector<Case> cases = {
      {"503", FakeEbay::Endpoint::Orders, {.status = 503, .body = R"({"errors":[]})"},
       "eBay-Bestellabruf fehlgeschlagen (HTTP 503 Service Unavailable)"},
      {"time-out", FakeEbay::Endpoint::Orders, {.delay = 1500ms}, "eBay ist nicht erreichbar (", test::kTimeOutLimit},
      {"broken JSON", FakeEbay::Endpoint::Orders, {.malformed_json = true}, "Unerwartete Antwort von eBay ("},
      {"second page fails", FakeEbay::Endpoint::Orders, {.status = 500, .after = 1},
       "eBay-Bestellabruf fehlgeschlagen (HTTP 500"},
      {"token endpoint 500", FakeEbay::Endpoint::Token, {.status = 500}, ""},
  };
  // Two pages, so that a failure after the first one can be seen.
  auto orders = FakeEbay::live_show_orders(show_start);
  const auto base = orders;
  for (int copy = 0; orders.size() <= 200; ++copy)
    for (json o : base) {
      o["orderId"] = o["orderId"].get<std::string>() + "-" + std::to_string(copy);
      for (auto& line : o["lineItems"]) line["lineItemId"] = line["lineItemId"].get<std::string>() + std::to_string(copy);
      orders.push_back(o);
    }
  fake.set_orders(orders);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<ebay::TokenCache>().replace(std::nullopt);  // so the token endpoint is asked
    fake.clear_faults();
    fake.set_fault(c.endpoint, c.fault);
    test::EventLog events(app());
    app().endpoints().ebay = test::fake_endpoints(fake, c.total);
    auto r = sync_once(app());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.text_start)) << r.error().text();
    EXPECT_EQ(count("orders"), "0");
    EXPECT_EQ(count("print_jobs"), "0");
    EXPECT_EQ(last_sync_at(), "-");
    EXPECT_EQ(status(), "error|" + r.error().text());
    EXPECT_TRUE(events.payloads("orders-updated").empty());
    ASSERT_EQ(events.payloads("sync-status").size(), 1u);
    EXPECT_EQ(json::parse(events.payloads("sync-status")[0])["message"], r.error().text());
  }
  fake.clear_faults();
  // The catch-up fetches every page; a loaded machine may need longer than the fault cases allow.
  app().endpoints().ebay = test::fake_endpoints(fake);
  auto r = sync_once(app());
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, int64_t(orders.size()));
  expect_whole_and_unique();
}

TEST_F(Sync, RefusedRefreshTokenFailsUntilItIsAcceptedAgain) {
  fake.revoke_refresh_token("mock");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().contains("mock")) << "no token in an error text: " << r.error().text();
  EXPECT_FALSE(app().state<ebay::TokenCache>().copy()) << "the cache stays as it was";
  EXPECT_EQ(count("orders"), "0");
  EXPECT_TRUE(status().starts_with("error|"));
  fake.add_refresh_token("mock");
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_GT((*r)->new_orders, 0);
  EXPECT_TRUE(app().state<ebay::TokenCache>().copy());
}

TEST_F(Sync, CachedTokenIsUsedOnlyWithTimeLeftAndOnlyWhereItWasIssued) {
  const auto mock = ebay::EbayEnv::mock(fake.base_url(), test::fake_endpoints(fake));
  const auto sandbox = ebay::EbayEnv::sandbox(test::fake_endpoints(fake));
  struct Case {
    const char* name;
    seconds left;
    ebay::EbayEnv env;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"plenty of time left", 3600s, mock, true},
      {"121 s left", 121s, mock, true},
      {"under 120 s left", 100s, mock, false},
      {"issued by another eBay", 3600s, sandbox, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<ebay::TokenCache>().replace(ebay::CachedToken{"cached-token", std::nullopt, system_clock::now() + c.left, c.env});
    fake.clear_calls();
    const size_t issued_before = fake.issued_access_tokens().size();
    auto r = run();
    const auto fetches = fake.calls_to("/sell/fulfillment/v1/order");
    ASSERT_FALSE(fetches.empty());
    if (c.reused) {
      // The fake refuses a token it never issued; only the header matters here.
      EXPECT_EQ(fetches[0].header("Authorization"), "Bearer cached-token");
      EXPECT_EQ(fake.issued_access_tokens().size(), issued_before);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      ASSERT_EQ(fake.issued_access_tokens().size(), issued_before + 1);
      EXPECT_EQ(fetches[0].header("Authorization"), "Bearer " + fake.issued_access_tokens().back());
      // The fresh token is cached for the next run, bound to the mock.
      const auto cached = app().state<ebay::TokenCache>().copy();
      ASSERT_TRUE(cached);
      EXPECT_EQ(cached->access_token, fake.issued_access_tokens().back());
      EXPECT_TRUE(cached->env.same_service(mock));
    }
    for (const auto& call : fake.calls())
      if (!c.reused) {
        EXPECT_FALSE(call.header("Authorization").contains("cached-token")) << call.path;
      }
  }
}

// An order whose own rows cannot be stored (eBay names a line twice) is
// kept aside with its reason: the rest is stored, the cursor moves, and each
// later run asks eBay for exactly that order until it arrives.
TEST_F(Sync, AnOrderThatBreaksAConstraintIsLeftOutAndAskedForById) {
  auto orders = FakeEbay::live_show_orders(show_start);
  json& bad = orders[2];
  ASSERT_GE(bad["lineItems"].size(), 2u);
  bad["lineItems"][1]["lineItemId"] = bad["lineItems"][0]["lineItemId"];
  const std::string bad_id = bad["orderId"];
  fake.set_orders(orders);

  test::EventLog events(app());
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, int64_t(orders.size() - 1));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM orders WHERE external_id = '" + bad_id + "'"), "0");
  EXPECT_NE(last_sync_at(), "-") << "the window is done; the order is asked for by id";
  EXPECT_EQ(status(), "ok|");
  // The seller reads what it means; the database's words go to the log.
  EXPECT_EQ(sql_text(app(), "SELECT external_id || ' ' || reason FROM left_out_orders"),
            bad_id + " eBay nennt eine Position der Bestellung doppelt");
  const std::string first_seen = sql_text(app(), "SELECT first_seen_at FROM left_out_orders");
  ASSERT_EQ(events.payloads("orders-updated").size(), 1u);
  EXPECT_TRUE(test::read_file(app().data_dir() / "logs" / "app.log")
                  .contains("Bestellung " + bad_id + " nicht übernommen: UNIQUE constraint failed: order_items.order_id"));
  // The sync status on the page names it with its reason, its buyer, what
  // was bought and for how much, as eBay sent it.
  const json channels = channels_now();
  ASSERT_EQ(channels.size(), 1u);
  ASSERT_EQ(channels[0]["left_out"].size(), 1u);
  const json& shown = channels[0]["left_out"][0];
  EXPECT_EQ(shown["external_id"], bad_id);
  EXPECT_EQ(shown["reason"], "eBay nennt eine Position der Bestellung doppelt");
  EXPECT_EQ(shown["first_seen_at"], first_seen);
  EXPECT_EQ(shown["buyer_username"], bad["buyer"]["username"]);
  EXPECT_EQ(shown["buyer_name"], bad["fulfillmentStartInstructions"][0]["shippingStep"]["shipTo"]["fullName"]);
  EXPECT_EQ(shown["total"], bad["pricingSummary"]["total"]["value"]);
  EXPECT_EQ(shown["currency"], "EUR");
  ASSERT_EQ(shown["items"].size(), bad["lineItems"].size());
  for (size_t i = 0; i < bad["lineItems"].size(); ++i) {
    EXPECT_EQ(shown["items"][i]["title"], bad["lineItems"][i]["title"]);
    EXPECT_EQ(shown["items"][i]["quantity"], bad["lineItems"][i]["quantity"]);
  }
  expect_whole_and_unique();

  // Still broken at eBay: asked for by id, still left out, first seen kept.
  fake.clear_calls();
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(asked_by_id(), std::vector<std::string>{bad_id});
  EXPECT_EQ(sql_text(app(), "SELECT count(*) || ' ' || first_seen_at FROM left_out_orders"), "1 " + first_seen);

  // Mended at eBay: the next run brings it by id, and the list is empty.
  fake.set_orders(FakeEbay::live_show_orders(show_start));
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->new_orders, 1);
  EXPECT_EQ(count("orders"), std::to_string(orders.size()));
  EXPECT_EQ(count("left_out_orders"), "0");
  EXPECT_EQ(count("print_jobs"), labelled_items());
  EXPECT_FALSE(channels_now()[0].contains("left_out"));
  fake.clear_calls();
  ASSERT_TRUE(run());
  for (const auto& c : fake.calls_to("/sell/fulfillment/v1/order")) EXPECT_EQ(c.param("orderIds"), "");
  expect_whole_and_unique();
}

// A window larger than the page cap with a bad order in its first part:
// the window goes on past it to its end, every good order arrives, the
// cursor moves, and the bad order is asked for by id from the next run on.
TEST_F(Sync, ABadOrderInACutWindowHoldsNeitherTheOffsetNorTheCursor) {
  std::vector<json> orders;
  for (int i = 0; i < 9; ++i)
    orders.push_back({{"orderId", "W-" + std::to_string(i)},
                      {"creationDate", ebay::ebay_time_text(show_start + std::chrono::seconds(i))},
                      {"buyer", {{"username", "b" + std::to_string(i)}}},
                      {"lastModifiedDate", ebay::ebay_time_text(show_start + std::chrono::seconds(i))},
                      {"lineItems", {{{"lineItemId", "L" + std::to_string(i)}, {"quantity", 1}}}}});
  orders[1]["lineItems"].push_back(orders[1]["lineItems"][0]);  // the same line id twice
  fake.set_orders(orders);
  auto ep = test::fake_endpoints(fake);
  ep.fetch = {.page_size = 2, .max_pages = 2};
  struct Run {
    std::vector<std::string> offsets, by_id;
  };
  std::vector<Run> runs;
  for (int n = 0; n < 4; ++n) {
    fake.clear_calls();
    app().endpoints().ebay = ep;
    auto r = sync_once(app());
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    Run seen;
    for (const auto& c : fake.calls_to("/sell/fulfillment/v1/order"))
      (c.param("orderIds").empty() ? seen.offsets : seen.by_id)
          .push_back(c.param("orderIds").empty() ? c.param("offset") : c.param("orderIds"));
    runs.push_back(seen);
  }
  EXPECT_EQ(count("orders"), "8") << "every good order";
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(external_id) FROM left_out_orders"), "W-1");
  EXPECT_NE(last_sync_at(), "-");
  EXPECT_EQ(runs[0].offsets, (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(runs[1].offsets, (std::vector<std::string>{"4", "6"}));
  EXPECT_EQ(runs[2].offsets, (std::vector<std::string>{"8"}));
  EXPECT_TRUE(runs[0].by_id.empty());
  for (int n = 1; n < 4; ++n) EXPECT_EQ(runs[size_t(n)].by_id, std::vector<std::string>{"W-1"}) << "run " << n;
  expect_whole_and_unique();
}

// The seller gives up on a left-out order: it is no longer asked for nor
// shown. A refused by-id call does not hold the window either.
TEST_F(Sync, ADismissedOrderIsNoLongerAskedForAndARefusedByIdCallHoldsNothing) {
  auto orders = FakeEbay::live_show_orders(show_start);
  orders[0]["lineItems"].push_back(orders[0]["lineItems"][0]);
  const std::string bad_id = orders[0]["orderId"];
  fake.set_orders(orders);
  ASSERT_TRUE(run());
  ASSERT_EQ(count("left_out_orders"), "1");

  // eBay refuses the by-id call (the window's call passes): the run is ok.
  fake.set_fault(FakeEbay::Endpoint::Orders, {.status = 500, .body = "{}", .times = 1, .after = 1});
  const std::string cursor_before = last_sync_at();
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ(fake.calls_to("/sell/fulfillment/v1/order").back().param("orderIds"), bad_id);
  EXPECT_EQ(count("left_out_orders"), "1");
  EXPECT_EQ(status(), "ok|");
  fake.clear_faults();

  EXPECT_EQ(test::call_error(app(), "dismiss_left_out_order", {{"externalId", "99-00000-00000"}}),
            "Keine ausgelassene Bestellung 99-00000-00000 vorhanden.");
  EXPECT_TRUE(test::call_ok(app(), "dismiss_left_out_order", {{"externalId", bad_id}}).is_null());
  EXPECT_FALSE(channels_now()[0].contains("left_out"));
  fake.clear_calls();
  ASSERT_TRUE(run());
  for (const auto& c : fake.calls_to("/sell/fulfillment/v1/order")) EXPECT_EQ(c.param("orderIds"), "");
  EXPECT_EQ(test::call_error(app(), "dismiss_left_out_order", {{"externalId", bad_id}}),
            "Keine ausgelassene Bestellung " + bad_id + " vorhanden.")
      << "dismissed once";
}

// An order of last week's show that was left out and is mended at eBay
// while tonight's show runs: it arrives by id and goes into last week's
// show with the next number there, marked for the page; no sale label
// prints in the middle of tonight's show, and tonight's numbers go on.
TEST_F(Sync, ALeftOutOrderThatArrivesDaysLaterGoesIntoItsOwnShow) {
  auto last_week = FakeEbay::live_show_orders(show_start - 24h * 7);
  for (json& o : last_week) {
    o["orderId"] = o["orderId"].get<std::string>() + "-lw";
    for (json& line : o["lineItems"]) line["lineItemId"] = line["lineItemId"].get<std::string>() + "7";
  }
  const json mended = last_week[2];
  last_week[2]["lineItems"][1]["lineItemId"] = last_week[2]["lineItems"][0]["lineItemId"];
  const std::string late_id = mended["orderId"];
  auto tonight = FakeEbay::live_show_orders(show_start);
  auto all = last_week;
  all.insert(all.end(), tonight.begin(), tonight.end());
  fake.set_orders(all);
  ASSERT_TRUE(run());
  ASSERT_EQ(count("left_out_orders"), "1");
  const std::string last_week_show = sql_text(app(), "SELECT id FROM sessions ORDER BY started_at LIMIT 1");
  const std::string tonights_show = sql_text(app(), "SELECT id FROM sessions WHERE ended_at IS NULL");
  ASSERT_NE(last_week_show, tonights_show);
  const std::string last_week_numbers =
      sql_text(app(), "SELECT sequence_counter FROM sessions WHERE id = " + last_week_show);
  const std::string tonights_numbers = sql_text(app(), "SELECT sequence_counter FROM sessions WHERE id = " + tonights_show);
  const std::string jobs_before = count("print_jobs");

  all[2] = mended;
  fake.set_orders(all);
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, 1);
  EXPECT_EQ((*r)->new_items, 2);
  EXPECT_EQ((*r)->enqueued_labels, 0) << "no label in the middle of tonight's show";
  EXPECT_EQ(count("print_jobs"), jobs_before);
  EXPECT_EQ(count("left_out_orders"), "0");
  const std::string where = " FROM order_items i JOIN orders o ON o.id = i.order_id WHERE o.external_id = '" + late_id + "'";
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(DISTINCT o.session_id)" + where), last_week_show);
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(i.sequence_no)" + where),
            std::to_string(std::stoi(last_week_numbers) + 1) + "," + std::to_string(std::stoi(last_week_numbers) + 2));
  EXPECT_EQ(sql_text(app(), "SELECT sequence_counter FROM sessions WHERE id = " + tonights_show), tonights_numbers);
  EXPECT_EQ(sql_text(app(), "SELECT id FROM sessions WHERE ended_at IS NULL"), tonights_show) << "tonight's show is still on";

  // The live view of last week's show marks it; tonight's orders are unmarked.
  for (const auto& o : test::call_ok(app(), "list_orders", {{"sessionId", std::stoll(last_week_show)}}))
    EXPECT_EQ(o["filed_late"], o["external_id"] == late_id) << o["external_id"];
  for (const auto& o : test::call_ok(app(), "list_orders", {{"sessionId", std::stoll(tonights_show)}}))
    EXPECT_EQ(o["filed_late"], false) << o["external_id"];

  // The next sale of tonight continues tonight's numbers, with its label.
  json next = tonight.back();
  next["orderId"] = "27-99999-00002";
  next["creationDate"] = next["lastModifiedDate"] = ebay::ebay_time_text(system_clock::now());
  next["lineItems"] = json::array({next["lineItems"][0]});
  next["lineItems"][0]["lineItemId"] = "999000222";
  all.push_back(next);
  fake.set_orders(all);
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->enqueued_labels, 1);
  EXPECT_EQ(sql_text(app(), "SELECT o.session_id || ' #' || i.sequence_no FROM order_items i JOIN orders o "
                            "ON o.id = i.order_id WHERE o.external_id = '27-99999-00002'"),
            tonights_show + " #" + std::to_string(std::stoi(tonights_numbers) + 1));
  expect_whole_and_unique();
}

// Orders eBay sends in a form that cannot be read pass no longer in
// silence: one with an id is kept as left out with its reason and asked
// for by id until it is mended; one without an id cannot be asked for
// again, so it is logged at Error and the run's status says so.
TEST_F(Sync, OrdersEBaySendsUnreadableAreNamedNotDropped) {
  auto orders = FakeEbay::live_show_orders(show_start);
  const json good_first = orders[1];
  orders[1]["creationDate"] = "gestern abend";
  const std::string no_date_id = orders[1]["orderId"];
  orders[3].erase("orderId");
  orders[4].erase("orderId");
  fake.set_orders(orders);

  test::EventLog events(app());
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, int64_t(orders.size() - 3));
  EXPECT_NE(last_sync_at(), "-");
  const std::string told =
      "2 Bestellungen von eBay ohne Bestellnummer wurden nicht übernommen — Einzelheiten im Protokoll "
      "(Einstellungen → Updates & Support).";
  EXPECT_EQ(status(), "ok|" + told);
  ASSERT_EQ(events.payloads("sync-status").size(), 1u);
  EXPECT_EQ(json::parse(events.payloads("sync-status")[0])["message"], told);
  const json channels = channels_now();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["state"], "ok");
  EXPECT_EQ(channels[0]["message"], told);
  ASSERT_EQ(channels[0]["left_out"].size(), 1u);
  EXPECT_EQ(channels[0]["left_out"][0]["external_id"], no_date_id);
  EXPECT_EQ(channels[0]["left_out"][0]["reason"], "eBay nennt kein lesbares Verkaufsdatum (creationDate „gestern abend“)");
  const std::string log = test::read_file(app().data_dir() / "logs" / "app.log");
  // One line for both, naming them by what eBay sent.
  EXPECT_TRUE(log.contains("ERROR sync::worker — 2 Bestellungen von eBay ohne Bestellnummer nicht übernommen, zum "
                           "Beispiel: eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „"))
      << log;
  EXPECT_TRUE(log.contains("eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „" +
                           orders[3]["creationDate"].get<std::string>() + "“"))
      << log;
  EXPECT_TRUE(log.contains("Bestellung " + no_date_id + " nicht übernommen: eBay nennt kein lesbares Verkaufsdatum"));

  // Still unreadable at eBay: asked for by id, still named. The orders
  // without a number are out of the next window: the status is plain ok.
  fake.clear_calls();
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(asked_by_id(), std::vector<std::string>{no_date_id});
  EXPECT_EQ(count("left_out_orders"), "1");
  EXPECT_EQ(status(), "ok|");
  EXPECT_TRUE(channels_now()[0]["message"].is_null());

  // Mended: it arrives by id, in the show, and the list is empty.
  orders[1] = good_first;
  fake.set_orders(orders);
  r = run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->new_orders, 1);
  EXPECT_EQ(count("left_out_orders"), "0");
  EXPECT_EQ(sql_text(app(), "SELECT count(DISTINCT session_id) FROM orders"), "1");
  expect_whole_and_unique();
}

// A sale dated more than a day after the computer's clock, or beyond the
// years the program can hold, once became "the newest sale": every later
// sale of tonight's show counted as late and went without a label into a
// show of its own. Now such an order is left out with its reason like an
// unreadable one (kept, shown, asked for by id), and tonight goes on.
// A sale stored with an impossible date before such dates were left out
// (2100) is passed over when the import asks for the newest sale: tonight's
// sales join tonight's show with their labels, none is filed late.
TEST_F(Sync, ASaleStoredFarAheadDoesNotMakeTonightsSalesLate) {
  exec_sql(app(), R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (9, 'ebay', 'EBAY_DE', 'alt', 'alt');
    INSERT INTO buyers (id, account_id, external_id) VALUES (90, 9, 'zeitreisender');
    INSERT INTO sessions (id, title, started_at, ended_at) VALUES (90, 'Verkäufe 03.05.2100', '2100-05-03 18:04:05',
                                                               '2100-05-03 18:04:05');
    INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
      VALUES (9, 90, 90, '99-00000-21000', '2100-05-03 18:04:05', 'paid', '{}');
  )SQL");
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, int64_t(FakeEbay::live_show_orders(show_start).size()));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM orders WHERE filed_late != 0"), "0");
  EXPECT_EQ(sql_text(app(), "SELECT count(DISTINCT session_id) FROM orders WHERE account_id != 9"), "1");
  EXPECT_EQ(count("print_jobs"), sql_text(app(), "SELECT count(*) FROM order_items i JOIN orders o ON o.id = "
                                                 "i.order_id WHERE o.payment_status != 'cancelled'"));
}

TEST_F(Sync, ASaleDateThatCannotBeTrueIsLeftOutAndMovesNothing) {
  use_test_clock();
  auto orders = FakeEbay::live_show_orders(show_start);
  ASSERT_GE(orders.size(), 6u);
  const auto ahead = clock.now() + 25h;
  const struct {
    size_t index;
    std::string creation;
    std::string reason;
  } odd[] = {
      {1, ebay::ebay_time_text(ahead),
       "eBay nennt ein Verkaufsdatum mehr als einen Tag nach der Uhrzeit dieses Computers (" +
           format_local_datetime(ahead, "%d.%m.%Y, %H:%M") + ")"},
      {2, "2100-05-03T20:04:05.120+02:00",
       "eBay nennt ein Verkaufsdatum mehr als einen Tag nach der Uhrzeit dieses Computers (03.05.2100, 20:04)"},
      {3, "2300-01-01T00:00:00Z",
       "eBay nennt ein Verkaufsdatum, das die App nicht speichern kann (creationDate „2300-01-01T00:00:00Z“)"},
      {4, "1500-06-01T12:00:00Z",
       "eBay nennt ein Verkaufsdatum, das die App nicht speichern kann (creationDate „1500-06-01T12:00:00Z“)"},
  };
  std::set<std::string> odd_ids;
  for (const auto& o : odd) {
    orders[o.index]["creationDate"] = o.creation;
    odd_ids.insert(orders[o.index]["orderId"].get<std::string>());
  }
  fake.set_orders(orders);

  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, int64_t(orders.size() - std::size(odd)));
  EXPECT_EQ(status(), "ok|");
  // Nothing was stored under another date, and no sale lies ahead.
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM orders WHERE created_at_remote > '" +
                                format_timestamp(clock.now() + 24h) + "' OR created_at_remote < '2000'"),
            "0");
  for (const auto& o : odd) {
    const std::string id = orders[o.index]["orderId"];
    EXPECT_EQ(sql_text(app(), "SELECT reason FROM left_out_orders WHERE external_id = '" + id + "'"), o.reason) << id;
  }
  std::set<std::string> shown;
  const json channels = channels_now();
  for (const auto& o : channels[0]["left_out"]) shown.insert(o["external_id"].get<std::string>());
  EXPECT_EQ(shown, odd_ids);

  // Tonight's show is on: the next sale joins it with the next number and
  // its label, not a show of its own.
  const std::string tonight = sql_text(app(), "SELECT id FROM sessions WHERE ended_at IS NULL");
  ASSERT_EQ(count("sessions"), "1");
  const std::string numbers = sql_text(app(), "SELECT sequence_counter FROM sessions WHERE id = " + tonight);
  json next = orders.back();
  next["orderId"] = "27-99999-00003";
  next["creationDate"] = next["lastModifiedDate"] = ebay::ebay_time_text(clock.now());
  next["lineItems"] = json::array({next["lineItems"][0]});
  next["lineItems"][0]["lineItemId"] = "999000333";
  orders.push_back(next);
  fake.set_orders(orders);
  fake.clear_calls();
  r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->enqueued_labels, 1);
  EXPECT_EQ(sql_text(app(), "SELECT o.session_id || ' #' || i.sequence_no || ' ' || o.filed_late FROM order_items i "
                            "JOIN orders o ON o.id = i.order_id WHERE o.external_id = '27-99999-00003'"),
            tonight + " #" + std::to_string(std::stoi(numbers) + 1) + " 0");
  // The odd ones are asked for again.
  std::set<std::string> asked;
  for (const auto& list : asked_by_id())
    for (size_t start = 0; start <= list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      asked.insert(list.substr(start, comma - start));
      start = comma + 1;
    }
  EXPECT_EQ(asked, odd_ids);

  // Once the computer's clock has passed its date, the first one arrives.
  clock.advance(26h);
  r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ((*r)->new_orders, 1);
  EXPECT_EQ(count("left_out_orders"), std::to_string(std::size(odd) - 1));
  expect_whole_and_unique();
}

// The day's margin is the computer's clock, the App's: a sale a full day
// ahead is taken, one a second later is not; the other orders stay.
TEST(SyncSaleDates, AtMostADayAheadOfTheClockIsTaken) {
  const auto now = floor<seconds>(system_clock::now());
  ebay::FetchedOrders fetched;
  for (auto [id, at] : {std::pair{"ok-past", now - 24h * 365}, {"ok-now", now}, {"ok-day", now + 24h},
                        {"late-second", now + 24h + 1s}, {"late-year", now + 24h * 365}}) {
    ebay::RemoteOrder o;
    o.external_id = id;
    o.created_at = at;
    fetched.orders.push_back(o);
  }
  fetched.rejected.push_back({std::nullopt, "eBay nennt keine Bestellnummer (orderId)"});
  set_aside_impossible_sale_dates(fetched, now);
  std::vector<std::string> kept, set_aside;
  for (const auto& o : fetched.orders) kept.push_back(o.external_id);
  for (const auto& o : fetched.rejected) set_aside.push_back(o.external_id.value_or("-"));
  EXPECT_EQ(kept, (std::vector<std::string>{"ok-past", "ok-now", "ok-day"}));
  EXPECT_EQ(set_aside, (std::vector<std::string>{"-", "late-second", "late-year"}));
}

// Thousands of orders eBay keeps sending without a readable date: each sync
// asks for a bounded number of them again, in turn, so that every one gets
// its turn; the channel list names the oldest few and how many wait.
TEST_F(Sync, ManyUnreadableOrdersAreAskedForInTurnAndListedWithTheirNumber) {
  const size_t per_run = kLeftOutAskedPerRun, shown = kLeftOutListed, waiting = per_run * 2 + 30;
  std::vector<json> orders;
  for (size_t i = 0; i < waiting; ++i)
    orders.push_back({{"orderId", fmt::format("U-{:04}", i)},
                      {"creationDate", "gestern"},
                      {"lastModifiedDate", ebay::ebay_time_text(show_start)},
                      {"buyer", {{"username", "b" + std::to_string(i)}}},
                      {"lineItems", {{{"lineItemId", "L" + std::to_string(i)}, {"quantity", 1}}}}});
  fake.set_orders(orders);
  use_test_clock();
  ASSERT_TRUE(run());
  ASSERT_EQ(count("left_out_orders"), std::to_string(waiting));

  std::map<std::string, int> times_asked;
  for (int n = 0; n < 3; ++n) {
    clock.advance(1min);
    fake.clear_calls();
    auto r = run();
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    const auto calls = asked_by_id();
    EXPECT_EQ(calls.size(), per_run / ebay::kOrderIdsPerCall) << "run " << n;
    size_t ids = 0;
    for (const auto& list : calls)
      for (size_t start = 0; start <= list.size(); ++ids) {
        const size_t comma = std::min(list.find(',', start), list.size());
        ++times_asked[list.substr(start, comma - start)];
        start = comma + 1;
      }
    EXPECT_EQ(ids, per_run) << "run " << n;
  }
  // Three runs: each of the waiting once, and the oldest again in the third.
  EXPECT_EQ(times_asked.size(), waiting);
  EXPECT_EQ(times_asked.begin()->second, 2);
  EXPECT_EQ(times_asked.rbegin()->second, 1);

  const json channel = channels_now()[0];
  ASSERT_EQ(channel["left_out"].size(), shown);
  EXPECT_EQ(channel["left_out"][0]["external_id"], "U-0000");
  EXPECT_EQ(channel["left_out_count"], waiting);
  EXPECT_LT(channel.dump().size(), 10'000u);
}

// Orders without a number cannot be asked for again; however many eBay
// sends, one run writes one Error line: how many, and a few of them.
TEST_F(Sync, OrdersWithoutANumberAreLoggedOnceARun) {
  auto orders = FakeEbay::live_show_orders(show_start);
  const size_t nameless = 500;
  for (size_t i = 0; i < nameless; ++i)
    orders.push_back({{"creationDate", ebay::ebay_time_text(show_start + std::chrono::seconds(i))},
                      {"lastModifiedDate", ebay::ebay_time_text(show_start)}});
  fake.set_orders(orders);
  auto r = run();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
  EXPECT_EQ(status(), "ok|500 Bestellungen von eBay ohne Bestellnummer wurden nicht übernommen — Einzelheiten im "
                      "Protokoll (Einstellungen → Updates & Support).");
  const std::string log = test::read_file(app().data_dir() / "logs" / "app.log");
  std::vector<std::string> errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.contains("ERROR")) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << log.substr(0, 2000);
  EXPECT_TRUE(errors[0].contains("ERROR sync::worker — 500 Bestellungen von eBay ohne Bestellnummer nicht übernommen, "
                                 "zum Beispiel: eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „"))
      << errors[0];
  EXPECT_LT(errors[0].size(), 1000u);
}

// The child's part of the next test: run only when the parent starts this
// binary with the variables set. It imports the orders of a JSON file into
// the database and dies on the given line insert, in the middle of that
// order's transaction, as a killed program would.
// A window larger than one run may fetch (a first sync over 90 days, a long
// outage) goes on where it stopped; the cursor moves only once it is whole.
TEST_F(Sync, AWindowCutAtThePageLimitGoesOnInTheNextRun) {
  std::vector<json> orders;
  for (int i = 0; i < 9; ++i)
    orders.push_back({{"orderId", "W-" + std::to_string(i)},
                      {"creationDate", ebay::ebay_time_text(show_start + std::chrono::seconds(i))},
                      {"buyer", {{"username", "b" + std::to_string(i)}}},
                      {"lineItems", {{{"lineItemId", "L" + std::to_string(i)}, {"quantity", 1}}}}});
  fake.set_orders(orders);
  auto ep = test::fake_endpoints(fake);
  ep.fetch = {.page_size = 2, .max_pages = 2};
  std::vector<std::string> cursors;
  for (int run = 0; run < 3; ++run) {
    app().endpoints().ebay = ep;
    auto r = sync_once(app());
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().text());
    cursors.push_back(last_sync_at());
  }
  EXPECT_EQ(count("orders"), "9");
  EXPECT_EQ(cursors[0], "-") << "the window is not complete after the first run";
  EXPECT_EQ(cursors[1], "-");
  EXPECT_NE(cursors[2], "-") << "complete after the third";
  // The cursor is the start of the window's first run, so nothing changed
  // during the catch-up is missed; the offsets went on 0, 4, 8.
  std::vector<std::string> offsets;
  for (const auto& c : fake.calls())
    if (c.path.ends_with("/order")) offsets.push_back(c.param("offset"));
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "2", "4", "6", "8"}));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM settings WHERE key = 'sync_resume_window'"), "0")
      << "no window left open";
  expect_whole_and_unique();
}

// One deeply nested answer once crashed the sync, and then every start.
TEST_F(Sync, AHostileAnswerFailsTheRunAndNothingElse) {
  fake.set_fault(FakeEbay::Endpoint::Orders,
                 {.status = 200, .body = std::string(100'000, '[') + std::string(100'000, ']')});
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Unerwartete Antwort von eBay (mehr als 64 Ebenen")) << r.error().text();
  // One lone surrogate in one field no longer fails the whole show.
  fake.clear_faults();
  auto orders = FakeEbay::live_show_orders(show_start);
  orders[0]["lineItems"][0]["title"] = "Glurak KAPUTT";
  std::string body = json{{"orders", orders}, {"total", orders.size()}}.dump();
  body.replace(body.find("KAPUTT"), 6, "\xed\xa0\x80");  // invalid UTF-8
  const auto title = body.find("Pokémon Booster");
  ASSERT_NE(title, std::string::npos);
  body.insert(title, "\\ud800");
  fake.set_fault(FakeEbay::Endpoint::Orders, {.status = 200, .body = body});
  auto repaired = run();
  ASSERT_TRUE(repaired && *repaired) << (repaired ? "" : repaired.error().text());
  EXPECT_EQ(count("orders"), std::to_string(orders.size()));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM order_items WHERE title LIKE '%\xef\xbf\xbd%'"), "2");
}

// eBay's lineItemCost is the price of the whole line (a real EBAY_DE order
// of two lines of four pieces).
TEST_F(Sync, TheUnitPriceIsTheLineCostDividedByTheQuantity) {
  auto order = FakeEbay::live_show_orders(show_start)[0];
  order["lineItems"] = {
      {{"lineItemId", "A"}, {"title", "Booster"}, {"quantity", 4}, {"lineItemCost", {{"value", "122.20"}}}},
      {{"lineItemId", "B"}, {"title", "Display"}, {"quantity", 4}, {"lineItemCost", {{"value", "142.60"}}}},
      {{"lineItemId", "C"}, {"title", "Hüllen"}, {"quantity", 3}, {"lineItemCost", {{"value", "10.00"}}}},
  };
  order["pricingSummary"]["total"] = {{"value", "274.80"}, {"currency", "EUR"}};
  fake.set_orders({order});
  ASSERT_TRUE(run());
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(quantity || 'x' || unit_price, ' ') FROM order_items ORDER BY id"),
            "4x30.55 4x35.65 3x3.33");
  EXPECT_EQ(sql_text(app(), "SELECT total_amount FROM orders"), "274.80") << "the order's total as eBay sends it";
  EXPECT_TRUE(test::read_file(app().data_dir() / "logs" / "app.log")
                  .contains("Position C: Preis 10.00 lässt sich nicht ohne Rest auf 3 Stück teilen"));
}

// Orders of one second are numbered in the order they were sold, whatever
// order eBay lists them in.
TEST_F(Sync, OrdersOfOneSecondAreNumberedByTheirFraction) {
  auto base = FakeEbay::live_show_orders(show_start);
  auto later = base[0], earlier = base[1];
  const std::string second = ebay::ebay_time_text(show_start + std::chrono::minutes(30)).substr(0, 19);
  later["creationDate"] = second + ".500Z";
  earlier["creationDate"] = second + ".200Z";
  fake.set_orders({later, earlier});
  ASSERT_TRUE(run());
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(o.external_id) FROM (SELECT o.external_id FROM order_items i "
                            "JOIN orders o ON o.id = i.order_id ORDER BY i.sequence_no LIMIT 2) o"),
            earlier["orderId"].get<std::string>() + "," + later["orderId"].get<std::string>());
}

TEST(SyncKilledChild, ImportsAndDiesOnTheGivenLine) {
  const char* db_path = std::getenv("PW_CHILD_DB");
  if (!db_path) GTEST_SKIP() << "started by Sync.ProcessKilledInTheMiddleOfAnImportLeavesWholeOrdersOnly";
  static int lines = 0, limit = std::atoi(std::getenv("PW_CHILD_DIES_AT"));
  std::vector<ebay::RemoteOrder> orders;
  for (const json& o : json::parse(test::read_file(std::getenv("PW_CHILD_ORDERS"))))
    if (auto mapped = ebay::map_order(o)) orders.push_back(std::move(*mapped));
  auto conn = db::open_database(db_path);
  if (!conn) _exit(3);
  sqlite3_update_hook(
      conn->raw(),
      [](void*, int op, const char*, const char* table, sqlite3_int64) {
        if (op == SQLITE_INSERT && std::string_view(table) == "order_items" && ++lines == limit) _exit(9);
      },
      nullptr);
  (void)import_orders(*conn, 7, true, orders);
  _exit(0);
}

TEST_F(Sync, ProcessKilledInTheMiddleOfAnImportLeavesWholeOrdersOnly) {
  const auto db_path = app().data_dir() / "parcelwren.db";
  const auto orders_file = s.dir.path() / "orders.json";
  const json remote = FakeEbay::live_show_orders(show_start);
  {
    std::ofstream out(orders_file);
    out << remote.dump();
  }
  exec_sql(app(), "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (7, 'ebay', 'EBAY_DE', 'k', 'k')");

  // Each child dies a few lines further on; what it committed stays.
  for (int dies_at : {1, 5, 9}) {
    SCOPED_TRACE(dies_at);
    const std::string filter = "--gtest_filter=SyncKilledChild.*";
    const std::string vars[] = {"PW_CHILD_DB=" + db_path.string(), "PW_CHILD_DIES_AT=" + std::to_string(dies_at),
                                "PW_CHILD_ORDERS=" + orders_file.string()};
    // The child runs its one test, whichever share of the suite this process runs.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("GTEST_")) env.push_back(*e);
    for (const auto& v : vars) env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 9) << "the child died where it was told to";
    expect_whole_and_unique();
    EXPECT_EQ(count("print_jobs"), labelled_items());
  }
  EXPECT_GT(std::stoi(count("orders")), 0);
  // Once the program runs undisturbed, every order is there exactly once.
  std::vector<ebay::RemoteOrder> orders;
  for (const json& o : remote) orders.push_back(*ebay::map_order(o));
  {
    auto conn = app().db().lock();
    ASSERT_TRUE(import_orders(*conn, 7, true, orders));
  }
  EXPECT_EQ(count("orders"), std::to_string(remote.size()));
  EXPECT_EQ(count("order_items"), std::to_string(remote_items()));
  EXPECT_EQ(count("print_jobs"), labelled_items());
  expect_whole_and_unique();
}

// ---------------------------------------------------------------- the worker

TEST_F(Sync, WorkerSyncsAtOnceAndReportsFailuresAsSyncError) {
  test::EventLog events(app());
  exec_sql(app(), "INSERT INTO settings (key, value) VALUES ('sync_interval_active', '1'), ('sync_interval_idle', '1')");
  start_sync_worker(app());
  ASSERT_TRUE(events.wait_for("orders-updated", 1, 10s));
  EXPECT_GT(std::stoi(count("orders")), 0);
  // Later cycles fail while eBay is down, and say so.
  fake.set_fault(FakeEbay::Endpoint::Orders, {.status = 502});
  ASSERT_TRUE(events.wait_for("sync-error", 1, 10s));
  const json text = json::parse(events.payloads("sync-error")[0]);
  EXPECT_TRUE(text.get<std::string>().starts_with("eBay-Bestellabruf fehlgeschlagen (HTTP 502 Bad Gateway)"));
  EXPECT_TRUE(test::read_file(app().data_dir() / "logs" / "app.log").contains("SyncWorker: eBay-Bestellabruf"));
}

TEST(SyncWorker, HugeIntervalsStillPauseBetweenRuns) {
  // Far beyond what a clock can add to now: the worker must wait, not spin.
  test::SetUpApp s;
  test::EventLog events(*s.app);
  exec_sql(*s.app, "INSERT INTO settings (key, value) VALUES ('sync_interval_active', '18446744073709551615'), "
                   "('sync_interval_idle', '18446744073709551615')");
  start_sync_worker(*s.app);
  ASSERT_TRUE(events.wait_for("sync-status", 1, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events.payloads("sync-status").size(), 1u);
}

TEST_F(Sync, WorkerInBatchModeDoesNotSync) {
  test::EventLog events(app());
  exec_sql(app(), "INSERT INTO settings (key, value) VALUES ('trigger_mode', 'batch'), ('sync_interval_idle', '1'), "
                  "('sync_interval_active', '1')");
  start_sync_worker(app());
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(events.payloads("sync-status").empty());
  EXPECT_TRUE(fake.calls().empty());
}

// ---------------------------------------------------------------- end to end

// The program's own background work against the fake eBay and the private
// print scheduler: the worker syncs at once, every new sale gets its label
// in the capture queue, and the page hears of orders, status and prints.
// Needs tests/cups/with-private-cups.sh (ctest entry "printers").
TEST(PrintQueueCupsSync, LiveShowOrdersArriveAndTheirSaleLabelsPrint) {
  if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  FakeEbay fake;
  const auto remote = FakeEbay::live_show_orders(floor<seconds>(system_clock::now()) - 1h);
  fake.set_orders(remote);
  // The sale cancelled before it arrived is numbered but gets no label.
  size_t lines = 0;
  for (const auto& o : remote)
    if (o["cancelStatus"]["cancelState"] != "CANCELED") lines += o["lineItems"].size();

  test::SetUpApp s;
  App& app = *s.app;
  exec_sql(app, "INSERT INTO settings (key, value) VALUES ('ebay_use_mock', '1'), ('ebay_mock_base', '" +
                    fake.base_url() + "'), ('printer_item_label', 'Zebra_ZPL'), ('label_mode', 'zpl')");
  test::EventLog events(app);
  test::CaptureFolder capture;
  start_sync_worker(app);
  printing::start_print_queue(app);

  ASSERT_TRUE(events.wait_for("orders-updated", 1, 20s));
  const json counts = json::parse(events.payloads("orders-updated")[0]);
  EXPECT_EQ(counts["new_orders"], remote.size());
  EXPECT_EQ(counts["enqueued_labels"], lines);
  ASSERT_TRUE(events.wait_for("sync-status", 1, 5s));
  EXPECT_EQ(json::parse(events.payloads("sync-status")[0])["status"], "ok");

  const auto jobs = capture.wait_for(lines, 60s);
  ASSERT_EQ(jobs.size(), lines);
  // Each running number of the show printed once, on the label of its item.
  std::multiset<std::string> numbers;
  for (const auto& job : jobs) {
    const auto at = job.bytes.find("^FO93,40^A0N,150,150^FD");
    ASSERT_NE(at, std::string::npos);
    const auto from = at + std::string_view("^FO93,40^A0N,150,150^FD").size();
    numbers.insert(job.bytes.substr(from, job.bytes.find("^FS", from) - from));
  }
  std::multiset<std::string> expected;
  std::istringstream numbered(sql_text(app, "SELECT group_concat(i.sequence_no) FROM order_items i "
                                            "JOIN orders o ON o.id = i.order_id WHERE o.payment_status != 'cancelled'"));
  for (std::string n; std::getline(numbered, n, ',');) expected.insert(n);
  EXPECT_EQ(expected.size(), lines);
  EXPECT_EQ(numbers, expected);
  EXPECT_TRUE(test::wait_until(
      [&] {
        return sql_text(app, "SELECT count(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
                             "WHERE i.printed_at IS NULL AND o.payment_status != 'cancelled'") == "0";
      },
      10s));
  EXPECT_EQ(sql_text(app, "SELECT group_concat(DISTINCT status) FROM print_jobs"), "done");
}

}  // namespace
}  // namespace pw::sync
