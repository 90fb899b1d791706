#pragma once
// eBay sign-in: the consent page address, the token route (directly at eBay
// with the application's certificate id, or through the relay, which holds
// it), the one routine that asks for tokens, the code exchange and the
// connection status that the eBay settings show.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.h"
#include "core/json.h"
#include "db/db.h"
#include "ebay/env.h"
#include "ebay/token_cache.h"
#include "system/http_client.h"

namespace pw {
class App;
}

namespace pw::ebay {

using ebay::CachedToken;
using system::http::FormPairs;

// The application's own identity at eBay, used while the matching setting is
// missing (deployment configuration).
inline constexpr std::string_view kBuiltinClientId = "Parcelwr-LiveShow-PRD-4b7e1c9a2-8d3f6a05";
inline constexpr std::string_view kBuiltinRuName = "Parcelwren_GmbH-Parcelwr-LiveSh-kqhwzt";
inline constexpr std::string_view kDefaultMarketplace = "EBAY_DE";
inline constexpr std::string_view kDefaultMockBase = "http://127.0.0.1:8787";

// Account rows by environment.
inline constexpr std::string_view kSandboxAccountName = "Sandbox-Konto";
inline constexpr std::string_view kProductionAccountName = "Verkäuferkonto";
inline constexpr std::string_view kMockAccountName = "Mock-Server";

// How tokens are requested.
struct DirectAuth {
  std::string client_id;
  std::string cert_id;
};
struct RelayAuth {
  std::string relay_url;
};
using EbayTokenAuth = std::variant<DirectAuth, RelayAuth>;

// eBay's consent page with the five scopes; state only when given.
std::string consent_url(const EbayEnv& env, std::string_view client_id, std::string_view ru_name,
                        std::optional<std::string_view> state = std::nullopt);

// Direct when a certificate id is stored and ebay_auth_via_relay is not "1";
// else through relay_url (the built-in relay while the row is missing).
// Locks db for the settings only; the credential store is read unlocked.
Result<EbayTokenAuth> load_token_auth(db::Db& db);

// Relay addresses must be https; plain http only to this machine.
Status check_relay_address(std::string_view url);

// Posts the form to eBay's token endpoint of env (or the relay's token
// exchange) and answers the token, bound to env.
Result<CachedToken> request_token(const EbayEnv& env, const EbayTokenAuth& auth, FormPairs form);

// The connection status of the eBay settings.
struct EbayStatus {
  std::string env;
  std::optional<std::string> client_id;
  std::optional<std::string> ru_name;
  std::optional<std::string> relay_url;
  std::string marketplace;
  bool cert_stored = false;
  bool auth_via_relay = false;
  bool connected = false;
  std::optional<std::string> account_name;
  std::optional<std::string> last_sync_at;
  bool mock_enabled = false;
  std::string mock_base;
};
Json to_json(const EbayStatus& status);
Result<EbayStatus> load_ebay_status(App& app);

// Trades a sign-in code for tokens: stores the refresh token, fills the
// token cache, writes the account row and answers the status. Starting the
// relay binding after a connect is the caller's step.
Result<EbayStatus> exchange_code(App& app, std::string_view code);

}  // namespace pw::ebay
