// The sync settings commands: what is read from the settings and the
// credential store, what is checked and in which order, what is written and
// what stays, through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;

// Runs each command by name through test::call on the app `s.app` and checks the result from three
// sides: the JSON answer, the settings table and the credential store. The tokens are reached
// through system:: functions that take no app, so the fixture removes both relay tokens before and
// after each test; otherwise a token left by one test would change relay_token_stored or
// tenant_registered in the next.
class SyncSettings : public test::AppTest {
 protected:
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
  // Deleting a key that is not there has to count as success: after one test's TearDown, the next
  // SetUp finds both already gone. A failed assertion leaves only this function, but gtest then
  // skips the test body when the call came from SetUp.
  static void clear_secrets() {
    for (auto key : {"relay_admin_token", "relay_tenant_token"}) ASSERT_TRUE(system::secret_delete(key));
  }
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value. After a failed status the text is still parsed.
  json get() {
    const Answer a = test::call(*s.app, "get_sync_settings");
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    return json::parse(a.json);
  }
  Answer save(const json& settings) { return test::call(*s.app, "save_sync_settings", {{"settings", settings}}); }
  // The inner optional separates "no token stored" (nullopt) from a stored one; value() unwraps
  // the outcome of the store access itself.
  static std::optional<std::string> admin_token() { return system::secret_get("relay_admin_token").value(); }
};

// Compares the raw text, not parsed JSON, so the order of the members and the explicit nulls are
// fixed too.
TEST_F(SyncSettings, NothingStoredReadsTheDefaults) {
  EXPECT_EQ(test::call(*s.app, "get_sync_settings").json,
            R"({"trigger_mode":"poll","interval_active_secs":15,"interval_idle_secs":300,"relay_url":null,)"
            R"("relay_token_stored":false,"tenant_registered":false,"relay_bound_ebay":null,"relay_bind_error":null,)"
            R"("push_state":"off","push_last_error":null,"push_last_event_at":null,"push_connected_at":null})");
  // Empty texts count as missing.
  for (const char* key :
       {"trigger_mode", "sync_interval_active", "relay_url", "relay_bound_ebay", "push_state", "push_last_error"})
    set_setting(key, "");
  EXPECT_EQ(get(), json::parse(test::call(*s.app, "get_sync_settings").json));
  // The two kinds of fallback: relay_url has no default and becomes null, while push_state goes
  // back to a word.
  EXPECT_EQ(get()["relay_url"], nullptr);
  EXPECT_EQ(get()["push_state"], "off");
}

TEST_F(SyncSettings, StoredValuesAreReadAsTheWorkerReadsThem) {
  struct Case {
    std::string mode, active;
    std::string read_mode;
    // Needs all 64 unsigned bits: the largest case is 2^64 - 1, which must come back unchanged.
    uint64_t read_active;
  };
  // Modes match exactly, so "PUSH" and "poll " both read as poll. An interval may have one leading
  // plus; a blank, a minus, a letter O as in "2O", an exponent or 2^64 gives 15. Mode and interval
  // fall back independently: "push" with " 20" reads push and 15. A stored 0 is reported as 0
  // here, whereas interval_seconds in sync_test.cpp turns it into 1.
  const Case cases[] = {
      {"push", "+20", "push", 20},
      {"batch", "20", "batch", 20},
      {"manual", "0", "manual", 0},
      {"PUSH", "-5", "poll", 15},
      {"Poll", "2O", "poll", 15},
      {"poll ", "1e2", "poll", 15},
      {"push", "18446744073709551616", "push", 15},
      {"x", "18446744073709551615", "poll", 18446744073709551615u},
      {"push", " 20", "push", 15},
      {"push", "++5", "push", 15},
  };
  for (const auto& c : cases) {
    set_setting("trigger_mode", c.mode);
    set_setting("sync_interval_active", c.active);
    const json got = get();
    EXPECT_EQ(got["trigger_mode"], c.read_mode) << c.mode;
    EXPECT_EQ(got["interval_active_secs"], c.read_active) << c.active;
  }
  set_setting("relay_url", "https://relay.example/");
  set_setting("relay_bound_ebay", "parcelwren_live");
  set_setting("relay_bind_error", "HTTP 409 Conflict x");
  set_setting("push_state", "connected");
  set_setting("push_last_event_at", "2026-05-01 10:00:00");
  set_setting("push_connected_at", "2026-05-01 09:00:00");
  ASSERT_TRUE(system::secret_set("relay_tenant_token", "tenant-token-1234"));
  const json got = get();
  EXPECT_EQ(got["relay_url"], "https://relay.example/") << "as stored";
  EXPECT_EQ(got["tenant_registered"], true);
  // Only the tenant token was stored, so this shows that the two flags follow two separate keys.
  EXPECT_EQ(got["relay_token_stored"], false);
  EXPECT_EQ(got["relay_bound_ebay"], "parcelwren_live");
  EXPECT_EQ(got["relay_bind_error"], "HTTP 409 Conflict x");
  EXPECT_EQ(got["push_state"], "connected");
  EXPECT_EQ(got["push_last_event_at"], "2026-05-01 10:00:00");
  EXPECT_EQ(got["push_connected_at"], "2026-05-01 09:00:00");
  // Searches the raw answer for the beginning of the token, so a shortened token would be found as
  // well. The member name tenant_registered has an underscore and does not match.
  EXPECT_EQ(test::call(*s.app, "get_sync_settings").json.find("tenant-token"), std::string::npos);
}

TEST_F(SyncSettings, SavingChecksModeThenIntervalsThenToken) {
  // No case below sends the mode "manual" or the active interval 30, so a write by a refused save
  // would show.
  set_setting("trigger_mode", "manual");
  set_setting("sync_interval_active", "30");
  ASSERT_TRUE(system::secret_set("relay_admin_token", "alter-token-123456"));
  struct Case {
    json settings;
    std::string error;
  };
  const std::string bad_interval = "Intervalle: aktiv 5–3600 s, Ruhe 15–86400 s.";
  // The interval cases lie one outside each limit: 4 and 3601, 14 and 86401. The last token has 18
  // characters with its blanks but 14 without, so its refusal shows that the length is measured
  // after trimming.
  const Case cases[] = {
      {{{"trigger_mode", "PUSH"}, {"interval_active_secs", 10}, {"interval_idle_secs", 60}},
       "Unbekannter Auslöser-Modus."},
      {{{"trigger_mode", " push"}, {"interval_active_secs", 10}, {"interval_idle_secs", 60}},
       "Unbekannter Auslöser-Modus."},
      {{{"trigger_mode", "sofort"}, {"interval_active_secs", 1}, {"interval_idle_secs", 1}},
       "Unbekannter Auslöser-Modus."},  // the mode first
      {{{"trigger_mode", "push"}, {"interval_active_secs", 4}, {"interval_idle_secs", 60}}, bad_interval},
      {{{"trigger_mode", "push"}, {"interval_active_secs", 3601}, {"interval_idle_secs", 60}}, bad_interval},
      {{{"trigger_mode", "push"}, {"interval_active_secs", 10}, {"interval_idle_secs", 14}}, bad_interval},
      {{{"trigger_mode", "push"}, {"interval_active_secs", 10}, {"interval_idle_secs", 86401}}, bad_interval},
      // A valid token with a bad interval is not stored.
      {{{"trigger_mode", "push"},
        {"interval_active_secs", 3601},
        {"interval_idle_secs", 60},
        {"relay_token", "neues-token-1234567"}},
       bad_interval},
      {{{"trigger_mode", "push"},
        {"interval_active_secs", 10},
        {"interval_idle_secs", 60},
        {"relay_token", "  fuenfzehn-zchn  "}},
       "Das Relay-Token ist zu kurz."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text(save(c.settings)), c.error) << c.settings;
    // The stored values are not set again between cases, so one unwanted write would also fail the
    // cases after it.
    EXPECT_EQ(setting("trigger_mode"), "manual") << "nothing written: " << c.settings;
    EXPECT_EQ(setting("sync_interval_active"), "30");
    EXPECT_EQ(admin_token(), "alter-token-123456");
  }
}

TEST_F(SyncSettings, SavingStoresWhatPassedAndAnswersWhatIsReadNext) {
  struct Case {
    json settings;
    std::string mode, active, idle;
    std::optional<std::string> token;  // the stored admin token afterwards
  };
  // The order matters, because the credential store carries over from case to case: the third
  // stores a token, the fourth must leave it, the fifth replaces it. The first two use the exact
  // lower and upper limits and show that a missing and a null token both store nothing. The
  // unknown member in the third is ignored.
  const Case cases[] = {
      {{{"trigger_mode", "push"}, {"interval_active_secs", 5}, {"interval_idle_secs", 15}},
       "push",
       "5",
       "15",
       std::nullopt},
      {{{"trigger_mode", "poll"},
        {"interval_active_secs", 3600},
        {"interval_idle_secs", 86400},
        {"relay_token", nullptr}},
       "poll",
       "3600",
       "86400",
       std::nullopt},
      // Sixteen characters with blanks around them: stored without the blanks.
      {{{"trigger_mode", "batch"},
        {"interval_active_secs", 20},
        {"interval_idle_secs", 600},
        {"relay_token", " \t sechzehn-zeichen \n"},
        {"unbekannt", true}},
       "batch",
       "20",
       "600",
       "sechzehn-zeichen"},
      // Only blanks: the stored token stays.
      {{{"trigger_mode", "manual"}, {"interval_active_secs", 15}, {"interval_idle_secs", 300}, {"relay_token", "   "}},
       "manual",
       "15",
       "300",
       "sechzehn-zeichen"},
      // The array form, all four values.
      {json::array({"push", 6, 16, "ein-anderes-token-42"}), "push", "6", "16", "ein-anderes-token-42"},
  };
  for (const auto& c : cases) {
    const Answer a = save(c.settings);
    // Fatal, because later cases build on what this save stored.
    ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
    EXPECT_EQ(setting("trigger_mode"), c.mode);
    EXPECT_EQ(setting("sync_interval_active"), c.active);
    EXPECT_EQ(setting("sync_interval_idle"), c.idle);
    EXPECT_EQ(admin_token(), c.token);
    EXPECT_EQ(a.json, test::call(*s.app, "get_sync_settings").json) << "the answer equals the next read";
    EXPECT_EQ(json::parse(a.json)["relay_token_stored"], c.token.has_value());
    if (c.token) {
      EXPECT_EQ(a.json.find(*c.token), std::string::npos) << "the token never leaves";
    }
  }
}

TEST_F(SyncSettings, AnUnreadableArgumentWritesNothing) {
  // Each case fails while the argument is being read, before the range checks: -10 gets the
  // unreadable-argument text, not the one about intervals that 4 gets in the test above.
  const json cases[] = {
      json{{"interval_active_secs", 10}, {"interval_idle_secs", 60}},
      json{{"trigger_mode", "push"}, {"interval_active_secs", 10.5}, {"interval_idle_secs", 60}},
      json{{"trigger_mode", "push"}, {"interval_active_secs", -10}, {"interval_idle_secs", 60}},
      json{{"trigger_mode", "push"}, {"interval_active_secs", "10"}, {"interval_idle_secs", 60}},
      json{{"trigger_mode", "push"}, {"interval_active_secs", 10}, {"interval_idle_secs", 60}, {"relay_token", 5}},
      json::array({"push", 10, 60}),  // the array form needs all four
      json("push"),
  };
  for (const auto& c : cases) {
    const std::string text = test::error_text(save(c));
    EXPECT_TRUE(text.starts_with("Ungültiges Argument „settings“ für den Befehl „save_sync_settings“: ")) << text;
    // Nothing in this test ever stores a mode, so the key must still be absent after every case.
    EXPECT_EQ(setting("trigger_mode"), std::nullopt) << c;
  }
  // Here the argument "settings" is missing altogether; only the failure is checked, not its text.
  EXPECT_EQ(test::call(*s.app, "save_sync_settings", json::object()).status, Answer::Status::Failed);
}

// Passes only where the credential store cannot be reached, which the body does not arrange
// itself. It stays outside the SyncSettings fixture, whose SetUp asserts that deleting secrets
// works.
TEST(KeyringUnavailable, SyncSettingsAnswerTheCredentialStoreError) {
  test::SetUpApp s;
  // Reading fails as a whole: an unreachable store must not be reported as "no token stored".
  const std::string got = test::error_text(test::call(*s.app, "get_sync_settings"));
  EXPECT_TRUE(got.starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << got;
  // A token to store: refused before anything is written.
  const json with_token = {{"trigger_mode", "push"},
                           {"interval_active_secs", 10},
                           {"interval_idle_secs", 60},
                           {"relay_token", "ein-token-mit-16-zeichen"}};
  const std::string refused = test::error_text(test::call(*s.app, "save_sync_settings", {{"settings", with_token}}));
  EXPECT_TRUE(refused.starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << refused;
  {
    // The block gives the connection back before the next command, which has to write to the same
    // database.
    auto conn = s.app->db().lock();
    EXPECT_EQ(read_setting_value(*conn, "trigger_mode"), std::nullopt);
  }
  // Without a token the settings are written; reading them back fails.
  json without = with_token;
  without.erase("relay_token");
  const std::string readback = test::error_text(test::call(*s.app, "save_sync_settings", {{"settings", without}}));
  EXPECT_TRUE(readback.starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << readback;
  auto conn = s.app->db().lock();
  // An error answer therefore does not mean that nothing was saved: the settings stay written when
  // only the read afterwards fails.
  EXPECT_EQ(read_setting_value(*conn, "trigger_mode"), "push");
}

}  // namespace
}  // namespace pw
