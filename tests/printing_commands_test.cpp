// The printing commands through the dispatcher, on a real database file:
// print settings (defaults, stored forms, refusals), queueing test labels,
// reprints and missing labels, which files and links may be handed to the
// system, and the printer commands against a scheduler that is not there.
// Suite PrintingCommandsCups needs the private scheduler of
// tests/cups/with-private-cups.sh (ctest entry "printers") and skips without it.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/printing_commands.h"
#include "printing/label.h"
#include "printing_fixtures.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;
using test::error_text;
using test::exec_sql;
using test::sql_text;

// Complete but deliberately untidy: names with surrounding blanks or a tab, and mode values in a
// spelling that is not stored as given. All of that is tolerated on saving, so in the size tests
// the two numbers are the only possible cause of a refusal.
json settings_record(float width, float height) {
  return {{"printer_item_label", " Zebra Flur "}, {"printer_shipping_label", "Versand\t"},
          {"printer_packing_list", ""},           {"label_mode", "ZPL"},
          {"auto_print_labels", false},           {"label_width_mm", width},
          {"label_height_mm", height},            {"delivery_note_auto", "Print"}};
}

// Reads the table directly and not through get_print_settings, so defaults filled in on reading
// cannot hide a missing row. The inner query sorts before group_concat joins, which gives a fixed
// order. With none of the eight keys stored the result is SQL NULL, which arrives as the text
// "NULL".
std::string stored_settings(App& app) {
  return sql_text(app, "SELECT group_concat(key || '=' || value, ';') FROM (SELECT key, value FROM settings "
                       "WHERE key IN ('printer_item_label', 'printer_shipping_label', 'printer_packing_list', "
                       "'label_mode', 'auto_print_labels', 'label_width_mm', 'label_height_mm', "
                       "'delivery_note_auto') ORDER BY key)");
}

TEST(PrintSettingsCommands, DefaultsAndTheStoredFormsReadBack) {
  test::SetUpApp s;
  // Nothing has been saved yet, so these values come from the defaults and not from the table.
  EXPECT_EQ(call(*s.app, "get_print_settings").json,
            R"({"printer_item_label":"","printer_shipping_label":"","printer_packing_list":"","label_mode":"pdf",)"
            R"("auto_print_labels":true,"label_width_mm":101.6,"label_height_mm":152.4,"delivery_note_auto":"off"})");

  // 101.65f is stored as slightly more than 101.65 and therefore rounds up to 101.7; 100 comes
  // back as 100.0. "ZPL" in capitals becomes "pdf", whereas "zpl" is kept further down, so the
  // case of a mode matters.
  const Answer saved = call(*s.app, "save_print_settings", {{"settings", settings_record(101.65f, 100)}});
  ASSERT_EQ(saved.status, Answer::Status::Ok) << saved.json;
  // Names trimmed, unknown modes normalised, sizes with one decimal; the
  // answer is the record as read back.
  EXPECT_EQ(saved.json,
            R"({"printer_item_label":"Zebra Flur","printer_shipping_label":"Versand","printer_packing_list":"",)"
            R"("label_mode":"pdf","auto_print_labels":false,"label_width_mm":101.7,"label_height_mm":100.0,)"
            R"("delivery_note_auto":"off"})");
  // The switch is stored as 0 or 1, not as the JSON words, and empty names are stored as empty
  // rows, not left out.
  EXPECT_EQ(stored_settings(*s.app),
            "auto_print_labels=0;delivery_note_auto=off;label_height_mm=100.0;label_mode=pdf;label_width_mm=101.7;"
            "printer_item_label=Zebra Flur;printer_packing_list=;printer_shipping_label=Versand");
  // Saving and loading must give the same text, so a caller can show the answer to a save without
  // asking again.
  EXPECT_EQ(call(*s.app, "get_print_settings").json, saved.json);

  // The record may also come as an array in field order; an empty item-label
  // printer reads back as the older general printer key.
  exec_sql(*s.app, "INSERT INTO settings (key, value) VALUES ('printer_name', 'Alt-Drucker')");
  // The inner braces become a JSON array because their elements are not name and value pairs. The
  // position decides the field: three printers, mode, automatic printing, width, height, delivery
  // note.
  const Answer as_array = call(*s.app, "save_print_settings",
                               {{"settings", {"", "", "A4", "zpl", true, 62.5, 29, "create"}}});
  ASSERT_EQ(as_array.status, Answer::Status::Ok) << as_array.json;
  // The empty item-label name replaced "Zebra Flur" in the table, and reading it falls back to
  // "Alt-Drucker". The shipping printer is just as empty but has no such fallback and stays empty.
  EXPECT_EQ(as_array.json,
            R"({"printer_item_label":"Alt-Drucker","printer_shipping_label":"","printer_packing_list":"A4",)"
            R"("label_mode":"zpl","auto_print_labels":true,"label_width_mm":62.5,"label_height_mm":29.0,)"
            R"("delivery_note_auto":"create"})");
}

TEST(PrintSettingsCommands, RefusedRecordsAndSizesWriteNothing) {
  test::SetUpApp s;
  struct Case {
    json settings;
    std::string text;
  };
  // Each changed record has exactly one faulty field, so the expected text can name that field.
  json missing = settings_record(100, 150);
  missing.erase("delivery_note_auto");
  json wrong_type = settings_record(100, 150);
  wrong_type["auto_print_labels"] = "nein";
  json size_as_text = settings_record(100, 150);
  size_as_text["label_width_mm"] = "100";
  json beyond_float = settings_record(100, 150);
  // A valid JSON number, but beyond the largest float of about 3.4e38. It gets the message for an
  // unusable number, not the one for a side that is too long.
  beyond_float["label_height_mm"] = 1e40;
  const std::string refused = "Ungültiges Argument „settings“ für den Befehl „save_print_settings“: ";
  const std::string too_small = "Etikettengröße: beide Seiten müssen mindestens 25 mm haben.";
  const std::string narrow = "Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm.";
  const std::string too_long = "Etikettengröße: keine Seite darf länger als 300 mm sein.";
  // Worked through the limits: 24.9 fails the 25 mm minimum on either side. 29 × 49.9 passes it,
  // but its long side is below 50. 40 × 30 is treated alike, since orientation does not matter:
  // short side 30, long side 40. 300.1 is just over the upper limit.
  const std::vector<Case> cases = {
      {missing, refused + "Feld „delivery_note_auto“ fehlt"},
      {wrong_type, refused + "Feld „auto_print_labels“: Wahrheitswert erwartet"},
      {size_as_text, refused + "Feld „label_width_mm“: Zahl erwartet"},
      {settings_record(24.9f, 100), too_small},
      {settings_record(100, 24.9f), too_small},
      {settings_record(29, 49.9f), narrow},
      {settings_record(40, 30), narrow},
      {settings_record(625, 40), too_long},
      {settings_record(100, 300.1f), too_long},
      {beyond_float, "Etikettengröße: bitte eine Zahl in Millimetern angeben."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(call(*s.app, "save_print_settings", {{"settings", c.settings}})), c.text) << c.settings;
    // A refused record must leave no row behind, so everything is checked before the first write.
    // This holds only while nothing has been saved, which is why the accepted sizes come after
    // this loop.
    EXPECT_EQ(stored_settings(*s.app), "NULL") << c.settings;
  }
  // Neither an object nor an array. Only the start of the message is fixed here.
  EXPECT_TRUE(error_text(call(*s.app, "save_print_settings", {{"settings", "zpl"}})).starts_with("Ungültiges Argument „settings“"));
  // The limits themselves are allowed: 25 and 300 mm for a side, 50 mm for the long side of a
  // narrow roll. 34 × 34 passes although its long side is below 50, while 40 × 30 was refused, so
  // the narrow-roll rule depends on the short side and ends somewhere between 30 and 34 mm.
  for (auto [w, h] : {std::pair{29.0f, 50.0f}, {34.0f, 34.0f}, {29.0f, 62.0f}, {25.0f, 50.0f}, {300.0f, 300.0f}})
    EXPECT_EQ(call(*s.app, "save_print_settings", {{"settings", settings_record(w, h)}}).status, Answer::Status::Ok)
        << w << " x " << h;
}

TEST(PrintSettingsCommands, FailedWriteKeepsTheKeysWrittenBefore) {
  test::SetUpApp s;
  // The trigger lets a save fail halfway: the three printer names go through and the insert of
  // label_mode is aborted.
  exec_sql(*s.app, R"SQL(CREATE TRIGGER no_mode BEFORE INSERT ON settings WHEN NEW.key = 'label_mode'
                         BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;)SQL");
  EXPECT_TRUE(error_text(call(*s.app, "save_print_settings", {{"settings", settings_record(100, 150)}}))
                  .starts_with("Datenbankfehler: gesperrt"));
  // The keys are written one after another without a rollback, so the names from before the
  // failure remain and nothing after label_mode is written. Wrapping the save in a transaction or
  // changing the order of the keys changes this result.
  EXPECT_EQ(stored_settings(*s.app), "printer_item_label=Zebra Flur;printer_packing_list=;printer_shipping_label=Versand");
}

TEST(PrintQueueingCommands, TestLabelsReprintsAndAllUnprinted) {
  test::SetUpApp s;
  App& app = *s.app;
  test::seed_sold_items(app);
  // Every test label is a job of its own.
  const Answer first = call(app, "print_test_label"), second = call(app, "print_test_label");
  EXPECT_EQ(first.json, "1");
  EXPECT_EQ(second.json, "2");
  EXPECT_EQ(sql_text(app, "SELECT group_concat(kind || ':' || ref_id || ':' || status) FROM print_jobs"),
            "test_label:0:pending,test_label:0:pending");

  // A reprint is queued once while its job is pending; the item is not looked up.
  EXPECT_EQ(call(app, "reprint_item_label", {{"itemId", 11}}).json, "3");
  EXPECT_EQ(call(app, "reprint_item_label", {{"itemId", 11}}).json, "null");
  EXPECT_EQ(call(app, "reprint_item_label", {{"itemId", 999}}).json, "4");
  // The id has to be a JSON number; a string of digits is refused and not converted.
  EXPECT_TRUE(error_text(call(app, "reprint_item_label", {{"itemId", "11"}})).starts_with("Ungültiges Argument „itemId“"));

  // Failed jobs of every kind come back; item 12 (no job) gets a new one,
  // item 11 (failed job back) and item 21 (printed) none.
  exec_sql(app, R"SQL(
    UPDATE print_jobs SET status = 'failed', attempts = 5, last_error = 'Papier leer', next_attempt_at = '2024-05-01 10:00:00'
      WHERE id IN (2, 3);
    UPDATE order_items SET printed_at = '2024-05-01 20:00:00' WHERE id = 21;)SQL");
  // Counts only newly created jobs. The two failed ones that were set back to pending are not
  // included, so the answer is 1, for item 12.
  EXPECT_EQ(call(app, "print_all_unprinted").json, "1");
  // Restored jobs keep their id but start afresh, with 0 attempts and neither error nor waiting
  // time. The coalesce calls are needed because joining a NULL makes the whole row NULL, and
  // group_concat would then drop it silently.
  EXPECT_EQ(sql_text(app, "SELECT group_concat(id || ':' || kind || ':' || ref_id || ':' || status || ':' || attempts "
                          "|| ':' || coalesce(last_error, '-') || ':' || coalesce(next_attempt_at, '-'), ' ') "
                          "FROM print_jobs"),
            "1:test_label:0:pending:0:-:- 2:test_label:0:pending:0:-:- 3:item_label:11:pending:0:-:- "
            "4:item_label:999:pending:0:-:- 5:item_label:12:pending:0:-:-");
  // A repeated call finds a pending job for each unprinted item and adds nothing.
  EXPECT_EQ(call(app, "print_all_unprinted").json, "0");
}

TEST(PrintQueueingCommands, DatabaseErrorsAnswerTheDatabaseText) {
  test::SetUpApp s;
  // With the table gone, each queueing command fails in its first access to it and must pass on
  // the database's own message.
  exec_sql(*s.app, "DROP TABLE print_jobs");
  for (const char* cmd : {"print_test_label", "print_all_unprinted"})
    EXPECT_TRUE(error_text(call(*s.app, cmd)).starts_with("Datenbankfehler: no such table: print_jobs")) << cmd;
  EXPECT_TRUE(error_text(call(*s.app, "reprint_item_label", {{"itemId", 1}})).starts_with("Datenbankfehler: "));
}

TEST(OpenCommands, OnlyHttpLinksAndSupportMailGoToTheSystem) {
  test::SetUpApp s;
  const std::string refused = "Nur http(s)-Links können geöffnet werden.";
  // The scheme must be written in small letters at the very start, without a leading blank. For
  // mail there must be one recipient, with a non-empty name and exactly the support domain: a
  // longer domain, a second recipient, cc or bcc in the query and a percent-encoded @ are all
  // refused.
  for (const char* url :
       {"HTTPS://example.org", "Http://example.org", "ftp://example.org", "file:///etc/passwd", "javascript:alert(1)",
        " https://example.org", "mailto:hilfe@example.org", "mailto:hilfe@parcelwren.de.example.org",
        "mailto:hilfe@example.org?x=@parcelwren.de", "mailto:hilfe@parcelwren.de?cc=dieb@example.org",
        "mailto:hilfe@parcelwren.de?bcc=dieb%40example.org", "mailto:a@example.org,hilfe@parcelwren.de",
        "mailto:@parcelwren.de", "mailto:hilfe@PARCELWREN.DE", "mailto:hilfe%40example.org@parcelwren.de"}) {
    // Tests the decision on its own and then the command, so a command that stopped asking the
    // function would be noticed.
    EXPECT_FALSE(commands::url_may_be_opened(url)) << url;
    EXPECT_EQ(error_text(call(*s.app, "open_url", {{"url", url}})), refused) << url;
  }
  // These are put only to the function, because the command would really hand them to the system.
  // Mail to support may carry a subject, and its name part may contain dots and plus signs.
  for (const char* url : {"https://www.dhl.de/de/privatkunden.html?piececode=123", "http://127.0.0.1:8787/",
                          "mailto:hilfe@parcelwren.de", "mailto:support.team+de@parcelwren.de?subject=Frage%20zu%20Etiketten"})
    EXPECT_TRUE(commands::url_may_be_opened(url)) << url;
}

TEST(OpenCommands, OnlyTheProgramsOwnDocumentsAreOpenedOrPrinted) {
  test::SetUpApp s;
  const fs::path data = s.app->data_dir();
  // logs is created next to the four document folders to show that lying in the data directory is
  // not enough.
  for (const char* folder : {"labels", "belege", "packlisten", "exports", "logs"}) fs::create_directories(data / folder);
  for (const char* file : {"labels/job_1.pdf", "belege/RE-1.pdf", "packlisten/p.pdf", "exports/e.pdf", "logs/x.pdf"})
    std::ofstream(data / file) << "%PDF-1.4\n";
  test::TempDir outside;
  std::ofstream(outside.path() / "fremd.pdf") << "%PDF-1.4\n";
  // The three links all sit in labels and end in .pdf but lead to different places: out of the
  // data directory, to another document folder and to the database. The target decides, not the
  // place or name of the link.
  fs::create_symlink(outside.path() / "fremd.pdf", data / "labels" / "link-hinaus.pdf");
  fs::create_symlink(data / "belege" / "RE-1.pdf", data / "labels" / "link-beleg.pdf");
  fs::create_symlink(data / "parcelwren.db", data / "labels" / "link-db.pdf");

  // Allowed: files in the four document folders, also through a link that
  // stays among them; answered by their real place.
  struct Allowed {
    fs::path given, real;
  };
  // The path with ".." leaves labels but ends in belege, so it is accepted once resolved.
  const std::vector<Allowed> allowed = {
      {data / "labels/job_1.pdf", data / "labels/job_1.pdf"},
      {data / "belege/RE-1.pdf", data / "belege/RE-1.pdf"},
      {data / "packlisten/p.pdf", data / "packlisten/p.pdf"},
      {data / "exports/e.pdf", data / "exports/e.pdf"},
      {data / "labels/../belege/RE-1.pdf", data / "belege/RE-1.pdf"},
      {data / "labels/link-beleg.pdf", data / "belege/RE-1.pdf"},
  };
  for (const auto& a : allowed) {
    auto r = commands::program_document(data, a.given.string());
    ASSERT_TRUE(r) << a.given << ": " << r.error();
    // Compared in canonical form because the temporary data directory may itself be reached
    // through a link.
    EXPECT_EQ(*r, fs::canonical(a.real));
  }
  // Everything else, with the reason the commands show.
  struct Refused {
    fs::path given;
    std::string reason;
  };
  const std::string not_inside = "liegt nicht im App-Datenverzeichnis";
  const std::string no_folder = "liegt nicht in einem Dokumentordner der App";
  // The checks run from the outside in: first whether the path lies in the data directory, then
  // whether it lies in a document folder, and only then whether the file exists. A missing file in
  // belege therefore gets the system's error text. The labels folder itself does not lie inside a
  // document folder and is refused as well.
  const std::vector<Refused> refused = {
      {outside.path() / "fremd.pdf", not_inside},
      {data / "labels/link-hinaus.pdf", not_inside},
      {data / "labels/../../fremd.pdf", not_inside},  // decided before the file is looked at
      {data / "labels/../parcelwren.db", no_folder},
      {data / "labels/link-db.pdf", no_folder},
      {data / "logs/x.pdf", no_folder},
      {data / "labels", no_folder},
      {data / "belege/fehlt.pdf", std::strerror(ENOENT)},
      {"labels/job_1.pdf", not_inside},  // only whole paths the program handed out
  };
  // This directory passes both location checks and is stopped only by the last one, which wants a
  // regular file.
  fs::create_directories(data / "labels/ordner");
  for (const auto& r : refused) {
    auto got = commands::program_document(data, r.given.string());
    ASSERT_FALSE(got) << r.given;
    EXPECT_EQ(got.error(), r.reason) << r.given;
  }
  EXPECT_EQ(commands::program_document(data, (data / "labels/ordner").string()).error(), "keine Datei");

  // The commands answer their own texts before anything is opened or printed.
  const std::string db = (data / "parcelwren.db").string();
  // The two commands share the reason, but only open_pdf adds the path to its text.
  EXPECT_EQ(error_text(call(*s.app, "open_pdf", {{"path", db}})),
            "PDF konnte nicht geöffnet werden (" + no_folder + "): " + db);
  EXPECT_EQ(error_text(call(*s.app, "print_pdf_a4", {{"path", db}})),
            "PDF konnte nicht geöffnet werden (" + no_folder + ").");
  // Outside the folder a missing file and an existing one get the same text:
  // the answer must not tell which files exist elsewhere on the computer.
  const std::string gone = (outside.path() / "weg.pdf").string();
  EXPECT_EQ(error_text(call(*s.app, "open_pdf", {{"path", gone}})),
            "PDF konnte nicht geöffnet werden (liegt nicht im App-Datenverzeichnis): " + gone);
  // Cuts the text at the first closing bracket, just after the reason. What follows in open_pdf is
  // the path, which differs between the two calls and would spoil the comparison.
  const auto reason = [&](const char* cmd, const char* path) {
    const std::string text = error_text(call(*s.app, cmd, {{"path", path}}));
    return text.substr(0, text.find(')'));
  };
  for (const char* cmd : {"open_pdf", "print_pdf_a4"})
    EXPECT_EQ(reason(cmd, "/etc/shadow"), reason(cmd, "/etc/gibt-es-nicht.pdf")) << cmd;
}

TEST(PrinterCommands, WithoutAReachableSchedulerTheyAnswerProblems) {
  test::SetUpApp s;
  const std::string socket = (s.dir.path() / "no-cups.sock").string();
  // Lives until the end of the test, so all commands below meet the missing socket.
  test::CupsServerOverride no_cups(socket);
  const std::string unreachable = "Druckerliste: CUPS nicht erreichbar (" + socket + ").";
  EXPECT_EQ(error_text(call(*s.app, "list_printers")), unreachable);
  EXPECT_EQ(error_text(call(*s.app, "list_printer_infos")), unreachable);
  // The status command does not fail: it answers a complete record and puts the trouble into
  // problem, whereas the two list commands answer an error.
  EXPECT_EQ(call(*s.app, "printer_status", {{"name", "Zebra_ZPL"}}).json,
            R"({"name":"Zebra_ZPL","found":false,"state":"unknown","reasons":[],)"
            R"("problem":"Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten"})");
  // A4 printing without a packing-list printer asks for the default printer.
  fs::create_directories(s.app->data_dir() / "belege");
  // The file has to lie in a document folder, otherwise the command would stop at the location
  // check and never get to the printer.
  const fs::path pdf = s.app->data_dir() / "belege" / "RE-1.pdf";
  std::ofstream(pdf) << "%PDF-1.4\n";
  // Written directly into the table because saving through the command would trim the blanks. A
  // name of blanks only must count as no printer.
  exec_sql(*s.app, "INSERT INTO settings (key, value) VALUES ('printer_packing_list', '   ')");
  // The file holds nothing but a header line, yet the printer error is the one shown: the default
  // printer is looked up before the contents are examined.
  EXPECT_EQ(error_text(call(*s.app, "print_pdf_a4", {{"path", pdf.string()}})),
            "Standarddrucker: CUPS nicht erreichbar (" + socket + ").");
}

// ---------- against the private scheduler ----------

class PrintingCommandsCups : public ::testing::Test {
 protected:
  // The app in s_ is a member and already built when this runs; a skip prevents only the test
  // body.
  void SetUp() override {
    if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  }
  test::SetUpApp s_;
};

TEST_F(PrintingCommandsCups, PrinterListsKindsAndStates) {
  const json names = json::parse(call(*s_.app, "list_printers").json);
  for (const char* q : {"Label_Driver", "Office_A4", "Zebra_ZPL"})
    EXPECT_NE(std::ranges::find(names, json(q)), names.end()) << q << " in " << names;
  // Json is used here instead of json because the text from dump() is compared below with the keys
  // in the order they were sent; nlohmann::json would sort them by name.
  const Json infos = Json::parse(call(*s_.app, "list_printer_infos").json);
  // Must hold before the loop indexes both lists with the same i. The loop then requires the same
  // order in both, so a caller may combine them by position.
  ASSERT_EQ(infos.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(infos[i]["name"].get<std::string>(), names[i]);
  const auto office = std::ranges::find_if(infos, [](const Json& j) { return j["name"] == "Office_A4"; });
  ASSERT_NE(office, infos.end());
  // The delimiter j is needed because the hint ends in a bracket followed by a quote, which would
  // close a plain raw string.
  EXPECT_EQ(office->dump(), R"j({"name":"Office_A4","class":"office","hint":"Bürodrucker (A4)","max_width_mm":297.0,)j"
                            R"j("supports_a4":true,"supports_4x6":false,"zpl":false,"no_zpl":false})j");
  const auto zebra = std::ranges::find_if(infos, [](const Json& j) { return j["name"] == "Zebra_ZPL"; });
  ASSERT_NE(zebra, infos.end());
  EXPECT_EQ((*zebra)["zpl"], true);
  // A ready printer has problem null, not an empty text.
  EXPECT_EQ(call(*s_.app, "printer_status", {{"name", "Office_A4"}}).json,
            R"({"name":"Office_A4","found":true,"state":"idle","reasons":[],"problem":null})");
  // The scheduler answers here, so an empty name is reported as not found and not as an
  // unreachable service.
  EXPECT_EQ(json::parse(call(*s_.app, "printer_status", {{"name", ""}}).json)["problem"],
            "im System nicht gefunden — in den Einstellungen neu auswählen");
}

TEST_F(PrintingCommandsCups, A4PrintGoesToTheTrimmedPackingListPrinterOrTheDefault) {
  const fs::path dir = s_.app->data_dir() / "packlisten";
  fs::create_directories(dir);
  // A real PDF is needed because printing examines the file first; its page is label-sized, so the
  // A4 in the job options cannot come from the page.
  printing::LabelRecord r;
  r.id = 1;
  r.title = "Packliste";
  auto doc = printing::render_item_label_pdf(r, 101.6f, 152.4f);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(printing::save_pdf_file(*doc, dir / "packliste.pdf"));
  const std::string path = (dir / "packliste.pdf").string();
  // The blanks around the name must be removed before the queue is looked up. The label size of 62
  // × 29 mm is set to show that it has no influence on A4 printing.
  exec_sql(*s_.app, "INSERT INTO settings (key, value) VALUES ('printer_packing_list', ' Zebra_ZPL '), "
                    "('label_width_mm', '62.0'), ('label_height_mm', '29.0')");
  // Set up before the first print, so that both jobs can be collected from it further down.
  test::CaptureFolder capture;
  EXPECT_EQ(call(*s_.app, "print_pdf_a4", {{"path", path}}).json, "null");
  // From here on the printer setting is blank and the same command has to fall back to the default
  // queue. The order of the two prints matters, since the checks below expect the Zebra job first.
  exec_sql(*s_.app, "UPDATE settings SET value = '  ' WHERE key = 'printer_packing_list'");
  EXPECT_EQ(call(*s_.app, "print_pdf_a4", {{"path", path}}).json, "null");
  const auto jobs = capture.wait_for(2, std::chrono::seconds(30));
  // Guards the indexing of jobs[0] and jobs[1].
  ASSERT_EQ(jobs.size(), 2u);
  // Always A4 portrait, stretched: on the driverless queue as a free format
  // (the file arrives unchanged), on the default office printer as its A4 paper.
  EXPECT_TRUE(jobs[0].has_option("media=Custom.210x297mm")) << jobs[0].options;
  // The queue has no driver that would convert the PDF, so the capture must equal the file byte
  // for byte. For the office queue only the options are compared.
  EXPECT_EQ(jobs[0].bytes, test::read_file(dir / "packliste.pdf"));
  EXPECT_TRUE(jobs[1].has_option("media=A4")) << jobs[1].options;
  for (const auto& j : jobs) {
    // A packing list is sent under the same job title as a label, since the title does not depend
    // on the kind of document.
    EXPECT_EQ(j.title, "Verkaufsetikett");
    EXPECT_TRUE(j.has_option("print-scaling=fill")) << j.options;
    EXPECT_TRUE(j.has_option("orientation-requested=3")) << j.options;
  }
}

}  // namespace
}  // namespace pw
