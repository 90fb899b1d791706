/*
 * Wraps SQLite connections and prepared statements in move-only owners and turns SQLite's result
 * codes into AppError. A cached statement is taken out of the connection's idle list for its SQL,
 * bound, stepped and read by one user, and put back when that user's Statement ends; a fresh one
 * is finalized instead. Lent statements keep a pointer to their list, so they must end before the
 * connection closes.
 */
#include "db/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace pw::db {

// SQLite keeps only the latest error per connection, so call this before anything else runs on
// `db`.
AppError db_error(sqlite3* db) {
  return AppError::db(db ? sqlite3_errmsg(db) : "kein Speicher frei");
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    home_ = std::exchange(o.home_, nullptr);
  }
  return *this;
}

void Statement::release() noexcept {
  if (!stmt_) return;
  if (home_) {
    // Reset and cleared bindings let the next borrower start before the first row, with no values
    // left over from this use.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    home_->push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_ = nullptr;
}

// SQLITE_TRANSIENT makes SQLite copy texts and blobs, so `params` may die before the first step.
Status Statement::bind_all(const Params& params) {
  int index = 1;
  for (const Value& v : params) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(stmt_, index);
    else if (auto* i = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, index, *i);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, index, *d);
    else if (auto* s = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto* b = std::get_if<Blob>(&v))
      rc = sqlite3_bind_blob64(stmt_, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return fail(db_error(db_));
    ++index;
  }
  // A surplus value already failed to bind above. Too few would pass silently: one value for ?1
  // and ?2 leaves ?2 NULL, and this count of 1 against 2 catches it.
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    return fail(AppError::db(
        fmt::format("Falsche Zahl von Parametern für die Abfrage: {} übergeben, {} erwartet", params.size(), expected)));
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_error(db_));
}

Result<int64_t> Statement::execute() {
  auto row = step();
  if (!row) return fail(row.error());
  if (*row) return fail(AppError::db("Die Anweisung lieferte Zeilen, obwohl keine erwartet waren"));
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, so read it before another one
  // runs.
  return sqlite3_changes64(db_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
int64_t Statement::get_i64(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::get_f64(int i) const { return sqlite3_column_double(stmt_, i); }

std::optional<std::string> Statement::get_text(int i) const {
  // The type is checked first because SQLite would otherwise convert a number to text.
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<int64_t> Statement::get_opt_i64(int i) const {
  if (is_null(i)) return std::nullopt;
  return get_i64(i);
}

std::optional<double> Statement::get_opt_f64(int i) const {
  if (is_null(i)) return std::nullopt;
  return get_f64(i);
}

// Moving the map keeps its nodes, so statements already lent out still find their lists.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
  o.db_ = nullptr;
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (auto& [sql, idle] : cache_)
    for (sqlite3_stmt* stmt : idle) sqlite3_finalize(stmt);
  cache_.clear();
  // With close_v2, a fresh statement that is still alive delays the real close until it is
  // finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes the handle before `rc` is checked, since a failed open can still return one that must be
  // closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(AppError::db(std::move(msg)));
  }
  return conn;
}

Status Connection::exec_batch(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(AppError::db(std::move(msg)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return fail(db_error(db_));
  return Statement(db_, stmt);
}

Result<Statement> Connection::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  // A first use of this SQL adds an empty list; later inserts may rehash the map but do not move
  // it.
  if (it == cache_.end()) it = cache_.emplace(std::string(sql), IdleStatements{}).first;
  IdleStatements& idle = it->second;
  if (!idle.empty()) {
    sqlite3_stmt* stmt = idle.back();
    idle.pop_back();
    return Statement(db_, stmt, &idle);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    return fail(db_error(db_));
  return Statement(db_, stmt, &idle);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }
bool Connection::last_error_is_constraint() const {
  // The low byte is the primary code: a UNIQUE violation is 2067, and 2067 & 0xff is 19,
  // SQLITE_CONSTRAINT.
  return (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_CONSTRAINT;
}

}  // namespace pw::db
