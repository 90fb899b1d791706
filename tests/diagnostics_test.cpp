// The support tools against a real database file: the diagnostics package
// (opened with unzip and read back with libzip), the masking of secrets,
// showing paths of the data directory, and the page's log lines.
#include "commands/diagnostics.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "config/app_config.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "system/data_dir.h"
#include "system/printers.h"
#include "system/zip.h"
#include "test_support.h"

// Exercises the export of a diagnostics ZIP, the path check behind reveal_path, the display rule
// for single settings and the log_frontend command. Tests that need the program build their own
// SetUpApp, change its database or data directory, then send a command by name through call() and
// inspect the JSON answer and the files left on disk. The expected report lines are literals that
// mirror the rows seed() inserts, so a change to the seed has to be followed in kSecrets, kBuyer
// and the list of lines. run() and has_line() serve the package tests: one starts an outside
// program, the other matches whole lines.
extern char** environ;

namespace pw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::error_text;
using test::exec_sql;
using test::read_zip;

// Runs a program directly (no shell) and gives its exit code and output.
std::pair<int, std::string> run(std::vector<std::string> args) {
  // The child writes into fds[1] as its standard output and the parent reads fds[0]. Its error
  // output is not redirected, so it is missing from the returned text.
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  // args is a by-value copy, so these pointers into its strings are writable and stay valid until
  // the spawn below has used them.
  for (auto& a : args) argv.push_back(a.data());
  // The spawn call finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The p variant looks the program up in PATH. The return value is itself the error number, and
  // pid is only meaningful when it is 0.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own writing end before reading. While it stayed open, read()
  // would never report the end of the data and the loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Checked only after the pipe is closed, so a failed start leaks no descriptor. There is no
  // child to wait for in that case.
  if (rc != 0) return {-1, ""};
  int status = 0;
  // The wait comes after the output was read to its end. The other way round, a child with more
  // output than the pipe holds would block while the parent waits for it.
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1, the same as one that could
  // not be started.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Matches whole lines only. The newline put in front lets the first line match as well: in
// "a\nb\n" the line "a" is found as "\na\n". "Konten: 2" does not match "Konten: 21", and a last
// line without its newline does not count.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Secrets and a buyer's address that must never reach the package.
constexpr const char* kSecrets[] = {"relay-admin-XYZ", "sc-secret-123", "pk0123456789abcdef0123456789abcd",
                                    "App-ID-4711",     "sig-abcdef",    "pass-Wort!",
                                    "api-ZZZ",         "tok-CAPS"};
// Spelled exactly as seed() stores them. If the two drift apart, the search in the report finds
// nothing and passes without having checked anything.
constexpr const char* kBuyer[] = {"Geheimweg 17",    "Hinterhaus links", "kaeufer@example.org",
                                  "+49 171 5550123", "Erika Käuferin",   "Buyer GmbH",
                                  "D-99999",         "Käuferstadt"};

// Fills one row or more for each part of the report the package test reads: settings of the
// masked, hidden and shown sort, an account with and one without a last sync, an item without a
// label, a failed and a finished print job.
void seed(test::SetUpApp& s) {
  // Rows come after the rows they refer to by id. The difference between NULL and an empty string
  // is deliberate in label_error: shipment 2 with '' gets a "FEHLER: " suffix in the report,
  // shipment 1 with NULL gets none.
  exec_sql(*s.app, R"SQL(
    INSERT INTO settings (key, value) VALUES
      ('relay_admin_token', 'relay-admin-XYZ'), ('sendcloud_secret_key', 'sc-secret-123'),
      ('sendcloud_public_key', 'pk0123456789abcdef0123456789abcd'), ('ebay_client_id', 'App-ID-4711'),
      ('push_sig', 'sig-abcdef'), ('smtp_password', 'pass-Wort!'), ('shop_apikey', 'api-ZZZ'),
      ('MY_TOKEN', 'tok-CAPS'), ('umlaut_cert', 'äöabc'),
      ('sender_name', 'Verkäufer'), ('sender_phone', ''), ('sender_email', 'v@example.org'),
      ('sender_city', 'Berlin'), ('sender_postal_code', '10115'), ('invoice_tax_mode', 'regular'),
      ('label_width_mm', '100'), ('auto_print_labels', '0');
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active, last_sync_at) VALUES
      (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay', 1, NULL), (2, 'demo', 'EBAY_DE', 'Demo', 'demo', 0, '2024-05-01 10:00:00');
    INSERT INTO buyers (id, account_id, external_id, full_name, company, street, street_extra, postal_code, city, email, phone)
      VALUES (1, 1, 'erika_k', 'Erika Käuferin', 'Buyer GmbH', 'Geheimweg 17', 'Hinterhaus links', 'D-99999', 'Käuferstadt',
              'kaeufer@example.org', '+49 171 5550123');
    INSERT INTO orders (id, account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
      VALUES (1, 1, 1, 'o-1', '2024-05-01 10:00:00', 'PAID', '{}');
    INSERT INTO order_items (id, order_id, external_id, title) VALUES (5, 1, 'l-1', 'Vase');
    INSERT INTO shipments (id, buyer_id, status, provider, carrier, shipping_option_code, label_error, created_at) VALUES
      (1, 1, 'purchased', 'sendcloud', 'dhl', 'dhl:paket', NULL, '2024-05-01 11:00:00'),
      (2, 1, 'draft', NULL, NULL, NULL, '', '2024-05-01 12:00:00');
    INSERT INTO print_jobs (id, kind, ref_id, status, attempts, last_error, created_at) VALUES
      (1, 'item_label', 5, 'failed', 5, 'Papier leer', '2024-05-01 10:00:30'),
      (2, 'test_label', 0, 'done', 1, NULL, '2024-05-01 10:00:31');
    UPDATE print_jobs SET printer = 'Zebra' WHERE id = 2;
  )SQL");
}

// Follows one export from the command's answer to the file on disk, then to the ZIP entries and at
// last to the single lines of the report.
TEST(Diagnostics, PackageHoldsReportAndLogAndOpensWithUnzip) {
  test::SetUpApp s;
  seed(s);
  // Logged before the export, so finding this marker in the packed app.log shows that the copy
  // holds records written up to the call.
  logging::info("test", "Markierung-vor-dem-Export");
  const Answer a = call(*s.app, "export_diagnostics");
  // Ends the test on failure, because everything below depends on the path in the answer.
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  const json reply = json::parse(a.json);
  const fs::path zip = reply["path"].get<std::string>();
  EXPECT_EQ(zip.parent_path(), s.app->data_dir() / "diagnose");
  const std::string stem = zip.stem().string();
  // Eight digits of date and six of time. The same stem is the name of the top folder inside the
  // ZIP, which is why the entry names below are built from it.
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(diagnose_\d{8}-\d{6})"))) << stem;
  EXPECT_EQ(zip.extension(), ".zip");
  // The size in the answer has to be that of the finished file on disk.
  EXPECT_EQ(reply["bytes"].get<uint64_t>(), fs::file_size(zip));
  EXPECT_EQ(reply["files"], json({"diagnose.txt", "app.log"}));  // no rotated log yet
  // The files are gathered in a folder named like the ZIP without its extension. After a
  // successful export it must be gone.
  EXPECT_FALSE(fs::exists(zip.parent_path() / stem)) << "working folder left behind";

  // A second, independent reader of the archive. It needs unzip in PATH; without it run() gives -1
  // and the check fails.
  const auto [code, listing] = run({"unzip", "-l", zip.string()});
  EXPECT_EQ(code, 0) << listing;
  EXPECT_NE(listing.find(stem + "/diagnose.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find(stem + "/app.log"), std::string::npos) << listing;

  const auto entries = read_zip(zip);
  // Both entries are asserted first, since at() below throws for a name that is not in the map.
  ASSERT_TRUE(entries.contains(stem + "/diagnose.txt"));
  ASSERT_TRUE(entries.contains(stem + "/app.log"));
  EXPECT_NE(entries.at(stem + "/app.log").find("Markierung-vor-dem-Export"), std::string::npos);

  const std::string& report = entries.at(stem + "/diagnose.txt");
  // Only the report is searched for secrets and addresses here, not the packed log.
  for (const char* secret : kSecrets) EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  for (const char* address : kBuyer) EXPECT_EQ(report.find(address), std::string::npos) << address;
  EXPECT_EQ(report.find('\r'), std::string::npos);

  // The moment of the export is unknown to the test, so only the shape of the title is checked:
  // local time in German order, then UTC with the year first, then an empty line and the first
  // section.
  EXPECT_TRUE(std::regex_search(
      report, std::regex(R"(^PARCELWREN — Diagnose vom \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )"
                         R"(\(lokal\) / \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n\n== App und System ==\n)")))
      << report.substr(0, 200);
  // One byte less than the buffer is offered, so the last one stays zero and the name is
  // terminated even if it was cut.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // The printer line is whatever the system's printer list gives here: the
  // private scheduler's queues, none, or the error of an unreachable CUPS.
  const auto printers = system::list_printer_names();
  // This text stands for a query that worked and found no queue; a failed query gives the error
  // line instead.
  std::string printer_line = "Systemdrucker: keine";
  if (!printers) printer_line = "Systemdrucker: Fehler " + printers.error().text();
  else if (!printers->empty()) printer_line = "Systemdrucker: " + fmt::format("{}", fmt::join(*printers, ", "));
  // The masked lengths count characters, not bytes: 'äöabc' takes seven bytes in UTF-8 and is
  // shown as 5. A NULL appears as a dash, as in the last sync of account 1. The label height 152.4
  // is not in the seed, only the width 100 is. Shipment 2 has no provider, carrier or option,
  // which leaves four spaces in a row after "draft".
  const std::vector<std::string> lines = {
      "Version: " + std::string(config::kVersion),
      "Betriebssystem: " + std::string(config::os_name()) + " " + std::string(config::arch_name()),
      "Gerät: " + std::string(host),
      "App-Daten: " + s.app->data_dir().string(),
      "Datenbank-Schema: Version " + std::to_string(db::kSchemaVersion),
      "Konten: 2",
      "Sessions: 0",
      "Bestellungen: 1",
      "Positionen: 1",
      "Positionen ohne Etikett: 1",
      "Käufer: 1",
      "Sendungen: 2",
      "Abholaufträge: 0",
      "Belege: 0",
      "Push-Ereignisse: 0",
      "Konto: ebay / Laden / EBAY_DE / aktiv=1 / letzter Abgleich=–",
      "Konto: demo / Demo / EBAY_DE / aktiv=0 / letzter Abgleich=2024-05-01 10:00:00",
      "relay_admin_token = <15 Zeichen>",
      "sendcloud_secret_key = <13 Zeichen>",
      "sendcloud_public_key = <32 Zeichen>",
      "ebay_client_id = <11 Zeichen>",
      "push_sig = <10 Zeichen>",
      "smtp_password = <10 Zeichen>",
      "shop_apikey = <7 Zeichen>",
      "MY_TOKEN = <8 Zeichen>",
      "umlaut_cert = <5 Zeichen>",
      "sender_name = <gesetzt>",
      "sender_phone = ",
      "sender_email = <gesetzt>",
      "sender_city = Berlin",
      "sender_postal_code = 10115",
      "invoice_tax_mode = regular",
      "Etikettendrucker: '' / Versandlabel: '' / A4: '' / Modus: pdf / Auto: false / Größe: 100x152.4 mm / "
      "Lieferschein-Auto: off",
      printer_line,
      "Queue: offen=0 fehlgeschlagen=1 erledigt=1 ohne Etikett=1",
      "Job 1 item_label#5 failed Versuche=5 Drucker=– 2024-05-01 10:00:30 — Papier leer",
      "#2 draft    2024-05-01 12:00:00 FEHLER: ",
      "#1 purchased sendcloud dhl dhl:paket 2024-05-01 11:00:00 ",
      "-- accounts",
  };
  // Expectations instead of assertions, so one run names every missing line.
  for (const auto& line : lines) EXPECT_TRUE(has_line(report, line)) << "missing line: " << line;
  // In the schema section a comment line with the object's name stands directly above its CREATE
  // statement.
  EXPECT_NE(report.find("-- accounts\nCREATE TABLE accounts ("), std::string::npos);
  EXPECT_NE(report.find("-- idx_jobs_status\nCREATE INDEX idx_jobs_status"), std::string::npos);
  // Sections in order, each after an empty line; tables before indexes.
  size_t at = 0;
  for (const char* title : {"App und System", "Bestand (Anzahlen)", "Einstellungen (Geheimnisse maskiert)", "Druck",
                            "Sendungen (letzte 10, ohne Adressen)", "Schema"}) {
    // The search starts at the previous title, so a section that stands too early is not found and
    // fails the assertion below.
    const size_t found = report.find("\n\n== " + std::string(title) + " ==\n", at);
    ASSERT_NE(found, std::string::npos) << title;
    at = found;
  }
  // Compares the first index with one table. A missing table line would give npos, the largest
  // value, and fail too.
  EXPECT_LT(report.find("-- shipments\n"), report.find("-- idx_"));
  EXPECT_TRUE(report.ends_with("\n"));
}

// Runs on an app without seeded rows, so the report also shows how its sections end when they have
// nothing to list.
TEST(Diagnostics, RotatedLogIsPackedAndFailedCountsShowMinusOne) {
  test::SetUpApp s;
  // A count that cannot be read becomes -1 in the report and the export still succeeds. The
  // accounts table, dropped in the next test, is not forgiven that way.
  exec_sql(*s.app, "DROP TABLE push_events");
  const auto* logger = logging::installed_logger();
  // The pointer is used in the next statement, so a missing logger has to end the test here.
  ASSERT_NE(logger, nullptr);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // export looks for the file.
  std::ofstream(logger->rotated_path()) << "alte Zeile\n";
  const json reply = json::parse(call(*s.app, "export_diagnostics").json);
  // Arrays compare in order: the rotated log comes after the current one.
  EXPECT_EQ(reply["files"], json({"diagnose.txt", "app.log", "app.1.log"}));
  const fs::path zip = reply["path"].get<std::string>();
  const auto entries = read_zip(zip);
  const std::string stem = zip.stem().string();
  EXPECT_EQ(entries.at(stem + "/app.1.log"), "alte Zeile\n");
  const std::string& report = entries.at(stem + "/diagnose.txt");
  EXPECT_TRUE(has_line(report, "Push-Ereignisse: -1"));
  // With no accounts the counts end with the last count; with no problem
  // jobs the print section ends with the queue line.
  EXPECT_NE(report.find("Push-Ereignisse: -1\n\n== Einstellungen"), std::string::npos);
  EXPECT_NE(report.find("ohne Etikett=0\n\n== Sendungen"), std::string::npos);
}

// Each block has its own app, because each damages the database or the data directory in a way the
// next one must not inherit. The last part calls zip_folder directly, without an app.
TEST(Diagnostics, FailuresWriteNothingOrKeepTheWorkingFolder) {
  {
    test::SetUpApp s;
    exec_sql(*s.app, "DROP TABLE accounts");
    EXPECT_TRUE(error_text(call(*s.app, "export_diagnostics")).starts_with("Datenbankfehler: no such table: accounts"));
    // An export that fails on the database leaves not even the package folder behind.
    EXPECT_FALSE(fs::exists(s.app->data_dir() / "diagnose"));
  }
  {
    test::SetUpApp s;
    // A plain file takes the name of the folder, so the folder cannot be made and the file system
    // error reaches the answer.
    std::ofstream(s.app->data_dir() / "diagnose") << "eine Datei, kein Ordner";
    EXPECT_TRUE(error_text(call(*s.app, "export_diagnostics")).starts_with("Dateizugriff fehlgeschlagen: "));
  }
  {
    // A folder where the package belongs (for every stamp of the next
    // seconds) makes the ZIP step fail; the working folder then stays.
    test::SetUpApp s;
    const fs::path base = s.app->data_dir() / "diagnose";
    const auto now = std::chrono::system_clock::now();
    // Covers the current second and the nine after it. The stamps are made from local time in the
    // form 20240501-100000, and must equal the export's own naming or nothing would be blocked.
    for (int i = 0; i < 10; ++i) {
      const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(i));
      std::tm tm{};
      localtime_r(&t, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
      fs::create_directories(base / ("diagnose_" + std::string(stamp) + ".zip"));
    }
    const std::string text = error_text(call(*s.app, "export_diagnostics"));
    EXPECT_TRUE(text.starts_with("ZIP-Erstellung fehlgeschlagen (")) << text;
    // The ten blocking folders end in .zip and are passed over. What remains must be exactly one
    // working folder, with the report and the log still in it.
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(base))
      if (e.path().extension() != ".zip") {
        ++kept;
        EXPECT_TRUE(fs::exists(e.path() / "diagnose.txt"));
        EXPECT_TRUE(fs::exists(e.path() / "app.log"));
      }
    EXPECT_EQ(kept, 1u);
  }
  test::TempDir dir;
  fs::create_directories(dir.path() / "paket");
  std::ofstream(dir.path() / "paket" / "a.txt") << "a";
  // The folder for the target does not exist. zip_folder has to report that and must not create
  // it, as the last check shows.
  const auto failed = system::zip_folder(dir.path() / "paket", dir.path() / "fehlt" / "p.zip");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("ZIP-Erstellung fehlgeschlagen (")) << failed.error().text();
  EXPECT_FALSE(fs::exists(dir.path() / "fehlt"));
}

// The rows show three outcomes. Secret names give the length, and "Relay_TOKEN" shows that case
// does not matter there; an empty secret still reads "<0 Zeichen>". Personal fields give
// "<gesetzt>", or nothing when empty. Other values appear as stored, such as ebay_auth_via_relay
// and relay_url, which have "relay" in their names but are no secrets. "äöüßé" is ten bytes long
// and counts as 5.
TEST(Diagnostics, SettingMaskTable) {
  const struct {
    const char* key;
    const char* value;
    const char* shown;
  } cases[] = {
      {"relay_admin_token", "abc", "<3 Zeichen>"},
      {"relay_tenant_token", "", "<0 Zeichen>"},
      {"sendcloud_secret_key", "x", "<1 Zeichen>"},
      {"sendcloud_public_key", "12345", "<5 Zeichen>"},
      {"ebay_client_id", "id", "<2 Zeichen>"},
      {"ebay_cert_id", "c", "<1 Zeichen>"},
      {"Relay_TOKEN", "abcd", "<4 Zeichen>"},
      {"db_password", "pw", "<2 Zeichen>"},
      {"shipcloud_api_key", "k", "<1 Zeichen>"},
      {"service_apikey", "k", "<1 Zeichen>"},
      {"mail_passwd", "k", "<1 Zeichen>"},
      {"webhook_sig", "k", "<1 Zeichen>"},
      {"umlaut_secret", "äöüßé", "<5 Zeichen>"},
      {"sender_name", "Anna", "<gesetzt>"},
      {"sender_house_number", "", ""},
      {"invoice_vat_id", "DE123", "<gesetzt>"},
      {"invoice_footer", "Danke", "<gesetzt>"},
      {"Sender_Name", "Anna", "Anna"},  // personal fields are matched exactly
      {"sender_city", "Köln", "Köln"},
      {"invoice_tax_mode", "regular", "regular"},
      {"ebay_auth_via_relay", "1", "1"},
      {"relay_url", "https://relay.example", "https://relay.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::report_setting_value(c.key, c.value), c.shown) << c.key;
}

// Tests the rule first through resolve_inside, then through the reveal_path command that wraps its
// error in a German sentence.
TEST(RevealPath, OnlyPathsInsideTheDataDirectory) {
  test::SetUpApp s;
  const fs::path data = s.app->data_dir();
  const fs::path outside = s.dir.path() / "draussen.txt";
  std::ofstream(outside) << "x";
  // A neighbour of the data directory. A check that only compared the leading characters of two
  // paths could take such a folder for the inside.
  fs::create_directories(s.dir.path() / "de.parcelwren.app2");
  std::ofstream(s.dir.path() / "de.parcelwren.app2" / "f.txt") << "x";
  // Two links that lie inside but lead out, one to a file and one to the parent folder. They are
  // only caught if links are resolved before the comparison.
  fs::create_symlink(outside, data / "verweis.txt");
  fs::create_directory_symlink(s.dir.path(), data / "hoch");

  const auto inside = system::resolve_inside(data, data / "logs" / "app.log");
  ASSERT_TRUE(inside) << inside.error();
  // On success the result is the resolved path, not the one passed in.
  EXPECT_EQ(*inside, fs::canonical(data / "logs" / "app.log"));
  // A ".." is no reason to refuse as long as the resolved path stays inside; folders are accepted
  // as well as files.
  EXPECT_TRUE(system::resolve_inside(data, data / "logs" / ".." / "logs" / "app.log"));
  EXPECT_TRUE(system::resolve_inside(data, data / "logs"));

  const std::string not_inside = "liegt nicht im App-Datenverzeichnis";
  // The data directory itself is refused too: a path must lie below it. "logs/../../draussen.txt"
  // climbs one level too far, and the last two go out through the links.
  for (const fs::path& p :
       {fs::path("/etc/passwd"), data, data / "logs" / ".." / ".." / "draussen.txt",
        s.dir.path() / "de.parcelwren.app2" / "f.txt", data / "verweis.txt", data / "hoch" / "draussen.txt"}) {
    const auto r = system::resolve_inside(data, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), not_inside) << p;
  }

  EXPECT_EQ(error_text(call(*s.app, "reveal_path", {{"path", "/etc/passwd"}})),
            "Konnte nicht anzeigen (liegt nicht im App-Datenverzeichnis): /etc/passwd");
  // The answer repeats the path as it was given, with its ".." parts, and not the resolved one.
  const std::string escape = (data / "logs" / ".." / ".." / "draussen.txt").string();
  EXPECT_EQ(error_text(call(*s.app, "reveal_path", {{"path", escape}})),
            "Konnte nicht anzeigen (liegt nicht im App-Datenverzeichnis): " + escape);
  // Inside the directory but not there. The reason in the parentheses is left open, so only the
  // beginning and the end of the text are compared.
  const std::string missing = (data / "diagnose" / "fehlt.zip").string();
  const std::string text = error_text(call(*s.app, "reveal_path", {{"path", missing}}));
  EXPECT_TRUE(text.starts_with("Konnte nicht anzeigen (")) << text;
  EXPECT_TRUE(text.ends_with("): " + missing)) << text;
  // A number is no path; the call has to fail without a crash.
  EXPECT_EQ(call(*s.app, "reveal_path", {{"path", 3}}).status, Answer::Status::Failed);
}

TEST(LogFrontend, LevelsLengthAndOneLinePerRecord) {
  test::SetUpApp s;
  const auto log_file = logging::installed_logger()->path();
  // Reads the file anew on each use. This relies on the record being written by the time call()
  // returns, with no other record after it.
  const auto last_line = [&] { return commands::tail_lines(log_file, 1).at(0); };

  // Only the exact lower-case "error" and "warn" keep their level. Anything else is logged as
  // INFO, even "ERROR" or an empty string. Level names are padded to five characters.
  const struct {
    const char* level;
    const char* shown;
  } levels[] = {{"error", "ERROR ui — "}, {"warn", "WARN  ui — "},  {"info", "INFO  ui — "},
                {"ERROR", "INFO  ui — "}, {"debug", "INFO  ui — "}, {"", "INFO  ui — "}};
  for (const auto& l : levels) {
    // The level is part of the text, so each round expects a different line and an old one cannot
    // satisfy the check.
    const std::string message = std::string("Meldung auf ") + l.level;
    ASSERT_EQ(call(*s.app, "log_frontend", {{"level", l.level}, {"message", message}}).json, "null");
    EXPECT_TRUE(last_line().ends_with(std::string(l.shown) + message)) << last_line();
  }

  ASSERT_EQ(call(*s.app, "log_frontend", {{"level", "error"}, {"message", "Zeile 1\r\nZeile 2\nFAKE ERROR x"}}).json,
            "null");
  // Line breaks arrive in the log as the visible characters \r and \n, so a message cannot begin a
  // line that looks like a record of its own.
  EXPECT_TRUE(last_line().ends_with("ERROR ui — Zeile 1\\r\\nZeile 2\\nFAKE ERROR x")) << last_line();

  std::string long_message;
  // 5000 characters make 10000 bytes, which tells a limit in characters from one in bytes: the
  // first 2000 characters are 4000 bytes.
  for (int i = 0; i < 5000; ++i) long_message += "ä";
  call(*s.app, "log_frontend", {{"level", "info"}, {"message", long_message}});
  const std::string line = last_line();
  const std::string expected_tail = "ui — " + long_message.substr(0, 2000 * 2);  // two bytes per character
  // The "ui — " in front fixes where the message starts, so neither a shorter nor a longer cut
  // would pass.
  EXPECT_TRUE(line.ends_with(expected_tail)) << line.size();

  // A valid level is not enough; without a message the call fails.
  EXPECT_EQ(call(*s.app, "log_frontend", {{"level", "info"}}).status, Answer::Status::Failed);
}

}  // namespace
}  // namespace pw
