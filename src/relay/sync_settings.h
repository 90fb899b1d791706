#pragma once
// The sync settings page's record: how new orders reach the program (the
// order sync's trigger mode and polling intervals) together with the relay
// token entered by hand and the relay and push status, so that one answer
// fills the whole settings page.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"
#include "db/db.h"
#include "sync/sync_trigger.h"

namespace pw::relay {

struct SyncSettings {
  sync::SyncTrigger trigger;
  std::optional<std::string> relay_url;
  bool relay_token_stored = false;  // a relay_admin_token exists
  bool tenant_registered = false;   // a relay_tenant_token exists
  std::optional<std::string> relay_bound_ebay;
  std::optional<std::string> relay_bind_error;
  std::string push_state;
  std::optional<std::string> push_last_error;
  std::optional<std::string> push_last_event_at;
  std::optional<std::string> push_connected_at;
};
// The twelve members in this order: the trigger's three, then the relay's.
Json to_json(const SyncSettings& settings);

// Reads the credential store first (whether the two relay tokens exist) and
// then, under Db's lock, the settings; the lock is never held across the
// credential store. Fails only when the credential store does.
Result<SyncSettings> load_sync_settings(db::Db& db);

// The page's argument `settings`: an object with these members, or an array
// of the four values in this order.
inline constexpr std::string_view kSyncSettingsFields[] = {"trigger_mode", "interval_active_secs", "interval_idle_secs",
                                                           "relay_token"};
struct SyncSettingsInput {
  sync::SyncTrigger trigger;
  std::optional<std::string> relay_token;  // absent or null: none
};
// The complaint names the first member that is missing or of the wrong kind.
std::expected<SyncSettingsInput, std::string> sync_settings_from_json(const nlohmann::json& record);

// Checks mode, intervals and token (nothing is written when one is refused),
// stores a given token in the credential store, then writes the three
// settings, and answers the settings read back. A failing write keeps what
// was written before it.
Result<SyncSettings> save_sync_settings(db::Db& db, const SyncSettingsInput& input);

}  // namespace pw::relay
