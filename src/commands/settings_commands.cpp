/*
 * Serves two separate stores: plain settings live in the settings table of the database under
 * whatever key the caller names, secrets live in the system credential store under four fixed
 * keys. The three secret commands run check_secret_key first and go to the store only if it
 * accepts the key. A secret's value is not handed back to the caller; secret_exists tells only
 * whether there is one.
 */
#include "commands/settings_commands.h"

#include <array>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "system/credential_store.h"

namespace pw::commands {

Status check_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"ebay_cert_id", "ebay_refresh_token",
                                                               "shipcloud_api_key", "sendcloud_secret_key"};
  for (auto k : kAllowed)
    if (k == key) return {};
  return fail(AppError::other("Unbekannter Secret-Schlüssel „" + std::string(key) + "“."));
}

CommandResult get_setting(App& app, const Args& args) {
  const std::string key = args.text("key");
  std::optional<std::string> value;
  {
    // The block gives up the statement and then the lock before the reply is built.
    auto conn = app.db().lock();
    auto stmt = conn->cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all({key}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      value = stmt->get_text(0);
      // A row whose value cannot be read as text is an error, because null in the reply means that
      // the key has no row.
      if (!value) return fail(AppError::db("Unerwarteter Spaltentyp in Spalte 0 (value)"));
    }
  }
  return json_or_null(value);
}

CommandResult set_setting(App& app, const Args& args) {
  const std::string key = args.text("key"), value = args.text("value");
  auto conn = app.db().lock();
  if (auto r = write_setting(*conn, key, value); !r) return fail(r.error());
  return Json(nullptr);
}

CommandResult save_secret(App&, const Args& args) {
  const std::string key = args.text("key"), value = args.text("value");
  if (auto s = check_secret_key(key); !s) return fail(s.error());
  // trimmed is a view, so value has to stay alive until secret_set returns. Input of nothing but
  // whitespace ends in the error below and leaves a stored secret as it was.
  const std::string_view trimmed = trim_unicode(value);
  if (trimmed.empty())
    return fail(AppError::other("Der Wert darf nicht leer sein. Zum Löschen bitte „Entfernen“ verwenden."));
  if (auto s = system::secret_set(key, trimmed); !s) return fail(s.error());
  return Json(nullptr);
}

CommandResult secret_exists(App&, const Args& args) {
  const std::string key = args.text("key");
  if (auto s = check_secret_key(key); !s) return fail(s.error());
  auto v = system::secret_get(key);
  if (!v) return fail(v.error());
  return Json(v->has_value());
}

CommandResult remove_secret(App&, const Args& args) {
  const std::string key = args.text("key");
  if (auto s = check_secret_key(key); !s) return fail(s.error());
  if (auto s = system::secret_delete(key); !s) return fail(s.error());
  return Json(nullptr);
}

}  // namespace pw::commands
