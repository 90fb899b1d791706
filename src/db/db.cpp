#include "db/db.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <exception>
#include <system_error>

namespace pw::db {

Db::Guard::Guard(Db& db) : db_(db), lock_(db.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
  if (db_.poisoned_) fatal_stop("DB-Mutex vergiftet");
}

Db::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) db_.poisoned_ = true;
}

namespace {

// The rows PRAGMA foreign_key_check reports.
Result<int64_t> count_dangling_references(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA foreign_key_check");
  if (!stmt) return fail(stmt.error());
  int64_t count = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return count;
    ++count;
  }
}

}  // namespace

Status run_migrations(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row || sqlite3_column_type(stmt->raw(), 0) != SQLITE_INTEGER)
    return fail(AppError::db("PRAGMA user_version lieferte keine Ganzzahl"));
  const int64_t version = stmt->get_i64(0);
  stmt = Statement();

  for (int i = 1; i <= kSchemaVersion; ++i) {
    if (version >= i) continue;
    // Foreign keys can only be switched outside a transaction. A rebuilt
    // table is checked before its transaction commits: one reference more
    // left dangling than before and the migration does not stand.
    const bool rebuild = migration_rebuilds_tables(i);
    int64_t dangling_before = 0;
    if (rebuild) {
      if (auto s = conn.exec_batch("PRAGMA foreign_keys = OFF;"); !s) return s;
      auto counted = count_dangling_references(conn);
      if (!counted) return fail(counted.error());
      dangling_before = *counted;
    }
    std::string batch = "BEGIN;\n" + migration_sql(i) + "\nPRAGMA user_version = " + std::to_string(i) + ";\n";
    if (auto s = conn.exec_batch(batch); !s) return s;
    if (rebuild) {
      auto dangling = count_dangling_references(conn);
      if (!dangling || *dangling > dangling_before) {
        (void)conn.exec_batch("ROLLBACK; PRAGMA foreign_keys = ON;");
        if (!dangling) return fail(dangling.error());
        return fail(AppError::db(
            fmt::format("Migration {}: {} Verweise ohne Ziel", i, *dangling - dangling_before)));
      }
    }
    if (auto s = conn.exec_batch("COMMIT;"); !s) return s;
    if (rebuild)
      if (auto s = conn.exec_batch("PRAGMA foreign_keys = ON;"); !s) return s;
  }
  return {};
}

// Indexes that every opening makes sure of, outside the numbered migrations:
// the schema version stays as it is, so a file stays readable by every
// version that knows it, and an older version simply does not use them.
// The order import asks for the newest sale of the open show with each new
// order; without this index that reads the whole show every time.
// (A file that claims a version without having the tables is left alone.)
Status ensure_opening_indexes(Connection& conn) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orders'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return {};
  return conn.exec_batch("CREATE INDEX IF NOT EXISTS idx_orders_session_created ON orders(session_id, created_at_remote);");
}

Result<Connection> open_database(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
  }
  auto conn = Connection::open(path.string(), kOpenFlags);
  if (!conn) return conn;
  if (sqlite3_busy_timeout(conn->raw(), 5000) != SQLITE_OK) return fail(db_error(conn->raw()));
  // WAL with `synchronous` left at its default (FULL): every answered write
  // has reached the disk, so a power cut loses nothing the seller saw
  // confirmed. A packing scan waits about 4 ms for that, far below what a
  // person notices; NORMAL would save those milliseconds and risk the last
  // writes.
  for (const char* pragma : {"PRAGMA journal_mode = 'WAL'", "PRAGMA foreign_keys = 'ON'", "PRAGMA busy_timeout = 5000"}) {
    auto stmt = conn->prepare(pragma);
    if (!stmt) return fail(stmt.error());
    while (true) {  // rows a pragma returns are ignored
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
    }
  }
  if (auto s = run_migrations(*conn); !s) return fail(s.error());
  if (auto s = ensure_opening_indexes(*conn); !s) return fail(s.error());
  return conn;
}

}  // namespace pw::db
