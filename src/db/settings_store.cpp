/*
 * Reads and writes single text values in the settings table with one SELECT and one upsert. Both
 * readers share the same query; the writer that takes a Db locks it and passes the connection on
 * to the other writer.
 */
#include "db/settings_store.h"

#include "db/access.h"

namespace pw {
namespace {

constexpr std::string_view kSelect = "SELECT value FROM settings WHERE key = ?1";
constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

std::optional<std::string> read_setting_value(db::Connection& conn, std::string_view key) {
  auto row = db::query_optional<std::optional<std::string>>(conn, kSelect, {std::string(key)},
                                                            [](const db::Statement& s) { return s.get_text(0); });
  // A failed query and a missing row both end here; the text inside a found row can still be none,
  // for NULL.
  if (!row || !*row) return std::nullopt;
  return **row;
}

std::optional<std::string> read_setting(db::Connection& conn, std::string_view key) {
  auto v = read_setting_value(conn, key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

Result<int64_t> write_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  return db::execute_sql(conn, kUpsert, {std::string(key), std::string(value)});
}

Result<int64_t> write_setting(db::Db& db, std::string_view key, std::string_view value) {
  auto conn = db.lock();
  return write_setting(*conn, key, value);
}

}  // namespace pw
