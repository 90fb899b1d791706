#pragma once
// Running the push client against the fake relay: a clock that records the
// client's waits and lets them pass only when the test says so, and a
// fixture with an App, the fake (eBay, mock server and relay in one) and the
// relay token in the credential store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "printing_fixtures.h"
#include "relay/push_client.h"
#include "system/credential_store.h"

namespace pw::test {

// The fake relay's bearer token, which the client uses as the token entered by hand.
inline constexpr const char* kFakeRelayToken = "relay-test-token";

// Records every wait of the client. A wait passes at once while its number
// (counted from 0) is below the released count, else it lasts until the
// test releases it or the client is stopped.
class SteppedClock final : public sync::PushClock {
 public:
  bool wait(std::chrono::seconds duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const size_t index = waits_.size();
    waits_.push_back(duration);
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return released_ > index; });
    if (stop.stop_requested()) return false;
    elapsed_ += duration;
    return true;
  }
  // The client's time moves only by the waits that passed.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + elapsed_;
  }
  // Lets `n` more waits pass (those asked for and those to come).
  void release(size_t n = 1) {
    std::lock_guard lock(mutex_);
    released_ += n;
    changed_.notify_all();
  }
  // Lets every wait numbered below `n` pass.
  void release_until(size_t n) {
    std::lock_guard lock(mutex_);
    released_ = std::max(released_, n);
    changed_.notify_all();
  }
  // Waits until the client has asked for `n` waits; answers all asked for.
  std::vector<std::chrono::seconds> await(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return waits_.size() >= n; });
    return waits_;
  }
  std::vector<std::chrono::seconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::chrono::seconds> waits_;
  size_t released_ = 0;
  std::chrono::seconds elapsed_{0};
};

class PushTest : public AppTest {
 protected:
  void SetUp() override {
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
  sync::PushClientOptions options() {
    return {.clock = &clock,
            .connect_timeout = std::chrono::seconds(2),
            .endpoints = fake_endpoints(fake, std::chrono::seconds(3))};
  }
  void start_client() { start_client(options()); }
  void start_client(sync::PushClientOptions o) {
    App& app = *s.app;
    client = std::jthread([&app, o](std::stop_token stop) { sync::run_push_client(app, stop, o); });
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
  SteppedClock clock;
  EventLog events{*s.app};
  std::jthread client;
};

}  // namespace pw::test
