#pragma once
// Db: the program's one SQLite connection behind one mutex. Whoever uses the
// database holds the lock for the whole of its database work, and never
// across a network call, a print or a keyring call.
#include <filesystem>
#include <mutex>

#include "db/sqlite.h"

namespace pw::db {

class Db {
 public:
  explicit Db(Connection conn) : conn_(std::move(conn)) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Holds the lock; the connection is reached through it. A holder that leaves
  // by an exception marks the lock poisoned, and every later lock attempt then
  // stops the process.
  class Guard {
   public:
    explicit Guard(Db& db);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Connection& operator*() { return db_.conn_; }
    Connection* operator->() { return &db_.conn_; }
    Connection& conn() { return db_.conn_; }

   private:
    Db& db_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Connection conn_;
};

// Open flags: READWRITE | CREATE | URI | NOMUTEX | EXRESCODE (0x2008046).
inline constexpr int kOpenFlags = 0x2008046;
inline constexpr int kSchemaVersion = 17;

// Creates the parent folder, opens the file, sets the pragmas and applies the
// migrations. A failed migration leaves the file at the version before it.
Result<Connection> open_database(const std::filesystem::path& path);
Status run_migrations(Connection& conn);
// The SQL text of migration i (1-based).
const std::string& migration_sql(int i);
// Whether migration i rebuilds a table that other tables point at: it runs
// with foreign keys off and must leave no dangling reference behind.
bool migration_rebuilds_tables(int i);

}  // namespace pw::db
