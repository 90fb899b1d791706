// Opening parcelwren.db: pragmas, migrations from every starting version,
// failures that leave the file untouched, and the constraints of the schema.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

#include "config/app_config.h"
#include "db/access.h"
#include "db/columns.h"
#include "db/db.h"
#include "test_support.h"

namespace pw::db {
namespace {

using test::TempDir;

// Returns the first column of the first row as an integer. step() answers on two levels: whether
// it ran, and whether there is a row; both are expected here.
int64_t scalar(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.has_value());
  auto row = s->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return s->get_i64(0);
}

// Like scalar, but for text. NULL comes back as an empty string, so queries that must tell the two
// apart wrap the column in coalesce(..., '-').
std::string text(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  auto row = s->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return s->get_text(0).value_or("");
}

// Leaves out names beginning with sqlite_, which SQLite gives to its own objects, such as the
// sequence table behind AUTOINCREMENT and the automatic indexes of unique keys.
std::set<std::string> names(Connection& c, const char* type) {
  std::set<std::string> out;
  auto s = c.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                     "' AND name NOT LIKE 'sqlite_%'");
  while (*s->step()) out.insert(*s->get_text(0));
  return out;
}

// A raw connection, bypassing open_database, to build files of older versions.
Connection raw_open(const std::filesystem::path& p) {
  return std::move(*Connection::open(p.string(), kOpenFlags));
}

void apply_up_to(Connection& c, int version) {
  for (int i = 1; i <= version; ++i)
    ASSERT_TRUE(c.exec_batch("BEGIN;" + migration_sql(i) + "\nPRAGMA user_version = " + std::to_string(i) + "; COMMIT;"));
}

TEST(OpenDatabase, NewFileGetsWholeSchemaAndPragmas) {
  TempDir dir;
  // The folder "nested" does not exist yet, so opening has to create it as well as the file.
  auto conn = open_database(dir.path() / "nested" / "parcelwren.db");
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(text(*conn, "PRAGMA journal_mode"), "wal");
  // Foreign keys and the busy timeout belong to the connection, not to the file, unlike the WAL
  // mode, so they must be set again at every opening.
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*conn, "PRAGMA busy_timeout"), 5000);
  // Compares the complete set, so a migration that adds or drops a table has to be reflected here;
  // the same goes for the indexes below.
  EXPECT_EQ(names(*conn, "table"),
            (std::set<std::string>{"accounts", "sessions", "buyers", "orders", "shipments", "order_items", "print_jobs",
                                   "package_sizes", "settings", "pickups", "documents", "document_items",
                                   "push_events", "left_out_orders"}));
  EXPECT_EQ(names(*conn, "index"),
            (std::set<std::string>{"idx_orders_session", "idx_orders_buyer", "idx_items_order", "idx_items_sequence",
                                   "idx_items_shipment", "idx_jobs_status", "idx_jobs_ref", "idx_shipments_session",
                                   "idx_shipments_status", "idx_shipments_pickup", "idx_documents_shipment",
                                   "idx_documents_buyer", "idx_documents_reference", "idx_push_events_kennung",
                                   "idx_orders_session_created", "idx_document_items_item", "idx_orders_created"}));
}

TEST(OpenDatabase, ColumnsOfChangedTablesAreInCreationOrder) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  // Lists the column names by cid, their position in the table.
  const auto columns = [&](const std::string& table) {
    std::vector<std::string> out;
    auto s = conn->prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    while (*s->step()) out.push_back(*s->get_text(0));
    return out;
  };
  const std::vector<std::string> shipments = {
      "id", "buyer_id", "session_id", "weight_kg", "length_cm", "width_cm", "height_cm", "package_type", "carrier",
      "service", "shipcloud_id", "tracking_number", "label_path", "label_format", "cost", "status",
      "tracking_reported", "created_at", "provider", "provider_shipment_id", "parcel_id", "shipping_option_code",
      "tracking_url", "label_error", "shipped_at", "pickup_id", "sendcloud_reference", "purchase_attempts",
      "purchase_unresolved", "cancel_requested", "purchase_sent_at", "foreign_label"};
  // The full list matters for shipments because that table gets rebuilt along the way: a column
  // lost or moved in the copying would show here.
  EXPECT_EQ(columns("shipments"), shipments);
  EXPECT_EQ(columns("print_jobs").back(), "next_attempt_at");
  EXPECT_EQ(columns("order_items").back(), "deferred_at");
  const auto docs = columns("documents");
  // With 18 columns the indexes run from 0 to 17, so the range from 14 to the end below holds
  // exactly the last four.
  ASSERT_EQ(docs.size(), 18u);
  EXPECT_EQ(docs[12], "reference_id");
  EXPECT_EQ(docs[13], "note");
  EXPECT_EQ(std::vector<std::string>(docs.begin() + 14, docs.end()),
            (std::vector<std::string>{"tax_mode", "tax_rate_percent", "sender", "contents"}));
}

TEST(OpenDatabase, FileAtVersion3GetsTheMigrationsFrom4On) {
  TempDir dir;
  const auto path = dir.path() / "p.db";
  {
    // The block closes the raw connection before open_database opens the same file.
    auto c = raw_open(path);
    apply_up_to(c, 3);
    // A trace of each later migration would fail if it ran twice; none exists yet.
    ASSERT_TRUE(c.exec_batch("INSERT INTO settings (key, value) VALUES ('marker', 'v3')"));
  }
  auto conn = open_database(path);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), db::kSchemaVersion);
  // The row written at version 3 is still there, so the file was upgraded in place and not created
  // afresh.
  EXPECT_EQ(text(*conn, "SELECT value FROM settings WHERE key = 'marker'"), "v3");
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM pragma_table_info('shipments') WHERE name = 'pickup_id'"), 1);
}

// A file of version 12 with shipments that rows of other tables point at:
// the rebuild keeps every row, column value and reference, and from then on
// an id once given out is never given out again, not even after the highest
// shipment was discarded (a reused id would repeat its Sendcloud reference).
TEST(OpenDatabase, ShipmentIdsAreNeverGivenOutTwiceAfterTheRebuild) {
  TempDir dir;
  const auto path = dir.path() / "p.db";
  {
    auto c = raw_open(path);
    // The rebuild comes after version 12, so these rows are written into the old form of the
    // table.
    apply_up_to(c, 12);
    // Shipment 3 has its weight and purchase reference filled in, shipment 7 has NULL there, and
    // their flags differ, so swapped columns would show. Items point at both shipments and the
    // document at 7, to prove that references survive the rebuild.
    ASSERT_TRUE(c.exec_batch(R"SQL(
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'L', 'k');
      INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b');
      INSERT INTO orders (id, account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
        VALUES (1, 1, 1, 'o-1', '2026-05-03 18:05:00', 'paid', '{}');
      INSERT INTO shipments (id, buyer_id, weight_kg, status, sendcloud_reference, purchase_attempts,
                             purchase_unresolved, cancel_requested, created_at)
        VALUES (3, 1, 1.25, 'draft', 'LS-ab-3-2', 2, 1, 0, '2026-05-03 19:00:00'),
               (7, 1, NULL, 'cancelled', NULL, 0, 0, 1, '2026-05-03 19:05:00');
      INSERT INTO order_items (id, order_id, shipment_id, sequence_no, external_id, title, quantity)
        VALUES (11, 1, 3, 1, 'l-1', 'Karte', 1), (12, 1, 7, 2, 'l-2', 'Karte', 1);
      INSERT INTO documents (id, kind, number, buyer_id, shipment_id, order_ids, issued_on, total_cents, path)
        VALUES (1, 'invoice', 'RE-1', 1, 7, '["o-1"]', '2026-05-03', 100, '/r.pdf');
    )SQL"));
  }
  auto conn = open_database(path);
  ASSERT_TRUE(conn) << conn.error().text();
  // Whatever the rebuild does with foreign keys on the way, the connection handed out must enforce
  // them.
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
  // The three counters are joined without a separator: 210 means two attempts, unresolved, no
  // cancellation asked for; 001 means none, resolved, cancellation asked for. The sorted subquery
  // fixes the order in which the rows are joined.
  EXPECT_EQ(text(*conn, "SELECT group_concat(id || ':' || coalesce(weight_kg, '-') || ':' || status || ':' || "
                        "coalesce(sendcloud_reference, '-') || ':' || purchase_attempts || purchase_unresolved || "
                        "cancel_requested || ':' || created_at, ' | ') FROM (SELECT * FROM shipments ORDER BY id)"),
            "3:1.25:draft:LS-ab-3-2:210:2026-05-03 19:00:00 | 7:-:cancelled:-:001:2026-05-03 19:05:00");
  EXPECT_EQ(text(*conn, "SELECT group_concat(shipment_id) FROM (SELECT shipment_id FROM order_items ORDER BY id)"),
            "3,7");
  EXPECT_EQ(scalar(*conn, "SELECT shipment_id FROM documents WHERE id = 1"), 7);
  // Lists rows whose reference has no target; zero means that the copying left nothing dangling.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  // References are still checked against the rebuilt table.
  EXPECT_FALSE(conn->exec_batch("UPDATE order_items SET shipment_id = 99 WHERE id = 11"));

  // The highest shipment goes, as a discarded draft does: the next one gets
  // a new id all the same.
  ASSERT_TRUE(conn->exec_batch("UPDATE order_items SET shipment_id = NULL WHERE shipment_id = 7; "
                               "UPDATE documents SET shipment_id = NULL WHERE shipment_id = 7; "
                               "DELETE FROM shipments WHERE id = 7; "
                               "INSERT INTO shipments (buyer_id) VALUES (1);"));
  // After 7 is gone the highest id left is 3, and a plain SQLite rowid would go on with 4. The
  // answer 8 shows that the highest id ever used is remembered.
  EXPECT_EQ(scalar(*conn, "SELECT max(id) FROM shipments"), 8);
}

// Shipment ids discarded before the rebuild were handed out again, and with
// them the references of their purchases: from version 17 on the
// installation makes a fresh reference prefix, while an open purchase keeps
// the reference it stored (it is looked up under it).
TEST(OpenDatabase, ReferencePrefixIsMadeAnewAndOpenPurchasesKeepTheirs) {
  TempDir dir;
  const auto path = dir.path() / "p.db";
  {
    auto c = raw_open(path);
    // Version 16 is the last one before the prefix is dropped.
    apply_up_to(c, 16);
    ASSERT_TRUE(c.exec_batch(R"SQL(
      INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234'), ('sender_name', 'Jana');
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'L', 'k');
      INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'b');
      INSERT INTO shipments (id, buyer_id, status, sendcloud_reference, purchase_attempts, purchase_unresolved)
        VALUES (5, 1, 'draft', 'LS-abcd1234-5-1', 1, 1);
    )SQL"));
  }
  auto conn = open_database(path);
  ASSERT_TRUE(conn) << conn.error().text();
  // The migration just removes the stored prefix. The neighbouring setting stays, which shows that
  // the deletion is limited to this key.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM settings WHERE key = 'sendcloud_installation_ref'"), 0);
  EXPECT_EQ(text(*conn, "SELECT value FROM settings WHERE key = 'sender_name'"), "Jana");
  // The open purchase keeps its reference, old prefix included, and its unresolved mark. The two
  // columns printed as '-' are NULL: nothing is made up for a purchase from before.
  EXPECT_EQ(text(*conn, "SELECT sendcloud_reference || ':' || purchase_unresolved || ':' || "
                        "coalesce(purchase_sent_at, '-') || ':' || coalesce(foreign_label, '-') FROM shipments"),
            "LS-abcd1234-5-1:1:-:-");
}

// Left-out orders kept before version 16 carry the database's words in
// brackets after their German reason: from 16 on the reason is the German
// words alone (the page shows it), and what the order is about has room
// beside it.
TEST(OpenDatabase, LeftOutReasonsLoseTheDatabaseWords) {
  TempDir dir;
  const auto path = dir.path() / "p.db";
  {
    auto c = raw_open(path);
    apply_up_to(c, 13);
    // B has brackets within brackets, so the cut has to be made at the first opening one; cutting
    // at the last would leave "(disk I/O error" behind. C has none and must come through
    // unchanged.
    ASSERT_TRUE(c.exec_batch(R"SQL(
      INSERT INTO left_out_orders (account_id, external_id, reason) VALUES
        (1, 'A', 'eBay nennt eine Position der Bestellung doppelt (UNIQUE constraint failed: order_items.order_id, order_items.external_id)'),
        (1, 'B', 'Bestellung nicht speicherbar (disk I/O error (10))'),
        (1, 'C', 'schon ohne Klammern');
    )SQL"));
  }
  auto conn = open_database(path);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(text(*conn, "SELECT group_concat(external_id || ': ' || reason, ' | ') FROM "
                        "(SELECT * FROM left_out_orders ORDER BY external_id)"),
            "A: eBay nennt eine Position der Bestellung doppelt | B: Bestellung nicht speicherbar | C: schon ohne Klammern");
  // Positions count from 0, so cid > 5 skips the first six columns and leaves the five that were
  // added.
  EXPECT_EQ(text(*conn, "SELECT group_concat(name) FROM pragma_table_info('left_out_orders') WHERE cid > 5"),
            "buyer_username,buyer_name,total,currency,items");
}

TEST(OpenDatabase, FailingMigrationLeavesFileAtVersionBeforeIt) {
  TempDir dir;
  const auto path = dir.path() / "p.db";
  {
    auto c = raw_open(path);
    // Version 3 is a valid starting point; the column added next makes migration 4 fail halfway,
    // after its first statement has already worked.
    apply_up_to(c, 3);
    // Migration 4 adds shipments.provider as its first statement and the
    // tracking_url column later; make the later one collide.
    ASSERT_TRUE(c.exec_batch("ALTER TABLE shipments ADD COLUMN tracking_url TEXT"));
  }
  auto conn = open_database(path);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), AppError::Kind::Db);
  EXPECT_NE(conn.error().detail().find("duplicate column"), std::string::npos) << conn.error().detail();

  // Opened raw, since open_database would try to migrate again and would fail before the file
  // could be looked at.
  auto c = raw_open(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 3);
  // The provider column was added before the collision and is gone again, so the migration runs in
  // one transaction that rolls back as a whole. A half-applied one would fail on its own leftovers
  // at the next start.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_table_info('shipments') WHERE name = 'provider'"), 0);
}

TEST(OpenDatabase, VersionRulesAtTheEdges) {
  // The starting version is written into an otherwise empty file, so whether the settings table
  // exists afterwards tells if migrations ran. From -1 the whole schema is built; from the current
  // or a later number nothing is, and the number stays.
  const struct {
    int64_t start_version;
    int64_t end_version;
    bool expect_tables;
  } cases[] = {
      {-1, kSchemaVersion, true},              // negative counts as below every migration
      {kSchemaVersion, kSchemaVersion, false},  // nothing runs on an empty file that claims the current version
      {kSchemaVersion + 3, kSchemaVersion + 3, false}, // a file from a later program is used unchanged
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "p.db";
    {
      auto raw = raw_open(path);
      ASSERT_TRUE(raw.exec_batch("PRAGMA user_version = " + std::to_string(c.start_version)));
    }
    auto conn = open_database(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), c.end_version) << c.start_version;
    EXPECT_EQ(names(*conn, "table").count("settings") == 1, c.expect_tables) << c.start_version;
  }
}

TEST(OpenDatabase, UncreatableFolderIsAnIoError) {
  TempDir dir;
  // A plain file stands where the folder would have to be, so creating "sub" beneath it must fail.
  // The block closes the stream before the opening is tried.
  const auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  auto conn = open_database(blocker / "sub" / "p.db");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(conn.error().text().starts_with("Dateizugriff fehlgeschlagen: ")) << conn.error().text();
}

TEST(Migration9, MovesOnlyTheFormerDefaultRelayAddress) {
  const std::string former(config::kFormerRelayUrl), current(config::kDefaultRelayUrl);
  // The stored address and what it must be after opening. One trailing slash still counts as the
  // former default; two slashes or an address of the user's own are left alone. nullopt stands for
  // no row at all, and the migration must not create one.
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> after;
  } cases[] = {
      {former, current},
      {former + "/", current},
      {former + "//", former + "//"},
      {"https://mein-relay.example", "https://mein-relay.example"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "p.db";
    {
      auto raw = raw_open(path);
      // Version 8 is the state just before the address is moved.
      apply_up_to(raw, 8);
      if (c.stored) {
        ASSERT_TRUE(execute_sql(raw, "INSERT INTO settings (key, value) VALUES ('relay_url', ?1)", {*c.stored}));
      }
    }
    auto conn = open_database(path);
    ASSERT_TRUE(conn);
    // The result has two levels: the outer one says whether the query ran, the inner one whether
    // there was a row, so a missing row compares equal to nullopt.
    auto v = query_optional<std::string>(*conn, "SELECT value FROM settings WHERE key = 'relay_url'", {},
                                         [](const Statement& s) { return *s.get_text(0); });
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.after) << c.stored.value_or("(keine Zeile)");
  }
}

// A fully migrated database with one account, buyer, order and item. Being the first rows of their
// tables they have id 1, which the tests below write out literally; a further row put in front of
// them here would break those.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_database(dir.path() / "p.db");
    ASSERT_TRUE(c);
    conn = std::move(*c);
    ASSERT_TRUE(conn.exec_batch(
        "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay','EBAY_DE','shop','k');"
        "INSERT INTO buyers (account_id, external_id) VALUES (1, 'kaeufer1');"
        "INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) "
        "VALUES (1, 1, 'o-1', '2025-03-07 18:00:00', 'paid', '{}');"
        "INSERT INTO order_items (order_id, external_id, title) VALUES (1, 'li-1', 'Karte');"));
  }
  // Returns the status instead of asserting, because many of the tests expect the statement to be
  // refused.
  Status exec(const std::string& sql) { return conn.exec_batch(sql); }
  // Declared before conn so that it is destroyed after it: members go in reverse order, and the
  // connection is closed while its folder still exists.
  TempDir dir;
  Connection conn;
};

TEST_F(Schema, UniqueKeysRefuseDuplicatesWithDatabaseText) {
  // Each statement repeats the key of a row from SetUp. Where other values differ, as with the
  // keychain entry 'x', that must not help: the key alone decides.
  const char* duplicates[] = {
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES ('ebay','EBAY_DE','shop','x')",
      "INSERT INTO buyers (account_id, external_id) VALUES (1, 'kaeufer1')",
      "INSERT INTO orders (account_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) "
      "VALUES (1, 1, 'o-1', 'x', 'paid', '{}')",
      "INSERT INTO order_items (order_id, external_id, title) VALUES (1, 'li-1', 'Karte')",
  };
  for (const char* sql : duplicates) {
    auto r = exec(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(r.error().text().starts_with("Datenbankfehler: UNIQUE constraint failed")) << r.error().text();
  }
}

TEST_F(Schema, ForeignKeysCascadeOnlyWhereDeclared) {
  // The order still refers to the buyer, and that reference does not cascade, so the deletion is
  // refused. Deleting the order does take its items along.
  EXPECT_FALSE(exec("DELETE FROM buyers WHERE id = 1"));
  ASSERT_TRUE(exec("DELETE FROM orders WHERE id = 1"));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM order_items"), 0);
  // Buyer 1 still exists, so the missing pickup 99 is what gets the row refused. The document
  // below fails in the same way over its reference 42.
  EXPECT_FALSE(exec("INSERT INTO shipments (buyer_id, pickup_id) VALUES (1, 99)"));
  EXPECT_FALSE(exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path, "
                    "reference_id) VALUES ('credit_note', 'GS-1', 1, '[]', '2025-03-07', 0, 'x', 42)"));
}

TEST_F(Schema, DocumentsNumberedOnceAndItemLinksCascade) {
  // The link row joins document 1 with order item 1, the one made in SetUp.
  ASSERT_TRUE(exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) "
                   "VALUES ('invoice', 'RE-2026-00001', 1, '[\"o-1\"]', '2026-01-01', 100, 'a.pdf');"
                   "INSERT INTO document_items VALUES (1, 1);"));
  // Same number with different contents: the number may exist once, whatever the rest of the row
  // says.
  EXPECT_FALSE(exec("INSERT INTO documents (kind, number, buyer_id, order_ids, issued_on, total_cents, path) "
                    "VALUES ('invoice', 'RE-2026-00001', 1, '[]', '2026-01-01', 0, 'b.pdf')"));
  ASSERT_TRUE(exec("DELETE FROM documents WHERE id = 1"));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM document_items"), 0);
}

TEST_F(Schema, DefaultsOfNewRows) {
  // Gives just the columns that must be given, so what is read back below comes from the defaults
  // of the schema.
  ASSERT_TRUE(exec("INSERT INTO shipments (buyer_id) VALUES (1);"
                   "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', 1);"));
  EXPECT_EQ(text(conn, "SELECT status || '|' || currency FROM orders WHERE id = 1"), "new|EUR");
  EXPECT_EQ(text(conn, "SELECT status || '|' || package_type || '|' || tracking_reported FROM shipments"),
            "draft|parcel|0");
  EXPECT_EQ(text(conn, "SELECT status || '|' || attempts FROM print_jobs"), "pending|0");
  // GLOB has to match the whole value, so this pins the form "2026-05-03 19:00:00": a blank
  // between date and time, no fraction and no zone.
  EXPECT_EQ(scalar(conn, "SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' FROM print_jobs"),
            1);
}

TEST(AccessHelpers, ParameterCountMustMatchBeforeRunning) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  // One value for two placeholders. SQLite itself would take the unbound one as NULL, so the
  // helper compares the counts before it runs anything.
  auto r = execute_sql(*conn, "INSERT INTO settings (key, value) VALUES (?1, ?2)", {std::string("a")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail().find("1 übergeben, 2 erwartet"), std::string::npos) << r.error().detail();
  // The query succeeds but finds no row, which is an empty optional and not an error. It also
  // shows that the refused insert wrote nothing.
  EXPECT_FALSE(query_optional<int64_t>(*conn, "SELECT 1 FROM settings", {}, [](const Statement& s) {
                 return s.get_i64(0);
               })->has_value());
  // An update that matches no row is a success with a count of 0; callers who need a hit must
  // check the count.
  auto none = execute_sql(*conn, "UPDATE settings SET value = 'x' WHERE key = 'fehlt'");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST(AccessHelpers, TransactionRollsBackOnEarlyReturn) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  // The first insert works, the second repeats its key and fails, so the lambda returns before
  // commit. Destroying tx on the way out has to undo the first insert too.
  const auto failing_operation = [&]() -> Status {
    auto tx = Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    if (auto r = execute_sql(*conn, "INSERT INTO settings (key, value) VALUES ('a', '1')"); !r) return fail(r.error());
    if (auto r = execute_sql(*conn, "INSERT INTO settings (key, value) VALUES ('a', '2')"); !r) return fail(r.error());
    return tx->commit();
  };
  EXPECT_FALSE(failing_operation());
  // Autocommit being on again means that no transaction was left open on the connection for later
  // work to land in.
  EXPECT_TRUE(conn->autocommit());
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM settings"), 0);
}

TEST(DbLock, PoisonedLockStopsTheProcess) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  Db db(std::move(*conn));
  try {
    // The guard is destroyed while the exception unwinds the block, and that is what marks the
    // lock as poisoned. The work under it may be half done, so nobody may go on with the
    // connection.
    auto guard = db.lock();
    throw std::runtime_error("Abbruch mitten in der Datenbankarbeit");
  } catch (const std::runtime_error&) {
  }
  // EXPECT_DEATH runs the call in a child process, so the test program survives and can check the
  // message printed there.
  EXPECT_DEATH((void)db.lock(), "DB-Mutex vergiftet");
}

// Two live uses of one cached SQL text do not reset each other, and a
// statement moved over a live one leaves both well.
TEST(Statements, CachedStatementIsLentToOneUserAtATime) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec_batch("INSERT INTO settings VALUES ('a','1'),('b','2'),('c','3')"));
  const std::string sql = "SELECT value FROM settings ORDER BY key";
  auto outer = conn->cached(sql);
  ASSERT_TRUE(outer);
  // Stops after the first of three rows, so the statement is in use and has a position to lose.
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(outer->get_text(0), "1");
  {
    auto inner = conn->cached(sql);  // while outer is half-way
    ASSERT_TRUE(inner);
    std::string all;
    while (*inner->step()) all += *inner->get_text(0);
    // The inner use reads from the start through all three rows, although the outer one already
    // stands on the first.
    EXPECT_EQ(all, "123");
  }
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(outer->get_text(0), "2") << "the outer use went on where it was";
  // Move-assigning over a live statement gives that one back first.
  auto other = conn->prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(other);
  *outer = std::move(*other);
  // outer now runs the count query: 3 is the number of settings, not the next value of the old
  // list.
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(outer->get_i64(0), 3);
  auto again = conn->cached(sql);  // the cached one came back reset
  ASSERT_TRUE(again && *again->step());
  EXPECT_EQ(again->get_text(0), "1");
}

// A list maps its query's columns by name: the place of a column does not
// matter, a name the query lacks ends the list with an error that names it,
// and a reader made without the query's names finds them itself.
TEST(Statements, ColumnsReadByNameWhereverTheQueryPutsThem) {
  TempDir dir;
  auto conn = open_database(dir.path() / "p.db");
  ASSERT_TRUE(conn);
  // The columns cover NULL, text, a fraction and an integer, and one name occurs twice. Both of
  // those hold 7, so it makes no difference here which one is read.
  const std::string_view sql = "SELECT NULL AS none, 'x' AS word, 2.5 AS ratio, 7 AS count, 7 AS count";
  std::vector<std::string> seen;
  // The names are asked for in a different order than the query gives them. As a flag, 7 reads as
  // true: any number but 0 would.
  ASSERT_TRUE(for_each_read(*conn, sql, {}, [&](RowReader& r) {
    seen.push_back(fmt::format("{} {} {} {} {}", r.i64("count"), r.text("word"), r.opt_f64("ratio").value_or(0),
                               r.opt_text("none").has_value(), r.flag("count")));
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"7 x 2.5 false true"});

  // The callback returns nothing, so the reader has to remember the error and for_each_read to
  // report it. An optional getter allows for NULL in a column, not for a column that is missing.
  auto missing = for_each_read(*conn, sql, {}, [](RowReader& r) { (void)r.opt_i64("nirgends"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Db);
  EXPECT_NE(missing.error().detail().find("Spalte nirgends fehlt"), std::string::npos) << missing.error().detail();
  // A wrong type by name is the same error as by place.
  auto wrong = for_each_read(*conn, sql, {}, [](RowReader& r) { (void)r.i64("word"); });
  ASSERT_FALSE(wrong);
  // Places count from 0, so word, the second column, is number 1. The message gives the place and
  // the name.
  EXPECT_NE(wrong.error().detail().find("Text in Spalte 1 (word)"), std::string::npos) << wrong.error().detail();

  auto stmt = conn->prepare(sql);
  ASSERT_TRUE(stmt && *stmt->step());
  // Made from the statement alone, after it has stepped to its row. Errors are kept in the reader,
  // so error() is checked after the reading.
  RowReader own(*stmt);
  EXPECT_EQ(own.text("word"), "x");
  EXPECT_FALSE(own.error());
}

}  // namespace
}  // namespace pw::db
