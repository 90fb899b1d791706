#pragma once
// Strict column reads for list queries: a NULL where a value is required, or a
// value of the wrong storage class, is a database error rather than a silent
// zero or empty text, so a damaged row ends the list instead of showing wrong
// data. A reader keeps the first failure; read all columns, then check it.
#include <functional>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace pw::db {

class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  int64_t i64(int i);
  std::optional<int64_t> opt_i64(int i);
  std::string text(int i);
  std::optional<std::string> opt_text(int i);
  // INTEGER values are converted; NULL gives none.
  std::optional<double> opt_f64(int i);
  // An INTEGER column read as "not 0".
  bool flag(int i) { return i64(i) != 0; }

  // The first column that could not be read, as AppError::Db.
  const std::optional<AppError>& error() const { return error_; }

 private:
  void wrong_type(int i);
  const Statement& stmt_;
  std::optional<AppError> error_;
};

// Runs a query and hands every row to fn through a reader; a failed step or
// the first row that cannot be read ends it with that error.
Status for_each_read(Connection& conn, std::string_view sql, const Params& params,
                     const std::function<void(RowReader&)>& fn);

}  // namespace pw::db
