#pragma once
// Running the push client against the fake relay: a fixture with an App on
// a test clock (which records the client's waits and lets them pass only
// when the test says so), the fake (eBay, mock server and relay in one) as
// its eBay hosts, and the relay token in the credential store.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "fakes/test_clock.h"
#include "printing_fixtures.h"
#include "relay/push_client.h"
#include "relay/push_sync_runs.h"
#include "system/credential_store.h"

namespace pw::test {

// The fake relay's bearer token, which the client uses as the token entered by hand.
inline constexpr const char* kFakeRelayToken = "relay-test-token";

class PushTest : public AppTest {
 protected:
  void SetUp() override {
    // The client's waits are the clock's; the syncs and sign-ins its events
    // start go to the fake.
    s.app->use_clock(clock);
    // Push-started syncs that follow each other closely wait for a pause on
    // the clock; here no pause is asked for, so every notification syncs at
    // once (the pacing tests set a pacing of their own).
    s.app->state<relay::PushSyncRuns>().pace(
        {.quiet = std::chrono::milliseconds(0), .longest = std::chrono::milliseconds(0)});
    s.app->endpoints().ebay = fake_endpoints(fake, std::chrono::seconds(3));
    clear_secrets();
    set_setting("relay_url", fake.base_url());
    ASSERT_TRUE(system::secret_set("relay_admin_token", kFakeRelayToken));
  }
  void TearDown() override {
    stop_client();
    // The App's own threads (the push syncs') end before the secrets are
    // cleared from this one.
    EXPECT_TRUE(s.app->shutdown(std::chrono::seconds(20)));
    clear_secrets();
  }
  static void clear_secrets() {
    for (auto key : {"relay_admin_token", "relay_tenant_token", "ebay_refresh_token", "ebay_cert_id"})
      ASSERT_TRUE(system::secret_delete(key));
  }
  // Orders come from the fake as the mock server.
  void use_mock_ebay() {
    set_setting("ebay_use_mock", "1");
    set_setting("ebay_mock_base", fake.base_url());
  }
  relay::PushClientOptions options() { return {.connect_timeout = std::chrono::seconds(2)}; }
  void start_client() { start_client(options()); }
  void start_client(relay::PushClientOptions o) {
    App& app = *s.app;
    client = std::jthread([&app, o](std::stop_token stop) { relay::run_push_client(app, stop, o); });
  }
  void stop_client() {
    if (client.joinable()) {
      client.request_stop();
      client.join();
    }
  }
  // The "push-status" payloads so far, as (state, message or "-").
  std::vector<std::pair<std::string, std::string>> states() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : events.payloads("push-status")) {
      const auto j = nlohmann::json::parse(p);
      out.emplace_back(j["state"], j["message"].is_null() ? "-" : j["message"].get<std::string>());
    }
    return out;
  }
  // Waits for the n-th "push-status" and answers its state and message.
  std::pair<std::string, std::string> state_number(size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!events.wait_for("push-status", n, limit)) return {"(keiner)", ""};
    return states().at(n - 1);
  }

  FakeEbay fake;
  // At the system's time: the fake's orders are sold around it, and a sale
  // more than a day after the program's clock is not taken.
  TestClock clock{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
  EventLog events{*s.app};
  std::jthread client;
};

}  // namespace pw::test
