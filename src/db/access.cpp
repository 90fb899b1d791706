/*
 * Runs cached statements and wraps writes in a transaction. Both runners stop at the first
 * failure, be it in preparing, binding or stepping, and pass that error on.
 */
#include "db/access.h"

namespace pw::db {

Result<int64_t> execute_sql(Connection& conn, std::string_view sql, const Params& params) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  return stmt->execute();
}

Status for_each_row(Connection& conn, std::string_view sql, const Params& params,
                    const std::function<void(const Statement&)>& fn) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    fn(*stmt);
  }
}

void rollback_transaction(Connection& conn) {
  if (!conn.autocommit()) (void)conn.exec_batch("ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto s = conn.exec_batch("BEGIN DEFERRED"); !s) return fail(s.error());
  // Moving the result out clears the source's pointer, so the temporary's destructor rolls nothing
  // back.
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (conn_) rollback_transaction(*conn_);
}

Status Transaction::commit() {
  if (!conn_) return {};
  if (auto s = conn_->exec_batch("COMMIT"); !s) return s;
  // Cleared only after COMMIT succeeded; after a failure the destructor still rolls back.
  conn_ = nullptr;
  return {};
}

}  // namespace pw::db
