// Settings and secret commands, against the real database file and a real
// Secret Service; the log viewer commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "commands/diagnostics.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;
using test::error_text;

// An empty string is a stored value in its own right. Before the write get_setting answers null,
// afterwards it answers an empty text. read_setting folds that empty text into nullopt, while
// read_setting_value hands it back, so a caller that must tell "stored empty" from "never stored"
// needs the latter.
TEST(SettingsCommands, EmptyTextIsStoredButReadersTreatItAsUnset) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "printer_name"}}).json, "null");
  ASSERT_EQ(call(*s.app, "set_setting", {{"key", "printer_name"}, {"value", ""}}).json, "null");
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "printer_name"}}).json, "\"\"");
  auto conn = s.app->db().lock();
  EXPECT_EQ(read_setting(*conn, "printer_name"), std::nullopt);
  EXPECT_EQ(read_setting(*conn, "printer_name"), std::nullopt);
  EXPECT_EQ(read_setting_value(*conn, "printer_name"), "");
}

// Keys match exactly, letter case included: writing "größe" twice replaces 1 with 2, while "Größe"
// gets a row of its own holding 3.
TEST(SettingsCommands, UpsertKeepsOneRowAndKeysAreExact) {
  test::SetUpApp s;
  call(*s.app, "set_setting", {{"key", "größe"}, {"value", "1"}});
  call(*s.app, "set_setting", {{"key", "größe"}, {"value", "2"}});
  call(*s.app, "set_setting", {{"key", "Größe"}, {"value", "3"}});
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "größe"}}).json, "\"2\"");
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "Größe"}}).json, "\"3\"");
  auto conn = s.app->db().lock();
  // Counting rows catches a second write that added a row instead of replacing the first, which
  // reading the value back need not reveal.
  auto n = conn->prepare("SELECT count(*) FROM settings WHERE key = 'größe'");
  ASSERT_TRUE(*n->step());
  EXPECT_EQ(n->get_i64(0), 1);
}

// The same unreadable row gives two outcomes: get_setting reports a database error, while
// read_setting answers nullopt as if the key were not stored.
TEST(SettingsCommands, NonTextValueIsADatabaseError) {
  test::SetUpApp s;
  {
    // The block gives the lock back before the command runs; a command that needs the same lock
    // would otherwise wait for this very thread.
    auto conn = s.app->db().lock();
    // X'0102' is a two-byte blob literal, which SQLite stores as a blob and does not turn into
    // text.
    ASSERT_TRUE(conn->exec_batch("INSERT INTO settings (key, value) VALUES ('zahl', X'0102')"));
  }
  EXPECT_TRUE(error_text(call(*s.app, "get_setting", {{"key", "zahl"}})).starts_with("Datenbankfehler: "));
  auto conn = s.app->db().lock();
  EXPECT_EQ(read_setting(*conn, "zahl"), std::nullopt);
}

TEST(SettingsStore, PersistSettingWaitsForTheLock) {
  test::SetUpApp s;
  // Declared outside the block so that the thread outlives the held lock and can be joined after
  // it.
  std::thread writer;
  {
    auto held = s.app->db().lock();
    writer = std::thread([&] { (void)write_setting(s.app->db(), "relay_tenant_id", "t-1"); });
    // Gives the writer time to reach the lock. The read below goes through the connection already
    // held, so it sees the table as it is while the writer waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(read_setting(*held, "relay_tenant_id"), std::nullopt);
  }
  // Must come after the block: joining with the lock still held would wait for a writer that is
  // itself waiting for that lock.
  writer.join();
  auto conn = s.app->db().lock();
  EXPECT_EQ(read_setting(*conn, "relay_tenant_id"), "t-1");
}

// Secrets live in the Secret Service, not in the test's database, so they outlast the app object.
// TearDown also runs after a failed ASSERT and keeps one test's secrets out of the next.
class SecretCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* k : {"sendcloud_secret_key", "ebay_cert_id", "ebay_refresh_token", "shipcloud_api_key"})
      (void)system::secret_delete(k);
  }
  test::SetUpApp s;
};

TEST_F(SecretCommands, SaveTrimsThenExistsAndRemove) {
  ASSERT_EQ(call(*s.app, "save_secret", {{"key", "sendcloud_secret_key"}, {"value", "  geheim-1\n"}}).json, "null");
  EXPECT_EQ(call(*s.app, "secret_exists", {{"key", "sendcloud_secret_key"}}).json, "true");
  // Read from the store itself, since the command only answers null: "  geheim-1\n" must have
  // arrived as "geheim-1".
  auto stored = system::secret_get("sendcloud_secret_key");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "geheim-1");
  EXPECT_EQ(call(*s.app, "remove_secret", {{"key", "sendcloud_secret_key"}}).json, "null");
  EXPECT_EQ(call(*s.app, "secret_exists", {{"key", "sendcloud_secret_key"}}).json, "false");
  // Removing a key that is already gone succeeds as well, so a repeated removal is no error.
  EXPECT_EQ(call(*s.app, "remove_secret", {{"key", "sendcloud_secret_key"}}).json, "null");
}

// The key is checked before the value: "unbekannt" with an empty value is refused for its key.
// Keys are case-sensitive, and a value of only blanks counts as empty, the no-break space U+00A0
// included.
TEST_F(SecretCommands, OnlyFourKeysAndNoEmptyValues) {
  const struct {
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"relay_tenant_token", "x", "Unbekannter Secret-Schlüssel „relay_tenant_token“."},
      {"relay_admin_token", "x", "Unbekannter Secret-Schlüssel „relay_admin_token“."},
      {"Ebay_cert_id", "x", "Unbekannter Secret-Schlüssel „Ebay_cert_id“."},
      {"unbekannt", "", "Unbekannter Secret-Schlüssel „unbekannt“."},
      {"ebay_cert_id", " \u00a0\t", "Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(call(*s.app, "save_secret", {{"key", c.key}, {"value", c.value}})), c.error) << c.key;
  EXPECT_EQ(error_text(call(*s.app, "secret_exists", {{"key", "relay_admin_token"}})),
            "Unbekannter Secret-Schlüssel „relay_admin_token“.");
  EXPECT_EQ(error_text(call(*s.app, "remove_secret", {{"key", "x"}})), "Unbekannter Secret-Schlüssel „x“.");
  // The refused blank value must not have left an entry behind.
  EXPECT_EQ(call(*s.app, "secret_exists", {{"key", "ebay_cert_id"}}).json, "false");
}

// Trimming and the ban on empty values belong to the save_secret command. The store below it keeps
// outer blanks, an empty text and multi-byte characters unchanged.
TEST(Keyring, ValuesRoundTripByteForByteAtThisLayer) {
  for (const std::string& value : {std::string("  mit Leerzeichen  "), std::string(""), std::string("ümläut€\n")}) {
    ASSERT_TRUE(system::secret_set("shipcloud_api_key", value));
    auto got = system::secret_get("shipcloud_api_key");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, value);
  }
  EXPECT_TRUE(system::secret_delete("shipcloud_api_key"));
  // A missing key is a successful read that holds nullopt, which differs both from a failed read
  // and from a stored empty text.
  EXPECT_EQ(*system::secret_get("shipcloud_api_key"), std::nullopt);
}

// Reading a secret keeps no memory: a purchase reads the Sendcloud key
// each time, all day long.
TEST(Keyring, ReadingASecretAgainAndAgainKeepsNoMemory) {
  ASSERT_TRUE(system::secret_set("shipcloud_api_key", "sk-test-4711"));
  // value_or turns a failed read into nullopt, so it fails the comparison like a wrong value. An
  // ASSERT inside a lambda leaves only the lambda, not the test.
  const auto read_many = [](int times) {
    for (int i = 0; i < times; ++i) ASSERT_EQ(system::secret_get("shipcloud_api_key").value_or(std::nullopt), "sk-test-4711");
  };
  const auto rss_kb = [] {
    // The 6 skips the label "VmRSS:"; strtol then passes over the blanks and stops at the unit,
    // which leaves the figure in KiB.
    const std::string status = test::read_file("/proc/self/status");
    return std::strtol(status.c_str() + status.find("VmRSS:") + 6, nullptr, 10);
  };
  read_many(200);  // what the first reads set up once
  const long before = rss_kb();
  read_many(1000);
  const long grown = rss_kb() - before;
  std::printf("[ measured ] 1000 secret reads: %+ld KiB resident\n", grown);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // 512 KiB over 1000 reads allows about 524 bytes a read, so even a small leak per read shows.
  // Sanitizers keep memory of their own, so their builds run the reads without this limit.
  EXPECT_LT(grown, 512) << "KiB";
#endif
  EXPECT_TRUE(system::secret_delete("shipcloud_api_key"));
}

// Run with no reachable Secret Service (see tests/CMakeLists.txt).
TEST(KeyringUnavailable, CommandsAnswerTheCredentialStoreError) {
  test::SetUpApp s;
  // The key is a valid one and the value is not blank, so the argument checks pass and the error
  // comes from the store. Even secret_exists reports the failure instead of answering false.
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, json>>{
           {"save_secret", {{"key", "ebay_cert_id"}, {"value", "x"}}},
           {"secret_exists", {{"key", "ebay_cert_id"}}},
           {"remove_secret", {{"key", "ebay_cert_id"}}},
       }) {
    const std::string text = error_text(call(*s.app, cmd, args));
    EXPECT_TRUE(text.starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << cmd << ": " << text;
  }
}

TEST(LogViewer, TailLinesTable) {
  test::TempDir dir;
  const auto file = dir.path() / "app.log";
  const auto write = [&](const std::string& content) { std::ofstream(file, std::ios::binary) << content; };
  std::string two_hundred;
  // The newline after the last line must not count as an extra empty line: the last 80 of 200
  // lines are then 121 to 200.
  for (int i = 1; i <= 200; ++i) two_hundred += "Zeile " + std::to_string(i) + "\n";
  write(two_hundred);
  auto last80 = commands::tail_lines(file, 80);
  ASSERT_EQ(last80.size(), 80u);
  EXPECT_EQ(last80.front(), "Zeile 121");
  EXPECT_EQ(last80.back(), "Zeile 200");
  EXPECT_TRUE(commands::tail_lines(file, 0).empty());
  EXPECT_EQ(commands::tail_lines(file, 1), std::vector<std::string>{"Zeile 200"});

  // CRLF endings lose their carriage return, and a last line without a newline still counts.
  write("a\r\nb\r\nc");
  EXPECT_EQ(commands::tail_lines(file, 80), (std::vector<std::string>{"a", "b", "c"}));
  // The byte 0xFF never occurs in UTF-8. Reading ends at that line, so neither it nor the valid
  // "5" after it is returned.
  write("1\n2\n3\nkaputt \xff\n5\n");
  EXPECT_EQ(commands::tail_lines(file, 80), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(commands::tail_lines(dir.path() / "fehlt.log", 80).empty());
}

TEST(LogViewer, CommandsReadTheInstalledLogger) {
  test::SetUpApp s;
  const auto path = s.dir.path() / "de.parcelwren.app" / "logs" / "app.log";
  EXPECT_EQ(call(*s.app, "log_path").json, json(path.string()).dump());
  // Asking for one line gives the newest, so this also expects the start message to be the last
  // thing logged so far.
  const json lines = json::parse(call(*s.app, "recent_log", {{"lines", 1}}).json);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].get<std::string>().find("App gestartet"), std::string::npos);
  // With the file gone, recent_log answers an empty list rather than an error, and log_path still
  // names the place where the log belongs.
  std::filesystem::remove(path);
  EXPECT_EQ(call(*s.app, "recent_log").json, "[]");
  EXPECT_EQ(call(*s.app, "log_path").json, json(path.string()).dump());
}

}  // namespace
}  // namespace pw
