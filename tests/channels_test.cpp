// The channel list: active accounts with the global sync state, and the
// relay in push mode, from a real database file.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/channels.h"

namespace pw {
namespace {

using nlohmann::json;

class Channels : public test::AppTest {
 protected:
  // Runs the command anew on each call, so settings changed in between show up. The status check
  // is an EXPECT because gtest's ASSERT macros need a function that returns void.
  json list() {
    const Answer a = test::call(*s.app, "list_channels");
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    return json::parse(a.json);
  }
};

// The error text and the check time are stored once and stay the same through the loop; only
// sync_last_status changes. Differences between rows therefore come from the account itself,
// differences between rounds from the status.
TEST_F(Channels, AccountsCarryTheGlobalSyncStateExceptDemoData) {
  set_setting("trigger_mode", "poll");
  // A connected push state alone adds no relay row while the mode is poll.
  set_setting("push_state", "connected");
  EXPECT_EQ(list(), json::array()) << "no active account, not push";

  // Row 3 is inactive and must drop out, row 2 has never synced, and row 4 is demo data that has
  // to stay "local" whatever the sync status says.
  exec_sql("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active, last_sync_at) VALUES "
      "(1, 'ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token', 1, '2026-05-03 18:00:00'), "
      "(2, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock', 1, NULL), "
      "(3, 'ebay', 'EBAY_AT', 'Altes Konto', 'ebay_refresh_token', 0, NULL), "
      "(4, 'demo', 'EBAY_DE', 'Demo-Daten', 'demo', 1, '2026-05-01 10:00:00')");
  set_setting("sync_last_checked", "2026-05-03 18:05:00");
  set_setting("sync_last_error", "eBay ist nicht erreichbar (Timeout).");

  struct Case {
    std::optional<std::string> status;
    std::string state;
  };
  // The match is exact: "OK" in capitals counts as pending, just like an unknown word, an empty
  // text or no setting at all.
  const Case cases[] = {{"ok", "ok"}, {"error", "error"}, {"OK", "pending"}, {"running", "pending"},
                        {"", "pending"}, {std::nullopt, "pending"}};
  for (const auto& c : cases) {
    // Without the delete, the last case, which stores nothing, would still see the empty text of
    // the case before it.
    exec_sql("DELETE FROM settings WHERE key = 'sync_last_status'");
    if (c.status) set_setting("sync_last_status", *c.status);
    const json channels = list();
    // Fatal, because operator[] on a const array does not check the index.
    ASSERT_EQ(channels.size(), 3u);
    // A run that went through may have something to say too; none before the first.
    const json message = c.state == "pending" ? json(nullptr) : json("eBay ist nicht erreichbar (Timeout).");
    // Ordered by platform, then id: demo first; the mock row is listed like any eBay row.
    EXPECT_EQ(channels[0], (json{{"platform", "demo"}, {"display_name", "Demo-Daten"}, {"marketplace", "EBAY_DE"},
                                 {"state", "local"}, {"last_sync_at", "2026-05-01 10:00:00"},
                                 {"last_checked", "2026-05-03 18:05:00"}, {"message", nullptr}}))
        << c.status.value_or("(none)");
    // last_sync_at is the account's own 18:00:00, while last_checked is the shared setting's
    // 18:05:00, which the demo row shows as well.
    EXPECT_EQ(channels[1], (json{{"platform", "ebay"}, {"display_name", "Verkäuferkonto"}, {"marketplace", "EBAY_DE"},
                                 {"state", c.state}, {"last_sync_at", "2026-05-03 18:00:00"},
                                 {"last_checked", "2026-05-03 18:05:00"}, {"message", message}}))
        << c.status.value_or("(none)");
    EXPECT_EQ(channels[2]["display_name"], "Mock-Server");
    EXPECT_EQ(channels[2]["state"], c.state);
    // The NULL of the row stays null; the global check time does not stand in for it.
    EXPECT_EQ(channels[2]["last_sync_at"], nullptr);
    EXPECT_EQ(channels[2]["message"], message);
  }
  // Members in their fixed order.
  EXPECT_EQ(test::call(*s.app, "list_channels").json.substr(0, 40), R"([{"platform":"demo","display_name":"Demo)");
}

// No account exists until the last step, so up to there the list is either empty or just the relay
// row.
TEST_F(Channels, RelayChannelOnlyInPushMode) {
  // "Push" with a capital and the empty text do not switch the relay on; push_state is connected
  // each time, so the mode alone decides.
  for (auto mode : {"poll", "batch", "manual", "Push", ""}) {
    set_setting("trigger_mode", mode);
    set_setting("push_state", "connected");
    EXPECT_EQ(list(), json::array()) << mode;
  }
  set_setting("trigger_mode", "push");
  set_setting("push_state", "connecting");
  // The error text is stored while the state is still "connecting", and the message below stays
  // null: unlike an account, the relay shows its text only in state "error".
  set_setting("push_last_error", "Relay nicht erreichbar (Timeout)");
  EXPECT_EQ(list(), json::array({json{{"platform", "relay"},
                                      {"display_name", "Push (Relay)"},
                                      {"marketplace", "Relay"},
                                      {"state", "pending"},
                                      {"last_sync_at", nullptr},
                                      {"last_checked", nullptr},
                                      {"message", nullptr}}}));

  // The last event becomes last_sync_at and the connection time last_checked; both were null above
  // while these settings were missing.
  set_setting("push_last_event_at", "2026-05-03 18:01:00");
  set_setting("push_connected_at", "2026-05-03 17:00:00");
  struct Case {
    std::string push_state, state;
  };
  // Again an exact match: "Connected" is pending, as are "off" and the empty text.
  for (const auto& c : {Case{"connected", "ok"}, Case{"error", "error"}, Case{"off", "pending"},
                        Case{"Connected", "pending"}, Case{"", "pending"}}) {
    set_setting("push_state", c.push_state);
    // at() throws on an empty list, so a missing relay row fails the test instead of being read
    // out of range.
    const json relay = list().at(0);
    EXPECT_EQ(relay["state"], c.state) << c.push_state;
    EXPECT_EQ(relay["message"], c.state == "error" ? json("Relay nicht erreichbar (Timeout)") : json(nullptr));
    EXPECT_EQ(relay["last_sync_at"], "2026-05-03 18:01:00");
    EXPECT_EQ(relay["last_checked"], "2026-05-03 17:00:00");
  }

  // The relay channel comes after the accounts.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token')");
  // Push mode is still on from above, so the list holds the new account and the relay.
  const json channels = list();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1]["platform"], "relay");
}

TEST_F(Channels, RelayHostFromTheStoredAddress) {
  struct Case {
    std::optional<std::string> url;
    std::string host;
  };
  const Case cases[] = {
      {std::nullopt, "Relay"},
      {"relay.example.com", "Relay"},
      {"https://relay.example.com", "relay.example.com"},
      {"https://relay.example.com/api/v1/", "relay.example.com/api/v1"},
      {"https://relay.example.com///", "relay.example.com"},
      {"https://host//more", "host"},
      {"https://", ""},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::relay_channel_host(c.url), c.host) << c.url.value_or("(none)");

  // Through the command: an empty stored address counts as none.
  set_setting("trigger_mode", "push");
  set_setting("relay_url", "");
  EXPECT_EQ(list().at(0)["marketplace"], "Relay");
  set_setting("relay_url", "https://relay.example.com/pw/");
  EXPECT_EQ(list().at(0)["marketplace"], "relay.example.com/pw");
}

TEST_F(Channels, AnUnreadableAccountRowFailsTheWholeList) {
  // X'00ff' is a blob where the name should be text. The first account is readable, yet the answer
  // is an error and not a list of one.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token');"
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('ebay', 'EBAY_DE', X'00ff', 'ebay_refresh_token')");
  // Calls the command directly, since list() expects an Ok answer.
  const std::string text = test::error_text(test::call(*s.app, "list_channels"));
  EXPECT_TRUE(text.starts_with("Datenbankfehler: ")) << text;
}

}  // namespace
}  // namespace pw
