#include "db/db.h"

#include <exception>
#include <system_error>

namespace pw::db {

Db::Guard::Guard(Db& db) : db_(db), lock_(db.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
  if (db_.poisoned_) fatal_stop("DB-Mutex vergiftet");
}

Db::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) db_.poisoned_ = true;
}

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
    const std::string batch = "BEGIN;\n" + migration_sql(i) + "\nPRAGMA user_version = " + std::to_string(i) +
                              ";\nCOMMIT;";
    if (auto s = conn.exec_batch(batch); !s) return s;
  }
  return {};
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
  return conn;
}

}  // namespace pw::db
