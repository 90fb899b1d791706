// The session CSV export against a real database file: the bytes of the file
// (mark, header, columns, order, quoting), the file name, the folder it lands
// in, and that the file manager is asked to show it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "commands/export.h"
#include "system/user_folders.h"
#include "test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::call;


// Plays the desktop's file manager on the session bus and records the items
// it is asked to show, so the export's reveal step is seen without opening
// any window.
class FakeFileManager {
 public:
  // Returns only after run() has set ctx_, loop_ and available_, because a test asks available()
  // at once and the destructor reads loop_.
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The condition covers a wake-up without cause and also a thread that was ready before the
    // wait began.
    cv_.wait(lock, [this] { return started_; });
  }
  // Posts the quit into the thread's own context instead of calling it here. A quit made before
  // g_main_loop_run would be lost, while a posted one waits until the loop runs. Without a loop,
  // run() ends by itself and joining is enough.
  ~FakeFileManager() {
    if (loop_) g_main_context_invoke(ctx_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }
  // Needs no lock: the value is written before started_ is set under the mutex, and the
  // constructor waits for that.
  bool available() const { return available_; }
  // Hands out a copy, since on_call can append from the loop's thread while the test compares.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // The argument types here, "as" and then "s", must agree with the format string that on_call
  // unpacks.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
      "</method></interface></node>";

  // Runs on the thread of run(), because the object is registered while that thread's context is
  // the default one. It notes the URIs in the order sent and then replies, so a caller that waits
  // for the reply finds them in shown().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string_view(method) == "ShowItems") {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      // The iterator is allocated here and must be freed below. The "&s" strings are only borrowed
      // from params, which is why shown_ stores copies.
      g_variant_get(params, "(as&s)", &it, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(it, "&s", &uri)) self->shown_.emplace_back(uri);
      g_variant_iter_free(it);
    }
    // An empty reply is still needed, or a caller waiting for an answer would run into its
    // time-out.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // The thread's whole life: connect, register the object, claim the name, report the result,
  // serve until told to quit, then undo the steps in reverse. With no bus, or with the name
  // already taken, it reports available_ as false and skips the serving.
  void run() {
    ctx_ = g_main_context_new();
    // Must come before the registration, since GDBus delivers an object's calls to the context
    // that was the thread's default when it was registered.
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint reg = 0;
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a call sent as soon as the name
      // appears already finds its target.
      reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        // Both parts are needed: a name without an object answers nothing, and an object without
        // the name is not the one asked.
        available_ = reg != 0 && code == 1;  // primary owner
        g_variant_unref(r);
      }
    }
    // A null loop_ later tells both run() and the destructor that there is nothing to serve or to
    // quit.
    if (available_) loop_ = g_main_loop_new(ctx_, FALSE);
    {
      // Set under the mutex so that the notification cannot fall between the constructor's check
      // and its sleep.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    cv_.notify_all();
    if (loop_) {
      g_main_loop_run(loop_);
      // The session bus connection is shared within the process and may outlive this object. If it
      // kept the name, the next fixture's request would report a name already owned instead of
      // code 1, and its test would be skipped.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      g_main_loop_unref(loop_);
    }
    // reg is non-zero only when bus was obtained. After this call no method call can reach on_call
    // with a pointer to this object.
    if (reg) g_dbus_connection_unregister_object(bus, reg);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool available_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Seventeen columns, so each expected line below holds sixteen separating semicolons, empty fields
// included.
constexpr std::string_view kHeader =
    "Laufnummer;Session;Verkaufszeit (UTC);Käufer;Klarname;Artikel;Menge;Einzelpreis;Format;Bestell-ID;Fach;"
    "Etikett gedruckt;Gepackt;Zahlungsstatus;PLZ;Ort;Land\n";

// Three sessions (the second started earlier than the first, the third has
// no items), buyers whose texts need quoting or a formula guard, a cancelled
// order, and an order without a session.
constexpr const char* kFixture = R"SQL(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Shop', 'ref');
INSERT INTO sessions (id, title, started_at) VALUES
  (1, 'Sonntag Abend', '2026-03-01 18:00:00'),
  (2, '=Live "Spezial"', '2026-02-01 18:00:00'),
  (3, 'Leer', '2026-03-05 18:00:00');
INSERT INTO buyers (id, account_id, external_id, full_name, postal_code, city, country_code) VALUES
  (1, 1, 'anna_k', 'Anna Köhler', '10115', 'Berlin', 'DE'),
  (2, 1, 'bob;smith', NULL, NULL, '-Ort', NULL),
  (3, 1, '@hans', 'Hans "Hanni" Weiß', '80331', 'München', 'AT');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, raw_json) VALUES
  (1, 1, 1, 1, '11-1', '2026-03-01T18:05:00.000Z', 'paid', '27.50', '{}'),
  (2, 1, 1, 2, '11-2', '2026-03-01T18:07:00.000Z', 'cancelled', NULL, '{}'),
  (3, 1, 2, 3, '11-3', '2026-02-01T18:10:00.000Z', 'pending', '-5.00', '{}'),
  (4, 1, NULL, 1, '11-4', '2026-01-15T09:00:00.000Z', 'paid', '1.00', '{}');
INSERT INTO order_items (id, order_id, sequence_no, external_id, title, quantity, unit_price, sold_format, storage_slot, printed_at, packed_at) VALUES
  (1, 1, 2, 'L1', 'Vase', 1, '12.5', 'AUCTION', 'Fach C3', '2026-03-01 18:06:00', NULL),
  (2, 1, 1, 'L2', 'Teller; 6 Stück', 2, '7.50', 'FIXED_PRICE', NULL, NULL, '2026-03-02 10:00:00'),
  (3, 2, 3, 'L3', '+49 Sammlerstück' || char(10) || 'zweite Zeile', 1, NULL, 'auction', NULL, NULL, NULL),
  (4, 3, 1, 'L4', 'Tuch' || char(13) || 'Rand', 3, '-5.00', 'AUCTION', '=A1', NULL, NULL),
  (5, 4, NULL, 'L5', char(9) || 'Tab vorn', 1, '1.00', 'BUY_IT_NOW', '', NULL, NULL);
)SQL";

// The expected lines, by item id.
const std::string kLine1 =
    "2;Sonntag Abend;2026-03-01T18:05:00.000Z;anna_k;Anna Köhler;Vase;1;12,5;Auktion;11-1;Fach C3;"
    "2026-03-01 18:06:00;;paid;10115;Berlin;DE\n";
// Running number 1 puts this item ahead of item 1, which has number 2. The semicolon in the title
// forces quotes, 7.50 gets a decimal comma, and FIXED_PRICE becomes "Sofortkauf".
const std::string kLine2 =
    "1;Sonntag Abend;2026-03-01T18:05:00.000Z;anna_k;Anna Köhler;\"Teller; 6 Stück\";2;7,50;Sofortkauf;11-1;;;"
    "2026-03-02 10:00:00;paid;10115;Berlin;DE\n";
// A cancelled order is exported like the others. The leading "+" and "-" get an apostrophe, the
// line break stays inside the quotes, and the NULL price and the lower-case "auction" both give
// empty fields.
const std::string kLine3 =
    "3;Sonntag Abend;2026-03-01T18:07:00.000Z;\"bob;smith\";;\"'+49 Sammlerstück\nzweite Zeile\";1;;;11-2;;;;"
    "cancelled;;\"'-Ort\";\n";
// The guard and the quoting combine here: the apostrophe goes in front and inner quotes are
// doubled. The price -5.00 begins with a minus too, but as a real number it becomes -5,00 without
// an apostrophe.
const std::string kLine4 =
    "1;\"'=Live \"\"Spezial\"\"\";2026-02-01T18:10:00.000Z;\"'@hans\";\"Hans \"\"Hanni\"\" Weiß\";\"Tuch\rRand\";3;"
    "-5,00;Auktion;11-3;\"'=A1\";;;pending;80331;München;AT\n";
// Without a session, both the running number and the session title are empty. A leading tab is
// guarded like a formula sign, and the format BUY_IT_NOW, not one of the two translated ones,
// gives an empty field.
const std::string kLine5 =
    ";;2026-01-15T09:00:00.000Z;anna_k;Anna Köhler;\"'\tTab vorn\";1;1,00;;11-4;;;;paid;10115;Berlin;DE\n";

// Each test gets its own home directory, settings and database. The order of the members matters:
// home must exist before the two variables point into it, and these must be set before the app
// starts.
class ExportCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    // No user-dirs.dirs is written here, so this folder is what makes the export choose
    // ~/Downloads.
    fs::create_directories(downloads());
    auto c = s.app->db().lock();
    ASSERT_TRUE(c->exec_batch(kFixture));
  }

  fs::path downloads() const { return home.path() / "Downloads"; }

  // Runs the export; the reply's path and row count.
  std::pair<fs::path, int64_t> export_ok(const json& args) {
    auto a = call(*s.app, "export_session_csv", args);
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    // EXPECT does not leave the function, and the error text is no object with a path. The caller
    // then gets an empty path and 0 rows.
    if (a.status != Answer::Status::Ok) return {};
    auto j = json::parse(a.json);
    // Looks at the raw text because parsing sorts the keys and would hide their order in the
    // reply.
    EXPECT_EQ(a.json.find("{\"path\":"), 0u) << a.json;
    return {fs::path(j["path"].get<std::string>()), j["rows"].get<int64_t>()};
  }

  std::string error_of(const json& args) {
    auto a = call(*s.app, "export_session_csv", args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << a.json;
    // A failed answer carries its message as a plain JSON string, not as an object.
    return json::parse(a.json).get<std::string>();
  }

  // Present in every test, so no export tries to open a real file manager.
  FakeFileManager fm;
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  test::SetUpApp s;
};

TEST_F(ExportCsv, OneSessionWritesItsItemsQuotedAndGuarded) {
  auto [path, rows] = export_ok({{"sessionId", 1}});
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(path.parent_path(), downloads());
  // Lines follow the running number across orders: items 2 and 1 of the first order, then item 3
  // of the second.
  EXPECT_EQ(test::read_file(path), std::string(kBom) + std::string(kHeader) + kLine2 + kLine1 + kLine3);
}

// A price from eBay that is no number must not run as a formula either.
TEST_F(ExportCsv, PricesThatAreNoNumberAreGuardedToo) {
  // Covers both sides of the guard: two texts that a spreadsheet would take for formulas, and a
  // negative number that must pass unguarded.
  test::exec_sql(*s.app, R"sql(
    UPDATE order_items SET unit_price = '=HYPERLINK("http://x")' WHERE id = 1;
    UPDATE order_items SET unit_price = '@1' WHERE id = 2;
    UPDATE order_items SET unit_price = '-3.50' WHERE id = 3;)sql");
  auto [path, rows] = export_ok({{"sessionId", 1}});
  const std::string csv = test::read_file(path);
  EXPECT_TRUE(csv.contains(R"csv(;"'=HYPERLINK(""http://x"")";)csv")) << csv;
  EXPECT_TRUE(csv.contains(";\"'@1\";")) << csv;
  EXPECT_TRUE(csv.contains(";-3,50;")) << "a negative number of ours stays a number: " << csv;
}

TEST_F(ExportCsv, AllSessionsPutItemsWithoutSessionFirstThenSessionsByStart) {
  // A missing sessionId and an explicit null both mean all sessions.
  for (const json& args : {json::object(), json{{"sessionId", nullptr}}}) {
    auto [path, rows] = export_ok(args);
    EXPECT_EQ(rows, 5);
    EXPECT_TRUE(path.filename().string().starts_with("parcelwren_alle-sessions_")) << path;
    // Item 5 has no session and leads, then comes session 2 from February, then session 1 from
    // March, although its id is lower.
    EXPECT_EQ(test::read_file(path),
              std::string(kBom) + std::string(kHeader) + kLine5 + kLine4 + kLine2 + kLine1 + kLine3);
  }
}

TEST_F(ExportCsv, SessionsStartedInTheSameSecondStayApart) {
  {
    // The inner block gives the database back before the export asks for it.
    auto c = s.app->db().lock();
    ASSERT_TRUE(c->exec_batch(R"SQL(
      UPDATE sessions SET started_at = '2026-03-01 18:00:00' WHERE id = 2;
      UPDATE order_items SET sequence_no = 2 WHERE id = 4;)SQL"));
  }
  auto [path, rows] = export_ok(json::object());
  const std::string text = test::read_file(path);
  // Session 1 holds running numbers 1 to 3, session 2 number 2: its line must
  // not slip between those of session 1.
  EXPECT_LT(text.find(kLine3), text.find("\"'@hans\"")) << text;
}

TEST_F(ExportCsv, EmptyOrUnknownSessionGivesHeaderOnly) {
  struct Case {
    int64_t session;
    const char* slug;
  };
  // Session 3 exists and lends its title to the file name. Session 999 does not exist, yet this is
  // no error: the name falls back to "session".
  for (const Case& c : {Case{3, "leer"}, Case{999, "session"}}) {
    auto [path, rows] = export_ok({{"sessionId", c.session}});
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(test::read_file(path), std::string(kBom) + std::string(kHeader));
    EXPECT_TRUE(path.filename().string().starts_with(std::string("parcelwren_") + c.slug + "_")) << path;
  }
}

TEST(ExportSlug, EveryOtherCharacterBecomesOneDash) {
  struct Case {
    const char* title;
    const char* slug;
  };
  // One dash per character, not per byte: "ö" and "ß" take two bytes each in UTF-8 but "Größe"
  // gives "gr--e". Runs are not merged, so space, emoji, space give three dashes, while dashes at
  // either end are cut off.
  for (const Case& c : {Case{"Sonntag Abend", "sonntag-abend"}, Case{"Größe 42", "gr--e-42"},
                        Case{"  Flohmarkt!! ", "flohmarkt"}, Case{"A--B", "a--b"}, Case{"💎 Schmuck", "schmuck"},
                        Case{"Live 🎉 Show", "live---show"}, Case{"!!!", ""}, Case{"", ""}})
    EXPECT_EQ(commands::slugify_text(c.title), c.slug) << c.title;
}

TEST_F(ExportCsv, FileNameCarriesTheLocalMinute) {
  {
    auto c = s.app->db().lock();
    // A title without a usable character gives an empty slug, hence the two underscores in a row
    // in the pattern below.
    ASSERT_TRUE(c->exec_batch("UPDATE sessions SET title = '?!' WHERE id = 3"));
  }
  std::time_t before = 0, after = 0;
  fs::path path;
  {
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ. The second call, after the block has restored the
    // variable, does the same for the tests that follow.
    tzset();
    before = std::time(nullptr);
    path = export_ok({{"sessionId", 3}}).first;
    after = std::time(nullptr);
  }
  tzset();
  std::smatch m;
  const std::string name = path.filename().string();
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(parcelwren__(\d{8})-(\d{4})\.csv)"))) << name;

  // Berlin is one or two hours ahead of UTC, never the same hour.
  std::tm utc{};
  gmtime_r(&before, &utc);
  const int stamp_minutes = std::stoi(m[2].str().substr(0, 2)) * 60 + std::stoi(m[2].str().substr(2));
  const int utc_minutes = utc.tm_hour * 60 + utc.tm_min;
  // Brings the difference into 0 to 1439 so that midnight does no harm: 00:30 in Berlin against
  // 23:30 UTC is 30 - 1410 = -1380, which becomes 60.
  const int ahead = ((stamp_minutes - utc_minutes) % 1440 + 1440) % 1440;
  // The minute can turn between taking the time and naming the file. A start at 10:59:59 UTC with
  // a stamp from one second later is 61 minutes ahead, not 60.
  const int slack = static_cast<int>((after - before) / 60) + 1;
  EXPECT_TRUE((ahead >= 60 && ahead <= 60 + slack) || (ahead >= 120 && ahead <= 120 + slack)) << name;
}

TEST_F(ExportCsv, SecondExportInTheSameMinuteReplacesTheFile) {
  // The file name only holds the minute, so two exports share it unless the minute turns in
  // between; then the pair is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Clears what an earlier attempt left, or the count of one file below would fail.
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    auto [first, rows1] = export_ok({{"sessionId", 1}});
    {
      auto c = s.app->db().lock();
      ASSERT_TRUE(c->exec_batch("DELETE FROM order_items WHERE id = 3"));
    }
    auto [second, rows2] = export_ok({{"sessionId", 1}});
    if (first != second) continue;  // the minute turned between the two calls
    EXPECT_EQ(rows2, 2);
    // The second export is shorter than the first, so leftover bytes of the old file would show
    // here.
    EXPECT_EQ(test::read_file(second), std::string(kBom) + std::string(kHeader) + kLine2 + kLine1);
    // Nothing but the one file: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator{}), 1);
    return;
  }
  FAIL() << "three exports in a row never shared a minute";
}

TEST_F(ExportCsv, DatabaseErrorWritesNoFile) {
  {
    auto c = s.app->db().lock();
    // A blob in a text column makes reading fail in the middle of the session's rows. The folder
    // must stay empty, without even a partial file.
    ASSERT_TRUE(c->exec_batch("UPDATE order_items SET title = X'00ff' WHERE id = 2"));
  }
  EXPECT_TRUE(error_of({{"sessionId", 1}}).starts_with("Datenbankfehler: Unerwarteter Spaltentyp"));
  EXPECT_TRUE(fs::is_empty(downloads()));
}

// Where the file lands: the user-dirs entry, else ~/Downloads, else the data
// directory's "exports" folder.
TEST_F(ExportCsv, FolderChoice) {
  const fs::path elsewhere = home.path() / "elsewhere";
  struct Case {
    const char* what;
    std::optional<std::string> user_dirs;  // text of user-dirs.dirs, none: no file
    bool downloads_exists;
    fs::path expected;
  };
  const fs::path exports = s.app->data_dir() / "exports";
  // "Herunterladen", "b" and the folder with quotes in its name do not exist beforehand, so these
  // cases also show that the export creates its target. An entry wins even when ~/Downloads
  // exists, and its escaped quotes and closing slash are resolved.
  const std::vector<Case> cases = {
      {"entry below $HOME", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n",
       false, home.path() / "Herunterladen"},
      {"absolute entry, spaces around =", "  XDG_DOWNLOAD_DIR = \"" + elsewhere.string() + "/Mein \\\"DL\\\"/\"\n",
       true, elsewhere / "Mein \"DL\""},
      {"later line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", true, home.path() / "b"},
      {"relative entry is ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", true, home.path() / "Downloads"},
      {"$HOMEX is no $HOME", "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", false, exports},
      {"no file, ~/Downloads", std::nullopt, true, home.path() / "Downloads"},
      {"nothing at all", std::nullopt, false, exports},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path());
    fs::create_directories(home.path() / ".config");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the export reads it.
    if (c.user_dirs) std::ofstream(home.path() / ".config" / "user-dirs.dirs") << *c.user_dirs;
    if (c.downloads_exists) fs::create_directories(home.path() / "Downloads");
    auto [path, rows] = export_ok({{"sessionId", 1}});
    EXPECT_EQ(path.parent_path(), c.expected);
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(fs::is_regular_file(path));
  }
}

TEST_F(ExportCsv, ConfigHomeIsHonouredAndAFolderThatCannotBeMadeFails) {
  const fs::path config = home.path() / "anderswo";
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/datei/dl\"\n";
  // A plain file stands where the entry needs a directory, so "datei/dl" cannot be created. Once
  // it is removed, the same entry works and both levels are made.
  std::ofstream(home.path() / "datei") << "im Weg";
  EXPECT_TRUE(error_of({{"sessionId", 1}}).starts_with("Dateizugriff fehlgeschlagen: "));

  fs::remove(home.path() / "datei");
  auto [path, rows] = export_ok({{"sessionId", 1}});
  EXPECT_EQ(path.parent_path(), home.path() / "datei" / "dl");
}

TEST_F(ExportCsv, FileManagerIsAskedToShowTheFile) {
  if (!fm.available()) GTEST_SKIP() << "no session bus";
  auto [path, rows] = export_ok({{"sessionId", 1}});
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Read straight after the export's answer, so the request must have been served by then. Exactly
  // one URI is expected, because fm is new for each test.
  EXPECT_EQ(fm.shown(), std::vector<std::string>{uri});
  g_free(uri);
}

}  // namespace
}  // namespace pw
