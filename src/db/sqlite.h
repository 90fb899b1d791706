#pragma once
// A thin RAII layer over the SQLite C API: a connection with a statement
// cache, statements with positional binding, and typed column reads.
// The handles are declared, not defined: every feature reaches this header
// through the App, and only the files that call SQLite itself include its
// header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pw::db {

struct Blob {
  std::vector<uint8_t> bytes;
};
// A bound parameter value; std::monostate binds NULL.
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;
using Params = std::vector<Value>;

// Optional values bind as NULL when absent.
template <class T>
Value opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  return Value(*v);
}

// The statements of one SQL text that the connection keeps prepared and
// that nobody uses at the moment.
using IdleStatements = std::vector<sqlite3_stmt*>;

class Statement {
 public:
  Statement() = default;
  // A statement of its own, finalized at the end.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A cached statement lent to this user alone; reset and given back to
  // `home` at the end.
  Statement(sqlite3* db, sqlite3_stmt* stmt, IdleStatements* home) : db_(db), stmt_(stmt), home_(home) {}
  Statement(Statement&& o) noexcept
      : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), home_(std::exchange(o.home_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  ~Statement() { release(); }

  // Binds the list to ?1, ?2, ...; the count must match the statement's.
  Status bind_all(const Params& params);
  // One step: true with a row, false when done.
  Result<bool> step();
  // Steps a statement that must not return rows; the changed-row count.
  Result<int64_t> execute();

  int column_count() const;
  bool is_null(int i) const;
  int64_t get_i64(int i) const;
  double get_f64(int i) const;
  // Text of a column; none when the column is NULL or not text.
  std::optional<std::string> get_text(int i) const;
  std::optional<int64_t> get_opt_i64(int i) const;
  std::optional<double> get_opt_f64(int i) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  void release() noexcept;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  IdleStatements* home_ = nullptr;  // set for a cached statement
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  static Result<Connection> open(const std::string& path, int flags);

  // Runs a batch of statements separated by ';' (no parameters).
  Status exec_batch(const std::string& sql);
  // A fresh statement, finalized when it goes out of scope.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the cache: prepared once and reset after each use.
  // While one user holds it, another user of the same SQL gets a second
  // prepared statement, so two live uses never reset each other.
  Result<Statement> cached(std::string_view sql);

  int64_t changes() const;
  int64_t last_insert_id() const;
  bool autocommit() const;
  std::string last_error() const;
  // The last failure was a constraint (UNIQUE, NOT NULL, CHECK, …).
  bool last_error_is_constraint() const;
  sqlite3* raw() const { return db_; }

 private:
  void close();
  sqlite3* db_ = nullptr;
  // Node-based: the lists stay where they are while statements are lent out.
  std::unordered_map<std::string, IdleStatements> cache_;
};

// Error of the last failed call on this connection, as AppError::Db.
AppError db_error(sqlite3* db);

}  // namespace pw::db
