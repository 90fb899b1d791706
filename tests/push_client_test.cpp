// The push client against the fake relay: its states and their texts in the
// settings and in "push-status", the waits between attempts (on a clock that
// only records them), the stream read as it arrives, streams that break, end
// or stay silent, and the catch-up sync after a reconnect.
#include "relay/push_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "push_test_support.h"
#include "relay/push_sync_runs.h"

namespace pw {
namespace {

using nlohmann::json;
using test::closed_port;
using test::FakeEbay;
using namespace std::chrono;
using namespace std::chrono_literals;
using Endpoint = FakeEbay::Endpoint;
using Waits = test::TestClock::Waits;
using State = std::pair<std::string, std::string>;  // state, message ("-" for none)

// Adds nothing of its own to the shared fixture; the derived class gives these tests a suite name.
class PushClient : public test::PushTest {};

TEST_F(PushClient, ConnectsWithTheTokenInTheAddressAndHandsOnEvents) {
  start_client();
  EXPECT_EQ(state_number(1), State("connecting", "-"));
  EXPECT_EQ(state_number(2), State("connected", "-"));
  // The payload list counts from 0 and state_number from 1, so index 1 here is the second status
  // event, the one for "connected".
  const std::string connected = events.payloads("push-status").at(1);
  // The raw text is compared because a parsed json object would no longer show the order of its
  // members. The 37 characters run up to the quote that opens the third member's name.
  EXPECT_EQ(connected.substr(0, 37), R"({"state":"connected","message":null,")")
      << "members in order: state, message, at";
  const auto status = json::parse(connected);
  EXPECT_EQ(setting("push_state"), "connected");
  EXPECT_EQ(setting("push_last_error"), "");
  EXPECT_EQ(setting("push_connected_at"), status["at"]);
  // Polled, since the arrival of the status event does not prove that the log line has been
  // written yet.
  EXPECT_TRUE(test::wait_until(
      [&] { return log_text().find("INFO  relay::push — Push: mit Relay verbunden") != std::string::npos; }, 5s))
      << log_text();

  const auto calls = fake.calls_to("/events");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/events?token=relay-test-token");
  EXPECT_EQ(calls[0].header("Accept"), "text/event-stream");
  EXPECT_FALSE(calls[0].has_header("Authorization"));

  // Events arrive as the relay sends them, one after the other, without the
  // stream ending; unknown ones change nothing.
  fake.push_event("message", {{"code", "1"}});
  // The blanks around the code must be gone on arrival, while the leading zeros stay: the code is
  // text, not a number.
  fake.push_event("scan", {{"code", " 0042 "}});
  // One event sent in two writes, cut in the middle of its JSON: the client has to keep the first
  // part until the blank line ends the event. The ": ping" after it is a stream comment and must
  // yield no event.
  fake.push_raw("event: scan\ndata: {\"code\":");
  fake.push_raw("\"7\"}\n\n: ping\n\n");
  ASSERT_TRUE(events.wait_for("scan-received", 2, 10s));
  const auto scans = events.payloads("scan-received");
  EXPECT_EQ(json::parse(scans[0])["code"], "0042");
  EXPECT_EQ(json::parse(scans[1])["code"], "7");
  EXPECT_EQ(scans[0].find(R"({"at":")"), 0u);
  EXPECT_EQ(states().size(), 2u) << "still connected";
  EXPECT_TRUE(clock.waits().empty());
}

TEST_F(PushClient, FailuresShowTheirTextsAndBackOffAsLaidDown) {
  // The fault has no count, so it meets attempt after attempt until clear_faults() in the first
  // step below.
  fake.set_fault(Endpoint::Events, {.status = 500, .body = "{}"});
  start_client();
  // Consecutive failures: 4, 8, 16, 32, 60, 60 s.
  clock.release_until(5);
  // Five waits pass and the sixth is asked for but held, so the client stands still while settings
  // and log are checked. The wait doubles from 4 s, and 64 s is cut to 60 s.
  const Waits waits = clock.await(6);
  EXPECT_EQ(waits, (Waits{4s, 8s, 16s, 32s, 60s, 60s}));
  EXPECT_EQ(state_number(2), State("error", "Relay antwortet mit HTTP 500 Internal Server Error"));
  EXPECT_EQ(setting("push_state"), "error");
  EXPECT_EQ(setting("push_last_error"), "Relay antwortet mit HTTP 500 Internal Server Error");
  EXPECT_NE(log_text().find("WARN  relay::push — Push: Relay antwortet mit HTTP 500 Internal Server Error"),
            std::string::npos);

  // One stretch per situation: what the relay does, the text, the wait after it.
  struct Step {
    std::string what;
    std::function<void()> arrange;  // before the attempt
    std::function<void()> act;      // once connected (none: the attempt fails by itself)
    std::string message_start;
    // The exact wait depends on the steps before this one, so the steps cannot be reordered or
    // dropped without working the waits out anew.
    seconds wait;
  };
  const int gone = closed_port();
  // The client enters with six failures behind it. The broken stream therefore still waits 60 s,
  // even though it had connected; the clean end resets to 2 s; the four failures after that count
  // up again with 4, 8, 16 and 32 s.
  const std::vector<Step> steps = {
      {"a stream that breaks after failures waits as long as the last failure, doubled", [&] { fake.clear_faults(); },
       [&] { fake.end_streams(false); }, "Verbindung abgerissen (", 60s},
      {"a stream the relay ends cleanly: 2 s, and the back-off starts afresh", [] {}, [&] { fake.end_streams(true); },
       "Verbindung beendet — neuer Versuch", 2s},
      {"403", [&] { fake.set_fault(Endpoint::Events, {.status = 403}); }, nullptr,
       "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.", 4s},
      {"unreachable", [&] { set_setting("relay_url", "http://127.0.0.1:" + std::to_string(gone)); }, nullptr,
       "Relay nicht erreichbar (", 8s},
      {"plain http to another computer", [&] { set_setting("relay_url", "http://relay.example.com"); }, nullptr,
       "Die Relay-Adresse muss mit https:// beginnen", 16s},
      {"a head that never comes",
       [&] {
         // The two steps before left an address that cannot work, so the fake relay's own is put
         // back. The delay applies to a single request.
         set_setting("relay_url", fake.base_url());
         fake.set_fault(Endpoint::Events, {.delay = 5s, .times = 1});
       },
       nullptr, "Relay nicht erreichbar (", 32s},
  };
  size_t asked = waits.size();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The client is held in its wait here, so the change is in place before the next attempt
    // begins.
    step.arrange();
    // Read before the wait is released; otherwise the new stream might already be counted and the
    // check below would wait for one more.
    const size_t opened = fake.streams_opened();
    clock.release_until(asked);  // everything asked so far passes; the next wait is held
    if (step.act) {
      ASSERT_TRUE(fake.wait_for_streams(opened + 1, 10s));
      // An open stream at the relay does not mean the client has handled the answer yet. Ending it
      // earlier could test a failed connect instead of a broken stream.
      ASSERT_TRUE(test::wait_until([&] { return setting("push_state") == "connected"; }, 10s));
      step.act();
    }
    const Waits now = clock.await(asked + 1);
    // Exactly one more wait: the step led to a single attempt, and the client is held again for
    // the next step.
    ASSERT_EQ(now.size(), asked + 1);
    EXPECT_EQ(now.back(), step.wait);
    const auto last = states().back();
    EXPECT_EQ(last.first, "error");
    EXPECT_TRUE(last.second.starts_with(step.message_start)) << last.second;
    EXPECT_EQ(setting("push_last_error"), last.second);
    asked = now.size();
  }
  // "connecting" cleared each error's text before the next attempt.
  for (const auto& [state, message] : states()) EXPECT_TRUE(state != "connecting" || message == "-") << message;
  EXPECT_EQ(log_text().find("Verbindung beendet"), std::string::npos) << "a clean end is not logged";
}

TEST_F(PushClient, ALostTokenIsReportedOffOnceAndLookedForEveryFiveSeconds) {
  start_client();
  ASSERT_EQ(state_number(2).first, "connected");
  // The token goes while the stream is open: the stream stays until it ends.
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
  // There is no event to wait for when nothing should happen, so a real pause gives a wrong state
  // change time to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(states().size(), 2u);
  fake.end_streams(true);
  EXPECT_EQ(clock.await(1), (Waits{2s}));
  // Lets the 2 s wait and two of the 5 s waits pass; the fourth wait is asked for and held.
  clock.release(3);
  EXPECT_EQ(clock.await(4), (Waits{2s, 5s, 5s, 5s}));
  const auto all = states();
  // connecting, connected, error for the ended stream, off. The client looked for the token three
  // times, yet "off" was reported once.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3], State("off", "-"));
  EXPECT_EQ(setting("push_state"), "off");
  EXPECT_EQ(setting("push_last_error"), "");

  // A token again: connected within the next wait.
  ASSERT_TRUE(system::secret_set("relay_admin_token", test::kFakeRelayToken));
  clock.release(1);
  // Four states came before, so the fifth is "connecting" and the sixth "connected".
  EXPECT_EQ(state_number(6).first, "connected");
}

TEST_F(PushClient, StartedWithoutATokenItLeavesTheStoredStateAndWaits) {
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
  // A value from an earlier run, set before the start so that any write by the client would show.
  set_setting("push_state", "connected");
  start_client();
  clock.release(2);
  EXPECT_EQ(clock.await(3), (Waits{5s, 5s, 5s}));
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(setting("push_state"), "connected");
  EXPECT_TRUE(fake.calls_to("/events").empty());
}

TEST_F(PushClient, ASilentStreamStaysConnectedAndStillDelivers) {
  start_client();
  ASSERT_EQ(state_number(2).first, "connected");
  // Real time has to pass here: the test clock covers the waits between attempts, not a time-out
  // on the open connection.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(states().size(), 2u);
  EXPECT_TRUE(clock.waits().empty()) << "no time-out on a silent stream";
  EXPECT_EQ(fake.streams_opened(), 1u);
  fake.push_event("scan", {{"code", "5"}});
  EXPECT_TRUE(events.wait_for("scan-received", 1, 10s));
}

TEST_F(PushClient, AnEventBeyondOneMebibyteBreaksTheStream) {
  start_client();
  ASSERT_EQ(state_number(2).first, "connected");
  fake.push_event("scan", {{"code", "1"}});
  // 1,126,400 bytes against a limit of 1,048,576, with no blank line to end the event, so the
  // limit has to apply to data that is still incomplete.
  fake.push_raw("data: " + std::string(1100 * 1024, 'x'));
  EXPECT_EQ(clock.await(1), (Waits{4s}));
  EXPECT_EQ(states().back(), State("error", "Verbindung abgerissen (Ereignis größer als 1 MiB)"));
  EXPECT_EQ(events.payloads("scan-received").size(), 1u) << "the event before it still came";
  clock.release(1);
  EXPECT_TRUE(fake.wait_for_streams(2, 10s)) << "and the client connects again";
}

TEST_F(PushClient, TheTokenIsEncodedInTheAddressAndNeverShown) {
  // Holds characters that would split or change a query if sent as they are. Its first word is
  // what the checks below search for in messages, log and settings.
  const std::string token = "Geheim+Token/mit?&=Zeichen-0815";
  ASSERT_TRUE(system::secret_set("relay_admin_token", token));
  start_client();
  // This is not the token the fake relay expects, so the attempt ends in a 403 and the first wait
  // is asked for.
  clock.await(1);
  const auto calls = fake.calls_to("/events");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query, "token=Geheim%2BToken%2Fmit%3F%26%3DZeichen-0815");
  EXPECT_EQ(calls[0].param("token"), token);
  EXPECT_EQ(states().back().second, "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.");
  // An unreachable relay: the client's text without the address's token.
  set_setting("relay_url", "http://127.0.0.1:" + std::to_string(closed_port()));
  clock.release(1);
  clock.await(2);
  EXPECT_TRUE(states().back().second.starts_with("Relay nicht erreichbar (")) << states().back().second;
  for (const auto& [state, message] : states()) EXPECT_EQ(message.find("Geheim"), std::string::npos) << message;
  EXPECT_EQ(log_text().find("Geheim"), std::string::npos);
  EXPECT_EQ(setting("push_last_error")->find("Geheim"), std::string::npos);
}

TEST_F(PushClient, AfterAReconnectInPushModeWhatWasSoldMeanwhileIsFetched) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  start_client();
  ASSERT_EQ(state_number(2).first, "connected");
  EXPECT_TRUE(fake.calls_to("/sell/fulfillment").empty()) << "no catch-up on the first connect";

  // The stream breaks; meanwhile a sale is made whose notification is lost.
  fake.end_streams(false);
  // With the client held in its wait, the orders are in place before it reconnects and fetches.
  clock.await(1);
  fake.set_orders(FakeEbay::live_show_orders(system_clock::now() - 10min));
  clock.release(1);
  ASSERT_TRUE(events.wait_for("orders-updated", 1, 20s));
  EXPECT_GT(sql_int("SELECT count(*) FROM orders"), 0);
  EXPECT_NE(log_text().find("Push: wieder verbunden → Abgleich"), std::string::npos);

  // In poll mode the sync worker's rhythm holds: no catch-up.
  set_setting("trigger_mode", "poll");
  // Taken before the stream ends, so that a fetch caused by the next reconnect would raise the
  // count.
  const size_t fetched = fake.calls_to("/sell/fulfillment").size();
  fake.end_streams(true);
  clock.await(2);
  clock.release(1);
  // The third stream of this test, after the first connect and the reconnect in push mode.
  ASSERT_TRUE(fake.wait_for_streams(3, 10s));
  ASSERT_TRUE(test::wait_until([&] { return setting("push_state") == "connected"; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.calls_to("/sell/fulfillment").size(), fetched);
}

TEST(PushCatchUp, RunsAtMostOncePerIntervalAndNotAfterAShortStream) {
  using relay::CatchUpTimes;
  const steady_clock::time_point t0(hours(1));
  struct Case {
    const char* what;
    CatchUpTimes times;
    seconds now;  // after t0
    bool due;
  };
  // With a gap of 10 s or more between the two times, the interval runs from the first; with a
  // shorter gap it runs from the second. For {t0, t0 + 9s}, 20 s is too soon because only 11 s
  // have passed since the second time, while 24 s makes it 15.
  const Case cases[] = {
      {"the first reconnect", {}, 0s, true},
      {"sooner than the interval", {t0, t0 + 60s}, 14s, false},
      {"an interval later, after a long stream", {t0, t0 + 12s}, 15s, true},
      {"a stream that ended at once, reconnect soon after", {t0, t0 + 9s}, 20s, false},
      {"a stream that ended at once, reconnect an interval after its end", {t0, t0 + 9s}, 24s, true},
      {"a stream that lived past the short bound", {t0, t0 + 10s}, 15s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::catch_up_due(c.times, t0 + c.now, 15s), c.due) << c.what;
}

// A relay that ends every stream at once: the client reconnects every 2 s,
// but the catch-up fetches at most once per active poll interval (15 s).
TEST_F(PushClient, ARelayEndingEveryStreamAtOnceCostsAtMostOneFetchPerPollInterval) {
  use_mock_ebay();
  set_setting("trigger_mode", "push");
  fake.set_orders(FakeEbay::live_show_orders(system_clock::now() - 10min));
  // A good status with an empty body: the stream opens and ends cleanly, so the wait stays at 2 s
  // instead of growing.
  fake.set_fault(Endpoint::Events, {.status = 200, .body = ""});
  start_client();
  // Forty waits of 2 s pass, which makes 80 s of the client's time, and the 41st is held.
  clock.release_until(40);
  const Waits waits = clock.await(41);  // 41 connections over 80 s of the client's time
  ASSERT_EQ(waits.size(), 41u);
  EXPECT_EQ(waits.back(), 2s) << "every stream ended cleanly";
  stop_client();
  // Syncs may still be running after the client has stopped, so they must finish before log lines
  // and calls are counted.
  ASSERT_TRUE(s.app->state<relay::PushSyncRuns>().idle_within(20s));
  size_t catch_ups = 0;
  const std::string log = log_text();
  for (size_t at = log.find("Push: wieder verbunden → Abgleich"); at != std::string::npos;
       at = log.find("Push: wieder verbunden → Abgleich", at + 1))
    ++catch_ups;
  // Connections come every 2 s. After the catch-up at 2 s the stream ends at once, so the next is
  // due at 17 s and happens at the connection at 18 s. The one after 66 s would fall at 82 s, past
  // the end.
  EXPECT_EQ(catch_ups, 5u) << "at 2, 18, 34, 50 and 66 s";
  const size_t fetches = fake.calls_to("/sell/fulfillment/v1/order").size();
  EXPECT_GE(fetches, 1u);
  // Integer division: 80 / 15 is 5, plus 1 gives at most 6 fetches.
  EXPECT_LE(fetches, 80u / 15u + 1u);
}

TEST_F(PushClient, StopsAtOnceWhileReadingConnectingOrWaiting) {
  auto stops_promptly = [&] {
    const auto start = steady_clock::now();
    stop_client();
    // Measured in real time and far below the 20 s delay used below, so a stop that sat out the
    // pending answer would fail.
    EXPECT_LT(steady_clock::now() - start, 1500ms);
  };
  {
    SCOPED_TRACE("reading a silent stream");
    start_client();
    ASSERT_TRUE(fake.wait_for_streams(1, 10s));
    stops_promptly();
  }
  {
    SCOPED_TRACE("waiting for the head of the answer");
    fake.set_fault(Endpoint::Events, {.delay = 20s, .times = 1});
    start_client();
    // The second call overall, as the block before made the first. Once it has arrived, the client
    // is waiting for the delayed head.
    ASSERT_TRUE(test::wait_until([&] { return fake.calls_to("/events").size() == 2; }, 10s));
    stops_promptly();
  }
  {
    SCOPED_TRACE("in a back-off");
    // One failed attempt sends the client into a wait that the test clock does not release, so
    // stopping has to break it off.
    fake.set_fault(Endpoint::Events, {.status = 502, .times = 1});
    start_client();
    clock.await(clock.waits().size() + 1);
    stops_promptly();
  }
}

TEST(PushClientSetup, TheSetupStepStartsTheClient) {
  // A token and no relay address: the client tries the built-in relay at
  // once, which the test program's proxy guard keeps on this computer.
  ASSERT_TRUE(system::secret_set("relay_admin_token", test::kFakeRelayToken));
  {
    test::SetUpApp s({.background_tasks = true});
    // Takes the database lock afresh for each poll and gives it back on return, so the client can
    // write its state in between.
    auto state = [&] {
      auto conn = s.app->db().lock();
      return read_setting_value(*conn, "push_state");
    };
    EXPECT_TRUE(test::wait_until([&] { return state() == "error"; }, 5s));
    auto conn = s.app->db().lock();
    EXPECT_TRUE(read_setting_value(*conn, "push_last_error").value_or("").starts_with("Relay nicht erreichbar ("));
  }
  // The secret was stored apart from the app and would outlast it. It is removed after the block,
  // when the app with its running client is gone.
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
}

}  // namespace
}  // namespace pw
