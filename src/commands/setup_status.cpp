/*
 * Gathers the state of the installation from the credential store and the database into one JSON
 * object, and stores how far the setup wizard has come. Both commands read the secrets first, then
 * lock the database, then build the reply with load_setup_status. set_onboarding keeps its lock
 * from the writes to the reply, so the answer shows what it has just written.
 */
#include "commands/setup_status.h"

#include <charconv>
#include <optional>
#include <string>

#include "app/app.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "printing/print_settings.h"
#include "system/credential_store.h"

namespace pw::commands {
namespace {

// The credentials the checklist looks at. They are read before Db is locked:
// a keyring call may block on D-Bus, and nobody else should wait for it.
struct StoredSecrets {
  bool ebay_cert_id = false;
  bool ebay_refresh_token = false;
  bool sendcloud_secret_key = false;
};

// Present when the store gives a value; a missing entry and any failure of
// the store alike count as absent.
bool secret_present(std::string_view key) {
  auto v = system::secret_get(key);
  return v && v->has_value();
}

// The values fill StoredSecrets by position, so a field added or moved there needs the same change
// here.
StoredSecrets read_secrets() {
  return {secret_present("ebay_cert_id"), secret_present("ebay_refresh_token"), secret_present("sendcloud_secret_key")};
}

bool is_set(db::Connection& conn, std::string_view key) { return read_setting(conn, key).has_value(); }

// The mock server's account is never the seller's connected eBay account.
std::optional<std::string> first_ebay_account(db::Connection& conn) {
  // In SQL a NULL display_name does not pass the != test, so an account without a name is skipped
  // like the mock one. The result has three layers: the query, the row and the column text. A
  // failed query and a missing row both end as nullopt.
  auto name = db::query_optional<std::optional<std::string>>(
      conn,
      "SELECT display_name FROM accounts WHERE platform = 'ebay' AND active = 1 AND display_name != 'Mock-Server' "
      "ORDER BY id LIMIT 1",
      {}, [](const db::Statement& s) { return s.get_text(0); });
  if (!name || !*name) return std::nullopt;
  return **name;
}

Result<Json> load_setup_status(db::Connection& conn, const StoredSecrets& secrets) {
  const auto account = first_ebay_account(conn);
  const auto print = printing::load_print_settings(conn);

  // This is the one query whose failure fails the whole reply. A failed carton count shows as 0,
  // and a failed account query shows as no account.
  auto done_jobs = db::query_optional<int64_t>(conn, "SELECT count(*) FROM print_jobs WHERE status = 'done'", {},
                                               [](const db::Statement& s) { return s.get_i64(0); });
  if (!done_jobs) return fail(done_jobs.error());

  auto cartons = db::query_optional<int64_t>(conn, "SELECT count(*) FROM package_sizes WHERE active = 1", {},
                                             [](const db::Statement& s) { return s.get_i64(0); });

  const bool sender_ok = is_set(conn, "sender_name") && is_set(conn, "sender_street") &&
                         is_set(conn, "sender_postal_code") && is_set(conn, "sender_city");
  const auto step = read_setting(conn, "onboarding_step");
  const auto relay_url = read_setting(conn, "relay_url");

  // Some answers need both stores: ebay_configured takes two settings from the table and the
  // certificate from the secrets read earlier, and sendcloud_keys pairs the public key with the
  // secret one. The flags compared with "1" are false when the setting is missing, since an empty
  // optional never equals a text.
  return Json{
      {"onboarding_done", read_setting(conn, "onboarding_done") == "1"},
      {"onboarding_step", step ? parse_onboarding_step(*step) : 0},
      {"ebay_configured", is_set(conn, "ebay_client_id") && is_set(conn, "ebay_ru_name") && secrets.ebay_cert_id},
      {"ebay_connected", account.has_value() && secrets.ebay_refresh_token},
      {"ebay_account", json_or_null(account)},
      {"mock_enabled", read_setting(conn, "ebay_use_mock") == "1"},
      {"printer_item_label", print.printer_item_label},
      {"printer_packing_list", print.printer_packing_list},
      {"label_printed_once", done_jobs->value_or(0) > 0},
      {"sendcloud_keys", is_set(conn, "sendcloud_public_key") && secrets.sendcloud_secret_key},
      {"sendcloud_validated", is_set(conn, "sendcloud_validated_at")},
      {"sender_ok", sender_ok},
      {"cartons", cartons ? cartons->value_or(0) : 0},
      {"tax_mode", read_setting(conn, "invoice_tax_mode").value_or("")},
      {"tax_number", is_set(conn, "invoice_tax_number")},
      {"relay_url", json_or_null(relay_url)},
  };
}

}  // namespace

int64_t parse_onboarding_step(std::string_view text) {
  // from_chars does not accept a leading '+', so one is cut off here: "+7" gives 7. "++7" still
  // gives 0, because the second '+' stays in place and fails to parse.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes a '-' itself but never a second sign after the '+'.
  if (text.starts_with('+') && digits.starts_with('-')) return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that does not fit, so for "3a" it reports success with
  // value 3; only the comparison of end with the end of the text turns that into 0. An empty text
  // sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

CommandResult setup_status(App& app, const Args&) {
  const StoredSecrets secrets = read_secrets();
  auto conn = app.db().lock();
  return load_setup_status(*conn, secrets);
}

// Either argument may be absent and then leaves its setting alone; with neither given, this only
// reads the status.
CommandResult set_onboarding(App& app, const Args& args) {
  const std::optional<int64_t> step = args.opt_i64("step");
  const std::optional<bool> done = args.opt_bool("done");
  const StoredSecrets secrets = read_secrets();
  auto conn = app.db().lock();
  // Each write stands by itself: a failed second write keeps the first.
  if (step) {
    // A negative step is stored as 0: -2 becomes "0".
    if (auto w = write_setting(*conn, "onboarding_step", std::to_string(std::max<int64_t>(*step, 0))); !w)
      return fail(w.error());
  }
  if (done) {
    if (auto w = write_setting(*conn, "onboarding_done", *done ? "1" : "0"); !w) return fail(w.error());
  }
  return load_setup_status(*conn, secrets);
}

}  // namespace pw::commands
