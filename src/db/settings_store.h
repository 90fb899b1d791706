#pragma once
// The settings table: one text value per key. Readers never fail (a problem
// reads as "not set" and the owner's default applies). Each owning module
// decides how its key's text is read.
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "db/sqlite.h"

namespace pw {

// The value when the row exists and holds a non-empty text; else none.
std::optional<std::string> read_setting(db::Connection& conn, std::string_view key);
// The value when the row holds text, the empty text included; else none.
std::optional<std::string> read_setting_value(db::Connection& conn, std::string_view key);

// Upserts under a lock the caller holds; the changed-row count or the error.
Result<int64_t> write_setting(db::Connection& conn, std::string_view key, std::string_view value);
// The same, taking and releasing Db's lock itself; callers must not hold it.
Result<int64_t> write_setting(db::Db& db, std::string_view key, std::string_view value);

}  // namespace pw
