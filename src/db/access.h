#pragma once
// The shared shapes of database work: run one statement, read one optional
// row, group writes in a transaction that rolls back on every early return.
#include <functional>
#include <optional>

#include "db/sqlite.h"

namespace pw::db {

// Prepares (cached), binds and runs a statement that returns no rows.
Result<int64_t> execute_sql(Connection& conn, std::string_view sql, const Params& params = {});

// Runs a query and hands every row to fn.
Status for_each_row(Connection& conn, std::string_view sql, const Params& params,
                    const std::function<void(const Statement&)>& fn);

// Reads the first row with fn; none when the query has no row.
template <class T>
Result<std::optional<T>> query_optional(Connection& conn, std::string_view sql, const Params& params,
                                        const std::function<T(const Statement&)>& fn) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<T>{};
  return std::optional<T>{fn(*stmt)};
}

// Ends a transaction that was begun and not committed; an error is ignored.
void rollback_transaction(Connection& conn);

// BEGIN (deferred) on construction; rolls back in the destructor unless
// commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace pw::db
