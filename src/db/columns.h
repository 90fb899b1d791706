#pragma once
// Strict column reads for list queries: a NULL where a value is required, or a
// value of the wrong storage class, is a database error rather than a silent
// zero or empty text, so a damaged row ends the list instead of showing wrong
// data. A reader keeps the first failure; read all columns, then check it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace pw::db {

// The columns of a query's result by name (the name or alias the query gives
// them), looked up once per query rather than once per row.
class ColumnNames {
 public:
  explicit ColumnNames(const Statement& stmt);
  // The column's place; none for a name the query does not have.
  std::optional<int> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, int>> sorted_;  // by name
};

class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}
  // Reads by name through the names of the statement's query.
  RowReader(const Statement& stmt, const ColumnNames& names) : stmt_(stmt), names_(&names) {}

  int64_t i64(int i);
  std::optional<int64_t> opt_i64(int i);
  std::string text(int i);
  std::optional<std::string> opt_text(int i);
  // INTEGER values are converted; NULL gives none.
  std::optional<double> opt_f64(int i);
  // An INTEGER column read as "not 0".
  bool flag(int i) { return i64(i) != 0; }

  // The same reads by the column's name, so that a list maps its query's
  // columns without counting them. A name the query lacks is an error as a
  // wrong type is, and reads as zero or none.
  int64_t i64(std::string_view column) { return by_name(column, &RowReader::i64, int64_t{0}); }
  std::optional<int64_t> opt_i64(std::string_view column) { return by_name(column, &RowReader::opt_i64, {}); }
  std::string text(std::string_view column) { return by_name(column, &RowReader::text, {}); }
  std::optional<std::string> opt_text(std::string_view column) { return by_name(column, &RowReader::opt_text, {}); }
  std::optional<double> opt_f64(std::string_view column) { return by_name(column, &RowReader::opt_f64, {}); }
  bool flag(std::string_view column) { return i64(column) != 0; }

  // The first column that could not be read, as AppError::Db.
  const std::optional<AppError>& error() const { return error_; }

 private:
  template <class T>
  T by_name(std::string_view column, T (RowReader::*read)(int), T none) {
    const std::optional<int> i = place_of(column);
    return i ? (this->*read)(*i) : none;
  }
  std::optional<int> place_of(std::string_view column);
  void wrong_type(int i);
  const Statement& stmt_;
  const ColumnNames* names_ = nullptr;
  std::optional<ColumnNames> own_names_;  // for a reader made without the query's names
  std::optional<AppError> error_;
};

// Runs a query and hands every row to fn through a reader; a failed step or
// the first row that cannot be read ends it with that error.
Status for_each_read(Connection& conn, std::string_view sql, const Params& params,
                     const std::function<void(RowReader&)>& fn);

}  // namespace pw::db
