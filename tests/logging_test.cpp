// The log file: line format, filter by origin, rotation at 2 MiB, and the
// start of logging in the setup step.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "logging/log.h"
#include "main/startup.h"
#include "system/atomic_file.h"
#include "test_support.h"

namespace pw::logging {
namespace {

using test::read_file;
using test::TempDir;

TEST(LogLine, LevelPaddedAndOwnPrefixesStripped) {
  EXPECT_EQ(format_line("2025-03-07 18:04:59", Level::Warn, "parcelwren_lib::printing::queue", "Druckqueue: x"),
            "2025-03-07 18:04:59 WARN  printing::queue — Druckqueue: x");
  EXPECT_EQ(format_line("t", Level::Error, "hyper::client", "m"), "t ERROR hyper::client — m");
  const struct {
    const char* target;
    const char* shown;
  } targets[] = {
      {"parcelwren_lib::parcelwren::ui", "ui"},
      {"parcelwren_lib::parcelwren_lib::db", "db"},
      {"parcelwren::main", "main"},
      {"parcelwrenx::a", "parcelwrenx::a"},
      {"webkit::net", "webkit::net"},
  };
  for (const auto& t : targets) EXPECT_EQ(strip_target(t.target), t.shown) << t.target;
}

// Outside text in a message (an order id from eBay) cannot forge a record.
TEST(LogLine, LineBreaksInTheMessageAreWrittenAsEscapes) {
  EXPECT_EQ(format_line("t", Level::Warn, "parcelwren_lib::sync", "Bestellung 1\n2025-01-01 00:00:00 ERROR x — y\r"),
            "t WARN  sync — Bestellung 1\\n2025-01-01 00:00:00 ERROR x — y\\r");
}

// Outside text steers no terminal that shows the log or standard error:
// every C0 and C1 control, DEL and every byte that is no UTF-8 is written as
// an escape; printable text of any script stays as it is.
TEST(LogLine, ControlCharactersOfOutsideTextAreEscaped) {
  const struct {
    const char* what;
    std::string message;
    const char* written;
  } cases[] = {
      {"clear screen and title", "JJD\x1b[2J\x1b]0;pwned\x07", "JJD\\x1b[2J\\x1b]0;pwned\\x07"},
      {"tab, NUL, backspace, DEL", std::string("a\tb\0c\bd\x7f", 8), "a\\tb\\x00c\\x08d\\x7f"},
      {"C1 CSI and NEL as characters", "x\xc2\x9b" "31m\xc2\x85y", "x\\u009b31m\\u0085y"},
      {"a lone C1 byte (no UTF-8)", "x\x9b" "31m", "x\\x9b31m"},
      {"printable text stays", "Grüße — 12,50 € \xc2\xa0ok", "Grüße — 12,50 € \xc2\xa0ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line("t", Level::Info, "parcelwren_lib::shipping::purchase", c.message),
              std::string("t INFO  shipping::purchase — ") + c.written)
        << c.what;
  // The cut comes first: an escape is never cut in half.
  const std::string line =
      format_line("t", Level::Info, "parcelwren_lib::x", std::string(kMaxMessageChars - 1, 'x') + "\x1b\x1b");
  EXPECT_TRUE(line.ends_with("x\\x1b…")) << line.substr(line.size() - 20);
}

// A long message is cut on whole characters; a byte that starts none counts
// as one character, whatever length its bits claim, so the characters after
// it are neither swallowed nor let past the cut.
TEST(LogLine, TheCutCountsAByteThatIsNoUtf8AsOneCharacter) {
  const std::string fill(kMaxMessageChars - 2, 'a');
  const struct {
    const char* what;
    std::string tail;
    const char* written;
  } cases[] = {
      {"a lead byte of three before ASCII", "\xE2" "ZYX", "\\xe2Z…"},
      {"a lead byte of four before ASCII", "\xF0" "abcd", "\\xf0a…"},
      {"a lead byte of two before ASCII", "b\xC3" "cd", "b\\xc3…"},
      {"a sequence broken off after two bytes", "\xE2\x82" "x", "\\xe2\\x82…"},
      {"a lone continuation byte", "\x80" "bcd", "\\x80b…"},
      {"whole characters are not split", "ä€x", "ä€…"},
      {"ill-formed bytes at the very end", "\xF0\x9F", "\\xf0\\x9f"},
  };
  const std::string head = "t INFO  x — " + fill;
  for (const auto& c : cases) {
    const std::string line = format_line("t", Level::Info, "parcelwren_lib::x", fill + c.tail);
    ASSERT_TRUE(line.starts_with(head)) << c.what;
    EXPECT_EQ(line.substr(head.size()), c.written) << c.what;
  }
}

// Every module of the program names its target by its module path; the one
// spelling with the prefix the file filters on is made in one place, so no
// module's INFO lines can miss the file for a target spelled by hand.
TEST(LogTarget, OneSpellingThatTheFileTakesFromInfo) {
  static constexpr Target target{"shipping::purchase"};
  static_assert(target.view() == "parcelwren_lib::shipping::purchase");
  EXPECT_TRUE(FileLogger::enabled(Level::Info, target.view()));
  EXPECT_EQ(format_line("t", Level::Info, target.view(), "m"), "t INFO  shipping::purchase — m");
  // A message from outside (a whole server answer) is cut, not written whole.
  const std::string line = format_line("t", Level::Error, target.view(), std::string(512 * 1024, 'x'));
  EXPECT_LT(line.size(), kMaxMessageChars + 64);
  EXPECT_TRUE(line.ends_with("x…"));
}

TEST(LogFilter, OwnModulesFromInfoOthersFromWarn) {
  const struct {
    Level level;
    const char* target;
    bool taken;
  } cases[] = {
      {Level::Info, "parcelwren_lib::sync::worker", true},  {Level::Debug, "parcelwren_lib::sync::worker", false},
      {Level::Info, "gtk", false},                          {Level::Warn, "gtk", true},
      {Level::Error, "libsoup", true},                      {Level::Trace, "parcelwren_lib::ui", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileLogger::enabled(c.level, c.target), c.taken) << c.target;
}

// The module paths the sources name as log targets: a Target constant, a
// path given straight to info/warn/error, or the level-first form of write.
std::set<std::string> module_paths_named_in(const std::filesystem::path& folder) {
  static const std::regex kNamed(
      R"re((?:\bTarget\s+\w+\s*\{\s*"([^"]*)")|(?:\b(?:info|warn|error)\(\s*"([^"]*)")|(?:\bwrite\(\s*[^,()"]*,\s*"([^"]*)"))re");
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string text = read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), kNamed), end; it != end; ++it)
      for (size_t group = 1; group < it->size(); ++group)
        if ((*it)[group].matched) out.insert((*it)[group].str());
  }
  return out;
}

// Every target the program logs under reaches the file from INFO up and is
// shown as its module path: a module whose target were spelled so that the
// filter missed it would lose its INFO lines, as the shipping code once did.
TEST(LogTarget, EveryTargetTheSourcesNamePassesTheFilesInfoFilter) {
  const auto paths = module_paths_named_in(std::filesystem::path(PW_SOURCE_DIR) / "src");
  // The scan itself must see the program's targets, or it checks nothing.
  ASSERT_GE(paths.size(), 20u);
  for (const char* known : {"shipping::purchase", "sync::worker", "ui", "logging"})
    EXPECT_TRUE(paths.contains(known)) << known;
  for (const auto& path : paths) {
    const auto target = Target::of_module(path);
    ASSERT_TRUE(target) << "„" << path << "“ is no module path";
    EXPECT_TRUE(FileLogger::enabled(Level::Info, target->view())) << path;
    EXPECT_EQ(format_line("t", Level::Info, target->view(), "m"), "t INFO  " + path + " — m");
  }
  // The check would see a target spelled with the prefix by hand.
  EXPECT_FALSE(Target::of_module("parcelwren_lib::shipping"));
  EXPECT_FALSE(Target::of_module(""));
}

TEST(LogRotation, RotatesAtExactlyTwoMebibytes) {
  TempDir dir;
  const auto path = dir.path() / "app.log";
  const auto fill = [&](uintmax_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, 'x');
  };
  {
    fill(kRotateBytes - 1);
    FileLogger logger(path);
    logger.log(Level::Info, "parcelwren_lib::test", "angehängt");
    EXPECT_GT(std::filesystem::file_size(path), kRotateBytes);
    EXPECT_FALSE(std::filesystem::exists(logger.rotated_path()));
  }
  {
    { std::ofstream(dir.path() / "app.1.log") << "alte Generation\n"; }
    FileLogger logger(path);  // the file is now over the limit
    logger.log(Level::Info, "parcelwren_lib::test", "neue Datei");
    const std::string current = read_file(path);
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1);
    EXPECT_NE(current.find("neue Datei"), std::string::npos);
    const std::string previous = read_file(logger.rotated_path());
    EXPECT_TRUE(previous.ends_with("angehängt\n"));
    EXPECT_EQ(previous.find("alte Generation"), std::string::npos);
  }
}

TEST(LogRotation, MissingFolderLeavesLoggerWithoutFileUntilItExists) {
  TempDir dir;
  const auto path = dir.path() / "logs" / "app.log";
  FileLogger logger(path);
  logger.log(Level::Warn, "parcelwren_lib::test", "nur stderr");
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::create_directories(path.parent_path());
  logger.log(Level::Warn, "parcelwren_lib::test", "wieder in der Datei");
  EXPECT_NE(read_file(path).find("wieder in der Datei"), std::string::npos);
}

TEST(SetupStep, FirstStartCreatesLogAndDatabase) {
  test::SetUpApp s;
  const auto data = s.dir.path() / "de.parcelwren.app";
  const std::string log = read_file(data / "logs" / "app.log");
  const auto first_line = log.substr(0, log.find('\n'));
  EXPECT_TRUE(first_line.ends_with(" INFO  logging — App gestartet (Version 0.1.22, linux x86_64)")) << first_line;
  EXPECT_TRUE(std::filesystem::exists(data / "parcelwren.db"));
  ASSERT_NE(s.app->find_db(), nullptr);
  auto conn = s.app->db().lock();
  auto stmt = conn->prepare("PRAGMA user_version");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->get_i64(0), db::kSchemaVersion);
}

// Every App a process sets up (each test does) moves the one logger to its
// folder: the earlier folder's log file is closed, not left open beside it.
TEST(SetupStep, ASecondDataFolderTakesOverTheLogAndClosesTheFirstFile) {
  const auto open_count = [](const std::filesystem::path& file) {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec) == file) ++n;
    }
    return n;
  };
  test::SetUpApp first;
  const auto first_log = std::filesystem::canonical(first.dir.path() / "de.parcelwren.app" / "logs" / "app.log");
  EXPECT_EQ(open_count(first_log), 1);
  test::SetUpApp second;
  const auto second_log = std::filesystem::canonical(second.dir.path() / "de.parcelwren.app" / "logs" / "app.log");
  EXPECT_EQ(open_count(first_log), 0);
  EXPECT_EQ(open_count(second_log), 1);
  EXPECT_EQ(installed_logger()->path(), second.dir.path() / "de.parcelwren.app" / "logs" / "app.log");
  info("test", "nach dem Wechsel");
  EXPECT_NE(read_file(second_log).find("nach dem Wechsel"), std::string::npos);
  EXPECT_EQ(read_file(first_log).find("nach dem Wechsel"), std::string::npos);
}

TEST(SetupStep, DataDirectoryThatCannotBeCreatedStopsTheStart) {
  TempDir dir;
  { std::ofstream(dir.path() / "blocked") << "x"; }
  App app(dir.path() / "blocked" / "de.parcelwren.app");
  auto r = setup_app(app);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Datenbank konnte nicht geöffnet werden: Dateizugriff fehlgeschlagen: "))
      << r.error();
  EXPECT_EQ(app.find_db(), nullptr);
}

// A label or document write killed before its rename leaves a hidden
// temporary beside its target; the next start removes those and nothing else.
TEST(SetupStep, TemporariesOfKilledWritesAreRemovedAtTheNextStart) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path data = dir.path() / "de.parcelwren.app";
  struct File {
    fs::path path;
    bool stays;
  };
  const std::vector<File> files = {
      {data / "labels" / ".versand_7.pdf.tmp-4711-0", false},
      {data / "labels" / ".job_12.zpl.tmp-4711-3", false},
      {data / "belege" / "2026" / ".RE-2026-0001.pdf.tmp-815-12", false},
      {data / "packlisten" / ".Packliste 3.pdf.tmp-1-1", false},
      {data / "exports" / ".bestellungen.csv.tmp-22-0", false},
      {data / "labels" / "versand_7.pdf", true},                // the finished file
      {data / "labels" / ".versand_8.pdf.tmp-4711", true},      // not the temporaries' form
      {data / "labels" / ".versand_9.pdf.tmp-x1-0", true},      // nor this
      {data / "labels" / "versand_7.pdf.tmp-4711-0", true},     // not hidden
      {data / ".parcelwren.db.tmp-4711-0", true},               // outside the written folders
  };
  for (const auto& f : files) {
    fs::create_directories(f.path.parent_path());
    std::ofstream(f.path) << "x";
  }
  {
    App app(data);
    ASSERT_TRUE(setup_app(app, {.background_tasks = false}));
  }
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
  EXPECT_TRUE(read_file(data / "logs" / "app.log").contains("5 unvollständige Datei(en) abgebrochener Schreibvorgänge entfernt"));

  // The form is the one the writer gives its temporaries.
  auto temp = system::write_temporary_beside(data / "labels" / "versand_10.pdf", "%PDF");
  ASSERT_TRUE(temp);
  EXPECT_EQ(system::remove_abandoned_temporaries(data / "labels"), 1u);
  EXPECT_FALSE(fs::exists(*temp));
  EXPECT_EQ(system::remove_abandoned_temporaries(data / "fehlt"), 0u);
}

}  // namespace
}  // namespace pw::logging
