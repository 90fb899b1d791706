// What the relay's events do: eBay notifications (recorded and synced in
// push mode only), phone scans (checked before they reach the pack station),
// sign-in codes from another device, and every other event name.
#include "relay/push_handling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ebay/token_cache.h"
#include "push_test_support.h"
#include "relay/push_sync_runs.h"
#include "relay/sign_in_links.h"
#include "reply_cases.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using namespace std::chrono;
using namespace std::chrono_literals;

class PushHandling : public test::PushTest {
 protected:
  // Handles one event and waits for the sync it may have started.
  void handle(const std::string& name, const std::string& data) {
    relay::handle_relay_event(*s.app, {name, data});
    EXPECT_TRUE(s.app->state<relay::PushSyncRuns>().idle_within(20s));
  }
  std::string push_events_rows() {
    return test::sql_text(*s.app,
                          "SELECT coalesce(group_concat(coalesce(topic, 'NULL') || '|' || coalesce(kennung, "
                          "'NULL') || '|' || coalesce(relay_received_at, 'NULL'), ';'), '') FROM "
                          "(SELECT * FROM push_events ORDER BY id)");
  }
};

TEST_F(PushHandling, NotificationsOutsidePushModeAreOnlyLogged) {
  use_mock_ebay();
  for (const char* mode : {"poll", "PUSH", "batch", "manual", ""}) {
    set_setting("trigger_mode", mode);
    handle("ebay-notification",
           R"({"topic":"ORDER_CONFIRMATION","kennung":"27-1","empfangen":"2026-05-01T10:00:00.000Z"})");
  }
  EXPECT_EQ(push_events_rows(), "");
  EXPECT_TRUE(fake.calls_to("/sell").empty()) << "no sync";
  EXPECT_TRUE(events.payloads("push-event").empty());
  EXPECT_EQ(setting("push_last_event_at"), std::nullopt);
  size_t lines = 0;
  for (size_t at = log_text().find("Push: eBay-Ereignis ignoriert (Auslöser ist nicht Push)"); at != std::string::npos;
       at = log_text().find("Push: eBay-Ereignis ignoriert", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u);
}

TEST_F(PushHandling, InPushModeANotificationIsRecordedAndSyncsAtOnce) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  const auto orders = FakeEbay::live_show_orders(floor<seconds>(system_clock::now()) - 30min);
  fake.set_orders(orders);
  handle("ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":")" + orders[0]["orderId"].get<std::string>() +
                                  R"(","empfangen":"2026-05-01T10:00:00.250Z","weiteres":1})");
  EXPECT_EQ(push_events_rows(),
            "ORDER_CONFIRMATION|" + orders[0]["orderId"].get<std::string>() + "|2026-05-01T10:00:00.250Z");
  const auto pushed = events.payloads("push-event");
  ASSERT_EQ(pushed.size(), 1u);
  const json event = json::parse(pushed[0]);
  EXPECT_EQ(pushed[0].find(R"({"at":)"), 0u) << "members at, kennung, topic";
  EXPECT_EQ(event["topic"], "ORDER_CONFIRMATION");
  EXPECT_EQ(setting("push_last_event_at"), event["at"]);
  EXPECT_EQ(test::sql_text(*s.app, "SELECT app_received_at FROM push_events"), event["at"]);
  // The sync ran before the handling ended.
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders"), int64_t(orders.size()));
  ASSERT_EQ(events.payloads("orders-updated").size(), 1u);
  EXPECT_NE(log_text().find("Push: eBay-Ereignis " + orders[0]["orderId"].get<std::string>() + " → Abgleich"),
            std::string::npos);
}

// Data of other shapes (the files of relay/notifications): recorded with
// what it has, or (no JSON) only synced.
class PushNotificationShapes : public PushHandling, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(PushNotificationShapes, RecordedAndSynced) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  handle("ebay-notification", GetParam().reply());
  const std::string row = GetParam().expect()["row"].get<std::string>();
  EXPECT_EQ(push_events_rows(), row);
  EXPECT_FALSE(fake.calls_to("/sell").empty()) << "synced";
  EXPECT_EQ(events.payloads("push-event").size(), row.empty() ? 0u : 1u) << "one per recorded notification";
}
PW_REPLY_CASES(PushNotificationShapes, "relay/notifications");

// Push events are kept for the latency report for 30 days; each new one
// takes expired ones away, so the table stays bounded.
TEST_F(PushHandling, PushEventsOlderThanThirtyDaysAreRemoved) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  exec_sql("INSERT INTO push_events (topic, kennung, app_received_at) VALUES "
           "('T', 'alt-1', '2025-01-01 00:00:00'), ('T', 'alt-2', datetime('now', '-31 days')), "
           "('T', 'jung', datetime('now', '-29 days'))");
  handle("ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":"neu"})");
  EXPECT_EQ(test::sql_text(*s.app, "SELECT group_concat(kennung) FROM (SELECT kennung FROM push_events ORDER BY id)"),
            "jung,neu");
}

// A burst of a thousand notifications costs at most three fetches, whether
// eBay answers at once or takes 0.3 s, on the program's own pacing and the
// real clock: the first notification runs at once, the ones after it wait
// until the notifications pause for a second (at most three seconds after
// the first of them). Every notification is recorded, and the last one is
// followed by a run: the sale it announces arrives. A burst is sent as fast
// as the handling takes it; a trickle that never pauses for a second still
// gets its runs while it lasts.
struct Burst {
  const char* what;
  milliseconds ebay_answers_after;
  int notifications;
  milliseconds between_notifications;
};

class PushBursts : public PushHandling, public ::testing::WithParamInterface<Burst> {};

TEST_P(PushBursts, CostAtMostThreeFetchesAndTheLastNotificationIsFetched) {
  s.app->use_clock(Clock::system());
  s.app->state<relay::PushSyncRuns>().pace({});  // the program's own pacing
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  fake.set_orders(FakeEbay::live_show_orders(floor<seconds>(system_clock::now()) - 30min));
  if (GetParam().ebay_answers_after > 0ms) fake.set_fault(FakeEbay::Endpoint::Orders, {.delay = GetParam().ebay_answers_after});
  const int notifications = GetParam().notifications;
  const auto notify = [&](const std::string& kennung) {
    relay::handle_relay_event(*s.app, {"ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":")" + kennung +
                                                                 R"(","empfangen":"2026-05-01T10:00:00.000Z"})"});
  };
  const auto start = steady_clock::now();
  size_t fetches_during_burst = 0;
  for (int i = 0; i < notifications - 1; ++i) {
    notify("27-" + std::to_string(i));
    if (GetParam().between_notifications > 0ms) std::this_thread::sleep_for(GetParam().between_notifications);
  }
  // The last notification announces a sale that eBay has only from now on.
  const std::string last_sale = fake.announce_sale("Letzter Zuschlag", "12.50");
  fetches_during_burst = fake.calls_to("/sell/fulfillment/v1/order").size();
  notify(last_sale);
  const double burst_s = duration<double>(steady_clock::now() - start).count();
  ASSERT_TRUE(s.app->state<relay::PushSyncRuns>().idle_within(60s));

  const size_t fetches = fake.calls_to("/sell/fulfillment/v1/order").size();
  std::printf("[ measured ] %s: %d notifications in %.2f s, eBay answering after %lld ms: %zu fetches\n",
              GetParam().what, notifications, burst_s, static_cast<long long>(GetParam().ebay_answers_after.count()),
              fetches);
  EXPECT_GE(fetches, 1u);
  EXPECT_LE(fetches, 3u);
  if (burst_s > 3.5) {
    EXPECT_GE(fetches_during_burst, 1u) << "a burst that never pauses still gets its runs";
  }
  EXPECT_EQ(sql_int("SELECT count(*) FROM orders WHERE external_id = '" + last_sale + "'"), 1)
      << "the last notification was followed by a run";
  EXPECT_EQ(sql_int("SELECT count(*) FROM push_events"), notifications);
  EXPECT_EQ(events.payloads("push-event").size(), size_t(notifications));

  // Once idle, the next notification gets a run of its own.
  handle("ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":"27-x"})");
  EXPECT_EQ(fake.calls_to("/sell/fulfillment/v1/order").size(), fetches + 1);
}

INSTANTIATE_TEST_SUITE_P(Bursts, PushBursts,
                         ::testing::Values(Burst{"burst, eBay at once", 0ms, 1000, 0ms},
                                           Burst{"burst, eBay in 0.3 s", 300ms, 1000, 0ms},
                                           Burst{"trickle every 0.1 s, eBay in 0.3 s", 300ms, 40, 100ms}),
                         [](const auto& param) { return std::to_string(param.index); });

// The pacing of push-started runs, step by step on the test clock: its time
// stands still, and a pause the runs wait for lasts until the test lets it
// pass. The pause here is an hour, so a run that waited for it would not
// come at all.
class PushRunPacing : public PushHandling {
 protected:
  void SetUp() override {
    PushHandling::SetUp();
    // The sync's window is the clock's: from now, so that it covers the sales the fake makes now.
    clock.set(floor<seconds>(system_clock::now()));
    s.app->state<relay::PushSyncRuns>().pace({.quiet = 1h, .longest = 2h});
    use_mock_ebay();
    set_setting("trigger_mode", "push");
  }
  void notify(const std::string& kennung) {
    relay::handle_relay_event(
        *s.app, {"ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":")" + kennung + R"("})"});
  }
  bool idle() { return s.app->state<relay::PushSyncRuns>().idle_within(20s); }
  size_t fetches() { return fake.calls_to("/sell/fulfillment/v1/order").size(); }
  std::optional<int64_t> stored(const std::string& order) {
    return sql_int("SELECT count(*) FROM orders WHERE external_id = '" + order + "'");
  }
};

TEST_F(PushRunPacing, TheFirstNotificationAfterAQuietSpellStartsItsRunAtOnce) {
  notify("27-1");
  ASSERT_TRUE(idle()) << "the first notification ran without waiting for a pause";
  EXPECT_EQ(fetches(), 1u);
  EXPECT_TRUE(clock.waits().empty());

  // After a quiet spell (the pause of this pacing), at once again.
  clock.advance(1h);
  notify("27-2");
  ASSERT_TRUE(idle());
  EXPECT_EQ(fetches(), 2u);
  EXPECT_TRUE(clock.waits().empty());

  // Close behind the one before, a notification waits for the pause.
  notify("27-3");
  EXPECT_EQ(clock.await(1), test::TestClock::Waits{1h});
  EXPECT_EQ(fetches(), 2u);
  clock.release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(fetches(), 3u);
}

// The stream goes on while a run works: the notifications that arrive after
// its fetch (while it reports its status) and while the next run waits for
// the pause all go into that one next run, which fetches the sales they
// announce.
TEST_F(PushRunPacing, NotificationsDuringARunFoldIntoExactlyOneMoreRunThatFetchesTheLast) {
  // The run's status comes after its fetch and import: the run waits there
  // until the test has sent the notifications.
  struct DuringTheRun {
    std::atomic<bool> entered = false;
    std::promise<void> reached, go_on;
    std::once_flag released;
    void release() {
      std::call_once(released, [this] { go_on.set_value(); });
    }
  };
  auto during = std::make_shared<DuringTheRun>();
  std::future<void> reached = during->reached.get_future();
  std::shared_future<void> go_on = during->go_on.get_future().share();
  const uint64_t sink =
      s.app->events().add_sink([during, go_on](const std::string& event, const std::string&, const auto&) {
        if (event != "sync-status" || during->entered.exchange(true)) return;
        during->reached.set_value();
        go_on.wait();
      });
  // Also when the test stops early, the run goes on and the sink goes.
  struct LetGo {
    App& app;
    uint64_t sink;
    DuringTheRun& during;
    ~LetGo() {
      during.release();
      app.events().remove_sink(sink);
    }
  } let_go{*s.app, sink, *during};

  notify("27-0");
  ASSERT_EQ(reached.wait_for(20s), std::future_status::ready) << "the first run started at once";
  ASSERT_EQ(fetches(), 1u);
  for (int i = 1; i < 100; ++i) notify("27-" + std::to_string(i));
  const std::string after_the_fetch = fake.announce_sale("Nach dem Abruf", "12.50");
  notify(after_the_fetch);
  during->release();

  // One more run, waiting for the pause; a sale announced meanwhile joins it.
  EXPECT_EQ(clock.await(1), test::TestClock::Waits{1h});
  const std::string while_waiting = fake.announce_sale("Während der Pause", "7.00");
  notify(while_waiting);
  EXPECT_EQ(fetches(), 1u);
  clock.release();
  ASSERT_TRUE(idle());

  EXPECT_EQ(fetches(), 2u) << "the 101 notifications during the first run cost one more run";
  EXPECT_EQ(clock.waits().size(), 1u);
  EXPECT_EQ(stored(after_the_fetch), 1) << "the notification after the first run's fetch was fetched";
  EXPECT_EQ(stored(while_waiting), 1) << "the last notification was fetched";
  EXPECT_EQ(sql_int("SELECT count(*) FROM push_events"), 102);
}

TEST_F(PushHandling, AFailedPushSyncIsLoggedAndReported) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  fake.set_fault(FakeEbay::Endpoint::Orders, {.status = 503, .body = "{}"});
  handle("ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":"27-1\nWARN  gefälscht"})");
  const auto errors = events.payloads("sync-error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string text = json::parse(errors[0]).get<std::string>();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(log_text().find("WARN  relay::push — Push-Abgleich: " + text), std::string::npos) << log_text();
  // A line break from outside does not start a log line of its own.
  EXPECT_NE(log_text().find("Push: eBay-Ereignis 27-1\\nWARN  gefälscht → Abgleich"), std::string::npos) << log_text();
  // The next notification syncs again.
  fake.clear_faults();
  const size_t fetches = fake.calls_to("/sell").size();
  handle("ebay-notification", "{}");
  EXPECT_GT(fake.calls_to("/sell").size(), fetches);
  EXPECT_EQ(events.payloads("sync-error").size(), 1u);
  EXPECT_EQ(setting("sync_last_status"), "ok");
  // A long identifier is cut in the log.
  handle("ebay-notification", R"({"kennung":")" + std::string(500, 'k') + R"("})");
  EXPECT_NE(log_text().find("Push: eBay-Ereignis " + std::string(80, 'k') + "… → Abgleich"), std::string::npos);
}

// Only running numbers from phones reach the pack station: the files of
// relay/scans give the event's data and the code that arrives (null: dropped).
class PhoneScans : public PushHandling, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(PhoneScans, OnlyRunningNumbersArrive) {
  handle("scan", GetParam().reply());
  const json code = GetParam().expect()["code"];
  const auto scans = events.payloads("scan-received");
  const auto lines = [&](std::string_view text) {
    size_t n = 0;
    for (size_t at = log_text().find(text); at != std::string::npos; at = log_text().find(text, at + 1)) ++n;
    return n;
  };
  if (code.is_null()) {
    EXPECT_TRUE(scans.empty());
    EXPECT_EQ(lines("Handy-Scan verworfen: keine Laufnummer"), 1u);
  } else {
    ASSERT_EQ(scans.size(), 1u);
    const json scan = json::parse(scans.back());
    EXPECT_EQ(scan["code"], code);
    EXPECT_TRUE(parse_timestamp(scan["at"].get<std::string>())) << scan;
    EXPECT_EQ(scans.back().find(R"({"at":)"), 0u);
    EXPECT_EQ(lines("Handy-Scan empfangen: " + code.get<std::string>()), 1u);
    EXPECT_EQ(lines("Handy-Scan verworfen"), 0u);
  }
  if (GetParam().data.contains("not_logged")) {
    EXPECT_EQ(log_text().find(GetParam().member("not_logged").get<std::string>()), std::string::npos)
        << "a dropped code is not quoted";
  }
  EXPECT_EQ(test::sql_text(*s.app, "SELECT count(*) FROM push_events"), "0") << "scans are not recorded";
}
PW_REPLY_CASES(PhoneScans, "relay/scans");

TEST_F(PushHandling, SignInCodesConnectOnlyWhatThisInstallationAskedFor) {
  set_setting("ebay_ru_name", "ru");
  fake.add_auth_code("phone-code-1");
  // A blank code, or no JSON: nothing starts.
  handle("oauth", R"({"code":"   "})");
  handle("oauth", "code=phone-code-1");
  // No sign-in link from here: dropped.
  handle("oauth", R"({"code":"phone-code-1"})");
  ASSERT_TRUE(test::wait_until(
      [&] { return log_text().find("eBay-Code von einem anderen Gerät verworfen") != std::string::npos; }, 10s));
  EXPECT_TRUE(fake.calls_to("/ebay/oauth/token").empty());

  // With a link handed out here, the code connects the account (in a task of
  // its own; the handling returns at once).
  s.app->state<relay::SignInLinks>().opened(15min, clock.steady_now());
  handle("oauth", R"({"code":" phone-code-1 "})");
  ASSERT_TRUE(events.wait_for("ebay-connected", 1, 20s));
  EXPECT_EQ(json::parse(events.payloads("ebay-connected")[0])["connected"], true);
  EXPECT_EQ(fake.calls_to("/ebay/oauth/token").size(), 1u);
  const std::string log = log_text();
  EXPECT_NE(log.find("eBay-Code von einem anderen Gerät empfangen — verbinde"), std::string::npos);
  EXPECT_EQ(log.find("phone-code-1"), std::string::npos) << "the code is never logged";
}

TEST_F(PushHandling, OtherEventNamesChangeNothing) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  for (const char* name : {"message", "Scan", "ebay_notification", "", "ping"})
    handle(name, R"({"code":"42","topic":"ORDER_CONFIRMATION","kennung":"27-1"})");
  EXPECT_TRUE(events.payloads("scan-received").empty());
  EXPECT_TRUE(events.payloads("push-event").empty());
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace pw
