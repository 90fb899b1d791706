/*
 * Loads, checks and saves the settings for order syncs and the relay connection, which live in two
 * places: tokens in the credential store, the rest in the database. A save runs from
 * sync_settings_from_json, which checks only the record's shape, to save_sync_settings, which
 * checks the values, writes them and answers with a fresh load_sync_settings. to_json turns that
 * result into the record for the page. Token values never leave through it, only whether each one
 * exists.
 */
#include "relay/sync_settings.h"

#include <fmt/format.h>

#include "core/text.h"
#include "db/settings_store.h"
#include "system/credential_store.h"

namespace pw::relay {
namespace {

constexpr std::string_view kAdminTokenKey = "relay_admin_token";
constexpr std::string_view kTenantTokenKey = "relay_tenant_token";
// Counted in bytes after trimming: 15 are refused, 16 are accepted.
constexpr size_t kShortestRelayToken = 16;

// Whether the entry exists; its value is dropped at once.
Result<bool> secret_exists(std::string_view key) {
  // A failing credential store is passed on as an error here, not taken for a missing token as
  // load_relay_credentials does, so the page does not show a stored token as absent.
  auto value = system::secret_get(key);
  if (!value) return fail(value.error());
  return value->has_value();
}

}  // namespace

Json to_json(const SyncSettings& s) {
  return JsonObject(13)
      .add("trigger_mode", s.trigger.trigger_mode)
      .add("interval_active_secs", s.trigger.interval_active_secs)
      .add("interval_idle_secs", s.trigger.interval_idle_secs)
      .add("relay_url", s.relay_url)
      .add("relay_token_stored", s.relay_token_stored)
      .add("tenant_registered", s.tenant_registered)
      .add("relay_bound_ebay", s.relay_bound_ebay)
      .add("relay_bind_error", s.relay_bind_error)
      .add("push_state", s.push_state)
      .add("push_last_error", s.push_last_error)
      .add("push_last_event_at", s.push_last_event_at)
      .add("push_connected_at", s.push_connected_at)
      .take();
}

Result<SyncSettings> load_sync_settings(db::Db& db) {
  SyncSettings s;
  // Both credential reads come before the database lock is taken, so a slow credential store does
  // not hold up other database users.
  auto admin = secret_exists(kAdminTokenKey);
  if (!admin) return fail(admin.error());
  auto tenant = secret_exists(kTenantTokenKey);
  if (!tenant) return fail(tenant.error());
  s.relay_token_stored = *admin;
  s.tenant_registered = *tenant;

  auto conn = db.lock();
  s.trigger = sync::read_sync_trigger(*conn);
  s.relay_url = read_setting(*conn, "relay_url");
  s.relay_bound_ebay = read_setting(*conn, "relay_bound_ebay");
  s.relay_bind_error = read_setting(*conn, "relay_bind_error");
  // The one text setting here with a default: push_state is "off" until something has been stored,
  // while the others stay empty optionals.
  s.push_state = read_setting(*conn, "push_state").value_or("off");
  s.push_last_error = read_setting(*conn, "push_last_error");
  s.push_last_event_at = read_setting(*conn, "push_last_event_at");
  s.push_connected_at = read_setting(*conn, "push_connected_at");
  return s;
}

std::expected<SyncSettingsInput, std::string> sync_settings_from_json(const nlohmann::json& record) {
  using Unexpected = std::unexpected<std::string>;
  if (!record.is_object()) return Unexpected("Objekt erwartet");
  SyncSettingsInput in;
  const auto mode = record.find("trigger_mode");
  if (mode == record.end()) return Unexpected("Feld „trigger_mode“ fehlt");
  if (!mode->is_string()) return Unexpected("Feld „trigger_mode“: Text erwartet");
  in.trigger.trigger_mode = mode->get<std::string>();
  // Each name is paired with the field it fills, so both intervals go through the same checks and
  // the error names the one at fault.
  for (auto [name, slot] : {std::pair{"interval_active_secs", &in.trigger.interval_active_secs},
                            std::pair{"interval_idle_secs", &in.trigger.interval_idle_secs}}) {
    const auto it = record.find(name);
    if (it == record.end()) return Unexpected(fmt::format("Feld „{}“ fehlt", name));
    // Non-negative whole numbers only: no fraction, no sign, no digits as text.
    const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
    // 30 passes; -1, 30.0 and "30" are refused. A signed integer that is not negative passes too,
    // since a JSON value built in code may hold one. Whether the number makes a sensible interval
    // is left to check_sync_trigger.
    if (!whole) return Unexpected(fmt::format("Feld „{}“: nicht-negative Ganzzahl erwartet", name));
    *slot = it->get<uint64_t>();
  }
  // Missing and null both leave relay_token unset, which save_sync_settings treats like an empty
  // text.
  if (const auto token = record.find("relay_token"); token != record.end() && !token->is_null()) {
    if (!token->is_string()) return Unexpected("Feld „relay_token“: Text oder null erwartet");
    in.relay_token = token->get<std::string>();
  }
  return in;
}

Result<SyncSettings> save_sync_settings(db::Db& db, const SyncSettingsInput& input) {
  // This check and the length check below both come before the first write, so refused input
  // changes nothing.
  if (auto checked = sync::check_sync_trigger(input.trigger); !checked) return fail(checked.error());
  // An empty token keeps the stored one: the page never shows it.
  const std::string token(trim_unicode(input.relay_token.value_or("")));
  if (!token.empty() && token.size() < kShortestRelayToken)
    return fail(AppError::other("Das Relay-Token ist zu kurz."));
  // The token is written before the trigger settings: when the credential store refuses it, the
  // database is still untouched.
  if (!token.empty())
    if (auto stored = system::secret_set(kAdminTokenKey, token); !stored) return fail(stored.error());
  {
    // The lock must end with this block, because load_sync_settings takes it again.
    auto conn = db.lock();
    if (auto written = sync::write_sync_trigger(*conn, input.trigger); !written) return fail(written.error());
  }
  return load_sync_settings(db);
}

}  // namespace pw::relay
