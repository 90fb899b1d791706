// The latency report: the statistics and the rating, the samples read from
// orders and push events, and the relay's own figures with every way its
// answer can go wrong.
#include "relay/latency_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "db/access.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "system/credential_store.h"
#include "reply_cases.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::closed_port;
using test::FakeEbay;
using namespace std::chrono_literals;
using Endpoint = FakeEbay::Endpoint;

// The expected figures follow one rule: sort the values and take index round(q × (n − 1)), with
// halves rounded up. For the ten values the median is index round(4.5) = 5, which is 6, and the
// 90th percentile is index round(8.1) = 8, which is 9. The inputs are unsorted on purpose, and an
// empty list has no figures at all.
TEST(LatencyStatistics, MedianNinetiethPercentileAndMaximum) {
  struct Case {
    std::vector<double> values;
    std::optional<double> median, p90, max;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{7.5}, 7.5, 7.5, 7.5},
      {{9, 5}, 9, 9, 9},           // index round(0.5) = 1
      {{10, 1, 3, 2}, 3, 10, 10},  // index 2 and 3
      {{4, 2, 1, 3, 5, 7, 6, 10, 9, 8}, 6, 9, 10},
      {{0.001, 0, 86400}, 0.001, 86400, 86400},
  };
  for (const auto& c : cases) {
    const auto stats = relay::summarize_latencies(c.values);
    EXPECT_EQ(stats.count, c.values.size());
    // Exact comparison of doubles works here because each figure is one of the input values, never
    // an average of two neighbours.
    EXPECT_EQ(stats.median_s, c.median);
    EXPECT_EQ(stats.p90_s, c.p90);
    EXPECT_EQ(stats.max_s, c.max);
  }
  // Comparing the dumped text fixes the order of the keys as well, and that a missing figure
  // appears as null instead of being left out or set to 0.
  EXPECT_EQ(to_json(relay::summarize_latencies({})).dump(), R"({"count":0,"median_s":null,"p90_s":null,"max_s":null})");
}

// The bounds are 20, 120 and 600 seconds, and a value equal to a bound already gets the worse
// rating. A missing median is ignored, so one source is enough for a rating. With 119.999 and 600
// the smaller one decides, which gives GELB; 600 and 601 give ROT.
TEST(LatencyStatistics, TheRatingTakesTheSmallerMedianWithStrictBounds) {
  struct Case {
    std::optional<double> push, poll;
    std::string rating;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "noch keine Messung"},
      {std::nullopt, 19.999, "GRÜN — Sofort-Etikett hält"},
      {20, std::nullopt, "GELB — brauchbar"},
      {25, 130, "GELB — brauchbar"},
      {130, 25, "GELB — brauchbar"},
      {119.999, 600, "GELB — brauchbar"},
      {120, std::nullopt, "ORANGE — grenzwertig, Push nutzen"},
      {std::nullopt, 599.9, "ORANGE — grenzwertig, Push nutzen"},
      {600, 601, "ROT — Konzept anpassen (Etiketten nach der Session gesammelt drucken)"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::rate_latency(c.push, c.poll), c.rating);
}

// The relay's answer is read leniently: the files of relay/latency give the
// body and the figures and error the report shows for it.
class RelayLatencyBodies : public ::testing::TestWithParam<test::ReplyCase> {};

TEST_P(RelayLatencyBodies, ReadLeniently) {
  const test::ReplyCase& c = GetParam();
  const auto got = relay::read_relay_latency_body(c.reply());
  EXPECT_EQ(got.relay.dump(), c.data["expect"]["relay"].dump());
  // A reply file gives either relay_error_start, for messages whose tail is not fixed, or the
  // exact relay_error. The key is tested first because operator[] on a const json must not be used
  // with a key that is absent.
  if (const auto& expect = c.data["expect"]; expect.contains("relay_error_start")) {
    ASSERT_TRUE(got.relay_error.is_string()) << got.relay_error;
    EXPECT_TRUE(got.relay_error.get<std::string>().starts_with(expect["relay_error_start"].get<std::string>()))
        << got.relay_error;
  } else {
    EXPECT_EQ(got.relay_error.dump(), c.data["expect"]["relay_error"].dump());
  }
}
PW_REPLY_CASES(RelayLatencyBodies, "relay/latency");

// Each test starts with neither relay token stored and with relay_url pointing at its own fake
// server, so a test that wants the relay asked has to store a token first.
class LatencyReport : public test::AppTest {
 protected:
  void SetUp() override {
    clear_secrets();
    set_setting("relay_url", fake.base_url());
  }
  void TearDown() override { clear_secrets(); }
  // Runs before and after each test, so no token passes from one test to another. Deleting a
  // secret that does not exist must count as success, since a test may never have stored one.
  // ASSERT_TRUE returns only from this helper, not from the test.
  static void clear_secrets() {
    for (auto key : {"relay_admin_token", "relay_tenant_token"}) ASSERT_TRUE(system::secret_delete(key));
  }
  // The time limit bounds the wait for the relay and has to stay well below the 3 s delay of the
  // "slow" case. EXPECT is used because ASSERT cannot return from a function that has a result.
  Json report() {
    auto r = relay::latency_report(*s.app, 1500ms);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : Json();
  }
  FakeEbay fake;
};

TEST_F(LatencyReport, AnEmptyDatabaseReportsNoMeasurement) {
  const auto r = relay::latency_report(*s.app, 1500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(),
            R"({"trigger_mode":"poll","push_state":"off",)"
            R"("poll":{"count":0,"median_s":null,"p90_s":null,"max_s":null},"poll_samples":[],)"
            R"("push":{"count":0,"median_s":null,"p90_s":null,"max_s":null},"push_samples":[],)"
            R"("relay":null,"relay_error":"Noch nicht am Relay registriert.","bewertung":"noch keine Messung"})");
  // Without a stored token the report explains itself locally and sends no request.
  EXPECT_TRUE(fake.calls().empty());
}

// The report holds Db's lock: each push event's order is looked up through
// the (account, eBay id) index, never by reading every order.
TEST_F(LatencyReport, EachPushEventsOrderIsFoundThroughTheIndex) {
  auto conn = s.app->db().lock();
  std::vector<std::string> plan;
  // Column 3 of EXPLAIN QUERY PLAN holds the readable description of each step.
  auto read = db::for_each_row(*conn, "EXPLAIN QUERY PLAN " + std::string(relay::push_samples_query()), {},
                               [&](const db::Statement& st) { plan.push_back(st.get_text(3).value_or("")); });
  ASSERT_TRUE(read) << read.error().text();
  std::string all;
  for (const auto& line : plan) all += line + "\n";
  // Both checks depend on the alias o in the query and on SQLite's wording. If the alias were
  // renamed, this one would fail, while the SCAN check below would pass without proving anything.
  EXPECT_TRUE(std::ranges::any_of(plan, [](const std::string& l) {
    return l.starts_with("SEARCH o USING") && l.contains("(account_id=? AND external_id=?)");
  })) << all;
  EXPECT_FALSE(std::ranges::any_of(plan, [](const std::string& l) { return l.starts_with("SCAN o"); })) << all;
}

TEST_F(LatencyReport, PollAndPushSamplesFromTheProgramsOwnRecords) {
  set_setting("trigger_mode", "push");
  set_setting("push_state", "connected");
  exec_sql(R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
      (1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token'),
      (2, 'demo', 'EBAY_DE', 'Demo', 'demo'),
      (3, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock');
    INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'k1'), (2, 2, 'k2'), (3, 3, 'k3');
    INSERT INTO sessions (id, title, started_at) VALUES (1, 'Show', '2026-05-01 09:00:00');
  )SQL");
  // 25 usable orders, 7.5 s to 31.5 s; then the ones left out.
  std::string orders =
      "INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, "
      "first_seen_at, payment_status, raw_json) VALUES ";
  // Order i is created at 10:i:00.5 and seen at second 8 + i of the same minute, so its latency is
  // 7.5 + i seconds. The trailing comma joins these rows to the ones appended next.
  for (int i = 0; i < 25; ++i)
    orders += fmt::format(
        "(1, 1, 1, 'o-{0}', '2026-05-01T10:{0:02}:00.500Z', '2026-05-01 10:{0:02}:{1:02}', 'paid', '{{}}'),", i, 8 + i);
  // The edges of the accepted range: "early" is seen 5 s before its creation, "a-day-and-more"
  // takes 86400.5 s and is dropped, "a-day" takes exactly 86400 s and is kept.
  orders += R"SQL(
    (1, 1, 1, 'early', '2026-05-01 11:00:05', '2026-05-01 11:00:00', 'paid', '{}'),
    (1, 1, 1, 'a-day-and-more', '2026-04-30T11:59:59.500Z', '2026-05-01 12:00:00', 'paid', '{}'),
    (1, 1, 1, 'a-day', '2026-04-30 09:00:00', '2026-05-01 09:00:00', 'paid', '{}'),
    (1, 1, 1, 'unreadable', 'gestern', '2026-05-01 12:30:00', 'paid', '{}'),
    (2, 1, 2, 'demo', '2026-05-01 12:00:00', '2026-05-01 12:40:00', 'paid', '{}'),
    (3, 1, 3, 'mock', '2026-05-01 12:00:00', '2026-05-01 12:40:00', 'paid', '{}'))SQL";
  exec_sql(orders);
  // Only o-3 and o-4 match orders. The other rows cover missing fields, a relay clock ahead of the
  // program's, and an unreadable relay time.
  exec_sql(R"SQL(
    INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) VALUES
      ('ORDER_CONFIRMATION', 'o-3', '2026-05-01T10:03:02.250Z', '2026-05-01 10:03:03'),
      (NULL, NULL, NULL, '2026-05-01 10:04:00'),
      ('CRATELOOM_TEST', 'test-1777629600', '2026-05-01T10:05:00Z', '2026-05-01 10:04:59'),
      ('ORDER_CONFIRMATION', 'o-4', 'unlesbar', '2026-05-01 10:05:00');
  )SQL");

  const Json r = report();
  EXPECT_EQ(r["trigger_mode"], "push");
  EXPECT_EQ(r["push_state"], "connected");
  // Poll: 25 usable orders (the one exactly a day old counts: 26), 20 samples newest first.
  EXPECT_EQ(r["poll"]["count"], 26);
  ASSERT_EQ(r["poll_samples"].size(), 20u);
  const Json& first = r["poll_samples"][0];
  EXPECT_EQ(first.dump(),
            R"({"external_id":"o-24","account":"Verkäuferkonto","created_at_remote":"2026-05-01T10:24:00.500Z",)"
            R"("first_seen_at":"2026-05-01 10:24:32","seconds":31.5})");
  // By first_seen_at these orders are all later than o-24, so in a newest-first list a wrongly
  // kept one would show up among the 20 samples.
  for (const auto& sample : r["poll_samples"])
    for (const char* gone : {"early", "a-day-and-more", "unreadable", "demo", "mock"})
      EXPECT_NE(sample["external_id"], gone);
  // This is the order "a-day". The statistics cover all 26 usable orders, not just the 20 that are
  // listed.
  EXPECT_EQ(r["poll"]["max_s"], 86400.0);
  EXPECT_EQ(r["poll"]["median_s"], 20.5);  // index round(12.5) = 13 of 7.5 … 31.5, 86400

  // Push: newest first; only the event that names a known order counts.
  ASSERT_EQ(r["push_samples"].size(), 4u);
  // Order o-3 was created at 10:03:00.5, reached the relay at 10:03:02.25 and the program at
  // 10:03:03, hence 0.75 s and 2.5 s.
  EXPECT_EQ(r["push_samples"][3].dump(),
            R"({"topic":"ORDER_CONFIRMATION","kennung":"o-3","relay_received_at":"2026-05-01T10:03:02.250Z",)"
            R"("app_received_at":"2026-05-01 10:03:03","relay_to_app_s":0.75,"order_to_app_s":2.5})");
  EXPECT_EQ(r["push_samples"][2].dump(), R"({"topic":"","kennung":"","relay_received_at":"","app_received_at":)"
                                         R"("2026-05-01 10:04:00","relay_to_app_s":null,"order_to_app_s":null})");
  EXPECT_EQ(r["push_samples"][1]["relay_to_app_s"], -1.0) << "a relay time after the program's receipt";
  EXPECT_EQ(r["push_samples"][1]["order_to_app_s"], nullptr) << "a push test names no order";
  EXPECT_EQ(r["push_samples"][0]["relay_to_app_s"], nullptr);
  // The unreadable relay time costs only the relay figure; the order's own time, 10:04:00.5, still
  // gives 59.5 s up to 10:05:00.
  EXPECT_EQ(r["push_samples"][0]["order_to_app_s"], 59.5);
  EXPECT_EQ(r["push"]["count"], 2);
  // Of 2.5 and 59.5, index round(0.5) = 1 is taken.
  EXPECT_EQ(r["push"]["median_s"], 59.5);
  // The smaller median is the poll one, 20.5 s, which is just past the 20 s bound for GRÜN.
  EXPECT_EQ(r["bewertung"], "GELB — brauchbar");
}

TEST_F(LatencyReport, TheRelaysFiguresOrWhyTheyAreMissing) {
  ASSERT_TRUE(system::secret_set("relay_admin_token", "relay-test-token"));
  Json r = report();
  EXPECT_EQ(r["relay"].dump(), R"({"messungen":12,"median_s":1.8,"bewertung":"gut"})");
  EXPECT_EQ(r["relay_error"], nullptr);
  const auto calls = fake.calls_to("/messungen");
  ASSERT_EQ(calls.size(), 1u);
  // The token travels in the query string and not in a header, so the request's URL itself
  // contains a secret.
  EXPECT_EQ(calls[0].target, "/messungen?token=relay-test-token");
  EXPECT_FALSE(calls[0].has_header("Authorization"));

  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;  // the start of relay_error; "" for null
  };
  // Each arrange step spoils one thing in a working setup. "an array" is valid JSON without
  // figures, which yields null for both the relay and its error, whereas broken JSON reports the
  // parser's message.
  const std::vector<Case> cases = {
      {"refused", [&] { ASSERT_TRUE(system::secret_set("relay_admin_token", "Geheim-fremd-0815")); },
       "Relay lehnt das Token ab (403)."},
      {"500", [&] { fake.set_fault(Endpoint::Measurements, {.status = 500}); },
       "Relay antwortet mit HTTP 500 Internal Server Error"},
      {"slow", [&] { fake.set_fault(Endpoint::Measurements, {.delay = 3s}); }, "Relay nicht erreichbar ("},
      {"unreachable", [&] { set_setting("relay_url", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"); },
       "Relay nicht erreichbar ("},
      {"an array", [&] { fake.set_fault(Endpoint::Measurements, {.status = 200, .body = "[]"}); }, ""},
      {"broken JSON", [&] { fake.set_fault(Endpoint::Measurements, {.status = 200, .body = "{\"x"}); }, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases change the faults, the URL and the token, so all three are restored before arrange
    // runs; otherwise one case's failure would carry over into the next.
    fake.clear_faults();
    set_setting("relay_url", fake.base_url());
    ASSERT_TRUE(system::secret_set("relay_admin_token", "Geheim-relay-0815"));
    fake.add_tenant_token("Geheim-relay-0815");
    c.arrange();
    r = report();
    EXPECT_TRUE(r["relay"].is_null());
    if (c.error.empty()) {
      EXPECT_TRUE(r["relay_error"].is_null()) << r["relay_error"];
    } else {
      ASSERT_TRUE(r["relay_error"].is_string());
      EXPECT_TRUE(r["relay_error"].get<std::string>().starts_with(c.error)) << r["relay_error"];
      // Every token in these cases contains "Geheim", so this search would find one that got into
      // the message, for example through a quoted request URL.
      EXPECT_EQ(r["relay_error"].get<std::string>().find("Geheim"), std::string::npos);
    }
    EXPECT_EQ(r["bewertung"], "noch keine Messung") << "the relay's figures play no part in the rating";
  }
}

}  // namespace
}  // namespace pw
