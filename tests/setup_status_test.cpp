// The setup checklist and the wizard position, against a real database file
// and a real Secret Service (run under tests/with_keyring.sh).
#include <gtest/gtest.h>

#include "commands/setup_status.h"
#include "db/settings_store.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

// The full answer for an empty installation, compared as text: member order and spacing count, not
// just the values. A member added to or moved within the checklist has to be changed here too.
constexpr const char* kFresh =
    R"({"onboarding_done":false,"onboarding_step":0,"ebay_configured":false,"ebay_connected":false,)"
    R"("ebay_account":null,"mock_enabled":false,"printer_item_label":"","printer_packing_list":"",)"
    R"("label_printed_once":false,"sendcloud_keys":false,"sendcloud_validated":false,"sender_ok":false,)"
    R"("cartons":0,"tax_mode":"","tax_number":false,"relay_url":null})";

// The database is new for each test, but the secrets sit in a shared Secret Service. They are
// therefore cleared before a test, in case an earlier run left some, and again after it.
class SetupStatus : public ::testing::Test {
 protected:
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
  static void clear_secrets() {
    // Most tests start with these keys absent, so the assertion also relies on deleting a missing
    // key being a success.
    for (const char* k : {"ebay_cert_id", "ebay_refresh_token", "sendcloud_secret_key"})
      ASSERT_TRUE(system::secret_delete(k)) << k;
  }
  // The lock lasts only for this call, so a test can change the database and then run a command
  // without still holding the connection.
  void exec(const std::string& sql) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(conn->exec_batch(sql)) << sql;
  }
  void set(const std::string& key, const std::string& value) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, key, value));
  }
  void unset(const std::string& key) { exec("DELETE FROM settings WHERE key = '" + key + "'"); }
  // Uses read_setting_value so that a setting stored as empty text stays distinct from one that
  // was never written, which answers nullopt.
  std::optional<std::string> stored(const std::string& key) {
    auto conn = s.app->db().lock();
    return read_setting_value(*conn, key);
  }
  json status() {
    const Answer a = call(*s.app, "setup_status");
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    return json::parse(a.json);
  }
  test::SetUpApp s;
};

TEST_F(SetupStatus, FreshInstallationAnswersEverythingUnset) { EXPECT_EQ(call(*s.app, "setup_status").json, kFresh); }

// The stored text is compared as it is, neither trimmed nor read as a number: "01" and " 1" both
// count as not done.
TEST_F(SetupStatus, OnlyTheSingleCharacterOneIsDone) {
  for (const auto& [text, done] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"1 ", false}, {"0", false}, {"", false}}) {
    set("onboarding_done", text);
    EXPECT_EQ(status()["onboarding_done"], done) << "'" << text << "'";
  }
}

// A step is one optional sign followed by digits, over the whole text and within int64. Anything
// else gives 0, blanks around the number included. A number out of range is not clamped:
// 9223372036854775808, one above the maximum, gives 0 and not the maximum.
TEST_F(SetupStatus, StepParsing) {
  const std::pair<std::string, int64_t> cases[] = {
      {"4", 4},
      {"+4", 4},
      {"-2", -2},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"4a", 0},
      {"+", 0},
      {"-", 0},
      {"", 0},
      {"+-4", 0},
      {"--4", 0},
      {" 4", 0},
      {"4 ", 0},
      {"4.0", 0},
      {"99999999999999999999", 0},
      {"9223372036854775808", 0},
  };
  for (const auto& [text, step] : cases) EXPECT_EQ(commands::parse_onboarding_step(text), step) << "'" << text << "'";
  set("onboarding_step", "+7");
  EXPECT_EQ(status()["onboarding_step"], 7);
  set("onboarding_step", "-2");
  // Reading passes a negative step through unchanged; raising it to 0 is done by set_onboarding
  // when it writes.
  EXPECT_EQ(status()["onboarding_step"], -2);
}

TEST_F(SetupStatus, SetOnboardingStoresStepAndDone) {
  // Neither argument: nothing is written, the checklist still answers.
  EXPECT_EQ(call(*s.app, "set_onboarding").json, kFresh);
  // An explicit null means the same as a missing argument.
  EXPECT_EQ(call(*s.app, "set_onboarding", {{"step", nullptr}, {"done", nullptr}}).json, kFresh);
  EXPECT_EQ(stored("onboarding_step"), std::nullopt);
  EXPECT_EQ(stored("onboarding_done"), std::nullopt);

  // A negative step is raised to 0 before it is stored, so -3 becomes "0" in the table and 0 in
  // the reply.
  json reply = json::parse(call(*s.app, "set_onboarding", {{"step", -3}}).json);
  EXPECT_EQ(stored("onboarding_step"), "0");
  EXPECT_EQ(reply["onboarding_step"], 0);

  reply = json::parse(call(*s.app, "set_onboarding", {{"step", 9}}).json);
  EXPECT_EQ(stored("onboarding_step"), "9");
  EXPECT_EQ(reply["onboarding_step"], 9);
  EXPECT_EQ(reply["onboarding_done"], false);

  reply = json::parse(call(*s.app, "set_onboarding", {{"step", 5}, {"done", true}}).json);
  EXPECT_EQ(stored("onboarding_step"), "5");
  // The flag is written as the text "1", the one value that the checklist reads as done.
  EXPECT_EQ(stored("onboarding_done"), "1");
  EXPECT_EQ(reply["onboarding_done"], true);

  // done alone leaves the step as it is.
  reply = json::parse(call(*s.app, "set_onboarding", {{"done", false}}).json);
  // Taking the flag back stores "0" instead of deleting the row.
  EXPECT_EQ(stored("onboarding_done"), "0");
  EXPECT_EQ(stored("onboarding_step"), "5");
  EXPECT_EQ(reply["onboarding_done"], false);
  // The reply matches a setup_status call made right after it, so it reflects the state after the
  // write.
  EXPECT_EQ(reply.dump(), status().dump());
}

// The second case is the telling one: step 2 is valid and only done has the wrong type, yet the
// step must not be stored. Both arguments are thus checked before the first write. Text is not
// converted to a number, and a fraction is refused, not rounded.
TEST_F(SetupStatus, SetOnboardingRejectsWrongTypesBeforeWriting) {
  for (const json& args : {json{{"step", "3"}}, json{{"step", 2}, {"done", 1}}, json{{"step", 1.5}}}) {
    const Answer a = call(*s.app, "set_onboarding", args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << args;
  }
  // One check after the loop covers all three calls, since a write by any of them would still be
  // in the table.
  EXPECT_EQ(stored("onboarding_step"), std::nullopt);
  EXPECT_EQ(stored("onboarding_done"), std::nullopt);
}

TEST_F(SetupStatus, SetOnboardingFailsOnAFailedWriteAndKeepsTheEarlierOne) {
  // A trigger lets the step through and refuses the done flag.
  exec(
      "CREATE TRIGGER no_done BEFORE INSERT ON settings WHEN NEW.key = 'onboarding_done' "
      "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // The step is written before the flag, and the two writes are not one transaction: when the flag
  // is refused, step 3 stays stored although the command fails. A caller that gets an error
  // therefore cannot assume that nothing changed.
  const Answer a = call(*s.app, "set_onboarding", {{"step", 3}, {"done", true}});
  ASSERT_EQ(a.status, Answer::Status::Failed);
  EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with("Datenbankfehler: gesperrt")) << a.json;
  EXPECT_EQ(stored("onboarding_step"), "3");
  EXPECT_EQ(stored("onboarding_done"), std::nullopt);
}

TEST_F(SetupStatus, EbayAccountNeverTheMockAccount) {
  exec(
      "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active) VALUES "
      "(1, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock', 1), (2, 'demo', 'EBAY_DE', 'Demo-Laden', 'demo', 1)");
  // With the token in place, ebay_connected can only be false for want of a matching account. Row
  // 1 has the right platform but the reference 'mock', and row 2 has another platform.
  ASSERT_TRUE(system::secret_set("ebay_refresh_token", "r-1"));
  // The mock account and a refresh token make no connected account.
  EXPECT_EQ(status()["ebay_account"], nullptr);
  EXPECT_EQ(status()["ebay_connected"], false);

  // Of these three, row 3 is inactive, and rows 4 and 5 both qualify, which makes the choice
  // between them visible.
  exec(
      "INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active) VALUES "
      "(3, 'ebay', 'EBAY_DE', 'Alter Laden', 'ebay', 0), (4, 'ebay', 'EBAY_DE', 'Laden B', 'ebay', 1), "
      "(5, 'ebay', 'EBAY_AT', 'Laden C', 'ebay', 1)");
  EXPECT_EQ(status()["ebay_account"], "Laden B");  // the inactive one is skipped, the lower id wins
  EXPECT_EQ(status()["ebay_connected"], true);

  // Losing the token ends the connection but not the account: the name comes from the database,
  // while ebay_connected needs both the account and the token.
  ASSERT_TRUE(system::secret_delete("ebay_refresh_token"));
  EXPECT_EQ(status()["ebay_account"], "Laden B");
  EXPECT_EQ(status()["ebay_connected"], false);
}

// The parts are added one at a time, so each false shows that a single missing part is enough. An
// empty ebay_ru_name counts as missing.
TEST_F(SetupStatus, EbayConfiguredNeedsBothSettingsAndTheCertificate) {
  set("ebay_client_id", "App-1");
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "cert"));
  EXPECT_EQ(status()["ebay_configured"], false);
  set("ebay_ru_name", "");
  EXPECT_EQ(status()["ebay_configured"], false);
  set("ebay_ru_name", "Ru-1");
  EXPECT_EQ(status()["ebay_configured"], true);
  ASSERT_TRUE(system::secret_delete("ebay_cert_id"));
  EXPECT_EQ(status()["ebay_configured"], false);
}

TEST_F(SetupStatus, SendcloudKeysAndSender) {
  ASSERT_TRUE(system::secret_set("sendcloud_secret_key", "geheim"));
  set("sendcloud_public_key", "");
  EXPECT_EQ(status()["sendcloud_keys"], false);  // an empty public key is not set
  set("sendcloud_public_key", "pk");
  EXPECT_EQ(status()["sendcloud_keys"], true);
  // Having both keys does not make them validated; that flag follows its own setting,
  // sendcloud_validated_at.
  EXPECT_EQ(status()["sendcloud_validated"], false);
  set("sendcloud_validated_at", "2024-05-01 10:00:00");
  EXPECT_EQ(status()["sendcloud_validated"], true);

  // Three of the four needed fields are filled, so the city alone decides the next answer.
  // Emptying the street afterwards shows that a stored empty text counts as missing.
  for (const char* k : {"sender_name", "sender_street", "sender_postal_code"}) set(k, "x");
  EXPECT_EQ(status()["sender_ok"], false);
  set("sender_city", "Köln");
  EXPECT_EQ(status()["sender_ok"], true);  // house number, country, mail and phone play no part
  set("sender_street", "");
  EXPECT_EQ(status()["sender_ok"], false);
}

TEST_F(SetupStatus, PrintersJobsCartonsTaxAndRelay) {
  set("printer_name", "Zebra-Alt");
  set("printer_item_label", "");
  set("printer_packing_list", "Büro A4");
  set("ebay_use_mock", "1");
  set("invoice_tax_mode", "kleinunternehmer");
  set("invoice_tax_number", "12/345/67890");
  set("relay_url", "");
  // Two of the three package sizes are active, so cartons must be 2. Neither print job is done:
  // one failed and one is pending, and neither may count as a printed label.
  exec(
      "INSERT INTO package_sizes (name, length_cm, width_cm, height_cm, max_weight_kg, active) VALUES "
      "('S', 1, 1, 1, 1, 1), ('M', 2, 2, 2, 2, 1), ('alt', 3, 3, 3, 3, 0);"
      "INSERT INTO print_jobs (id, kind, ref_id, status) VALUES (1, 'delivery_note', 4, 'failed'), (2, 'test_label', "
      "0, 'pending')");
  json st = status();
  EXPECT_EQ(st["printer_item_label"], "Zebra-Alt");  // the older general key stands in
  // A printer set for its own job wins over the general printer_name, which only fills in for an
  // empty one.
  EXPECT_EQ(st["printer_packing_list"], "Büro A4");
  EXPECT_EQ(st["mock_enabled"], true);
  EXPECT_EQ(st["cartons"], 2);
  EXPECT_EQ(st["tax_mode"], "kleinunternehmer");
  // The answer says only whether a tax number is stored, not which one.
  EXPECT_EQ(st["tax_number"], true);
  EXPECT_EQ(st["relay_url"], nullptr);  // stored empty counts as not set
  EXPECT_EQ(st["label_printed_once"], false);

  exec("UPDATE print_jobs SET status = 'done' WHERE id = 1");
  set("relay_url", "https://relay.example");
  st = status();
  EXPECT_EQ(st["label_printed_once"], true);  // a job of any kind counts
  EXPECT_EQ(st["relay_url"], "https://relay.example");
  // The flag is worked out from the rows present at the time and is not remembered: without a done
  // job it falls back to false.
  exec("DELETE FROM print_jobs WHERE status = 'done'");
  EXPECT_EQ(status()["label_printed_once"], false);
}

// A failed carton count is answered as 0, so the checklist still appears, while a failed count of
// done jobs fails the whole command. The tables are dropped one after the other because the first
// answer needs print_jobs to be there.
TEST_F(SetupStatus, OnlyTheDoneJobCountFailsTheCommand) {
  exec("DROP TABLE package_sizes");
  EXPECT_EQ(status()["cartons"], 0);
  exec("DROP TABLE print_jobs");
  const Answer a = call(*s.app, "setup_status");
  ASSERT_EQ(a.status, Answer::Status::Failed);
  EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with("Datenbankfehler: no such table: print_jobs"));
}

// Run with no reachable Secret Service (see tests/CMakeLists.txt): a store
// that cannot be asked counts as holding nothing.
TEST(KeyringUnavailable, SetupStatusCountsSecretsAsAbsent) {
  test::SetUpApp s;
  {
    // Everything the database can contribute is in place, so a false below can only come from the
    // secrets. The account is inserted without a value for active and is still found, so the
    // column's default counts as active.
    auto conn = s.app->db().lock();
    ASSERT_TRUE(
        conn->exec_batch("INSERT INTO settings (key, value) VALUES ('ebay_client_id', 'a'), ('ebay_ru_name', 'b'), "
                         "('sendcloud_public_key', 'pk');"
                         "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay', "
                         "'EBAY_DE', 'Laden', 'ebay')"));
  }
  // Unlike the secret commands, which report an unreachable store as an error, setup_status still
  // answers. The account name survives because it does not depend on the store.
  const json st = json::parse(call(*s.app, "setup_status").json);
  EXPECT_EQ(st["ebay_configured"], false);
  EXPECT_EQ(st["ebay_connected"], false);
  EXPECT_EQ(st["ebay_account"], "Laden");
  EXPECT_EQ(st["sendcloud_keys"], false);
}

}  // namespace
}  // namespace pw
