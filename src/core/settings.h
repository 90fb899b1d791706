#pragma once
// The settings table: one text value per key. Readers never fail (a problem
// reads as "not set" and the owner's default applies). Each owning module
// decides how its key's text is read.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace pw {
class App;

// The value when the row exists and holds a non-empty text; else none.
std::optional<std::string> read_setting(db::Connection& conn, std::string_view key);
// The same as read_setting; the name the relay, push and setup code use.
std::optional<std::string> lookup_setting(db::Connection& conn, std::string_view key);
// The value when the row holds text, the empty text included; else none.
std::optional<std::string> read_setting_value(db::Connection& conn, std::string_view key);

// Upserts under a lock the caller holds; the changed-row count or the error.
Result<int64_t> write_setting(db::Connection& conn, std::string_view key, std::string_view value);
Result<int64_t> store_setting(db::Connection& conn, std::string_view key, std::string_view value);
// As write_setting, but a database error is dropped.
void put_push_setting(db::Connection& conn, std::string_view key, std::string_view value);
// Takes and releases Db's lock itself; callers must not hold it. Errors are dropped.
void persist_setting(App& app, std::string_view key, std::string_view value);

}  // namespace pw
