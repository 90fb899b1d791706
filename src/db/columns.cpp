/*
 * Reads result columns by type and by name, noting the first failure in the reader. A read by name
 * resolves the name to a place and then goes through the same checked read as one by number.
 * for_each_read drives this for a whole query: the names are indexed at the first row and shared
 * by the readers of all later rows, and the loop ends at the first row whose reader holds an
 * error.
 */
#include "db/columns.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

namespace pw::db {

ColumnNames::ColumnNames(const Statement& stmt) {
  const int count = stmt.column_count();
  sorted_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt.raw(), i);
    sorted_.emplace_back(name ? name : "", i);
  }
  // A name given twice keeps its first place.
  std::ranges::stable_sort(sorted_, {}, &std::pair<std::string, int>::first);
}

std::optional<int> ColumnNames::find(std::string_view name) const {
  // Needs the byte order the constructor sorted by. lower_bound lands on the first of equal names:
  // for columns a, b, a the name a gives place 0.
  auto it =
      std::ranges::lower_bound(sorted_, name, {}, [](const auto& entry) { return std::string_view(entry.first); });
  if (it == sorted_.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::optional<int> RowReader::place_of(std::string_view column) {
  if (!names_) names_ = &own_names_.emplace(stmt_);
  auto i = names_->find(column);
  if (!i && !error_) error_ = AppError::db(fmt::format("Spalte {} fehlt in der Abfrage", column));
  return i;
}

void RowReader::wrong_type(int i) {
  if (error_) return;
  // Indexed by SQLite's type codes, 1 for INTEGER to 5 for NULL; entry 0 is filler.
  static constexpr std::string_view kTypes[] = {"", "Ganzzahl", "Kommazahl", "Text", "Binärdaten", "NULL"};
  const int type = sqlite3_column_type(stmt_.raw(), i);
  const char* name = sqlite3_column_name(stmt_.raw(), i);
  error_ = AppError::db(fmt::format("Unerwarteter Spaltentyp {} in Spalte {} ({})", kTypes[type], i, name ? name : ""));
}

int64_t RowReader::i64(int i) {
  // Checked before reading, since SQLite would quietly convert a text or NULL to a number.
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
  std::optional<ColumnNames> names;  // known once the first row is there
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    if (!names) names.emplace(*stmt);
    RowReader r(*stmt, *names);
    fn(r);
    // fn has already run with zero, empty or missing values for the bad row, so what it gathered
    // counts only when the returned status is good.
    if (r.error()) return fail(*r.error());
  }
}

}  // namespace pw::db
