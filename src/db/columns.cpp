#include "db/columns.h"

#include <fmt/format.h>

namespace pw::db {

void RowReader::wrong_type(int i) {
  if (error_) return;
  static constexpr std::string_view kTypes[] = {"", "Ganzzahl", "Kommazahl", "Text", "Binärdaten", "NULL"};
  const int type = sqlite3_column_type(stmt_.raw(), i);
  const char* name = sqlite3_column_name(stmt_.raw(), i);
  error_ = AppError::db(fmt::format("Unerwarteter Spaltentyp {} in Spalte {} ({})", kTypes[type], i, name ? name : ""));
}

int64_t RowReader::i64(int i) {
  if (sqlite3_column_type(stmt_.raw(), i) != SQLITE_INTEGER) {
    wrong_type(i);
    return 0;
  }
  return stmt_.get_i64(i);
}

std::optional<int64_t> RowReader::opt_i64(int i) {
  if (stmt_.is_null(i)) return std::nullopt;
  return i64(i);
}

std::string RowReader::text(int i) {
  auto t = stmt_.get_text(i);
  if (!t) {
    wrong_type(i);
    return {};
  }
  return std::move(*t);
}

std::optional<std::string> RowReader::opt_text(int i) {
  if (stmt_.is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<double> RowReader::opt_f64(int i) {
  switch (sqlite3_column_type(stmt_.raw(), i)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return stmt_.get_f64(i);
    default:
      wrong_type(i);
      return std::nullopt;
  }
}

Status for_each_read(Connection& conn, std::string_view sql, const Params& params,
                     const std::function<void(RowReader&)>& fn) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    RowReader r(*stmt);
    fn(r);
    if (r.error()) return fail(*r.error());
  }
}

}  // namespace pw::db
