/*
 * Covers eBay sign-in and token requests: it builds the consent address, chooses the token route,
 * posts the token form and checks the answer. The route comes from settings read under Db's lock
 * and a certificate id read afterwards from the credential store; choose_route joins the two
 * wherever a route is needed. request_token serves the code exchange as well as later refreshes,
 * and the form it is given decides which. A successful exchange leaves its results in the
 * credential store, the token cache and the accounts table, where the access context finds them.
 */
#include "ebay/auth.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <algorithm>

#include "app/app.h"
#include "config/app_config.h"
#include "core/base_url.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/api_reply.h"
#include "system/base64.h"
#include "system/credential_store.h"

namespace pw::ebay {
namespace {

namespace http = system::http;
using namespace std::chrono;

// The settings that decide the token route, read under Db's lock.
struct TokenRouteSettings {
  bool relay_forced = false;
  std::string client_id;
  std::string relay_url;
};

TokenRouteSettings read_token_route(db::Connection& conn) {
  return {
      read_setting_value(conn, "ebay_auth_via_relay") == "1",
      read_setting_value(conn, "ebay_client_id").value_or(std::string(kBuiltinClientId)),
      read_setting_value(conn, "relay_url").value_or(std::string(config::kDefaultRelayUrl)),
  };
}

// The route from those settings and the stored certificate id (or none).
EbayTokenAuth choose_route(TokenRouteSettings s, std::optional<std::string> cert_id) {
  // The direct route needs the certificate id, so without one the relay is used even when it is
  // not forced. With one stored, ebay_auth_via_relay decides: "1" gives RelayAuth, anything else
  // DirectAuth.
  if (!s.relay_forced && cert_id) return DirectAuth{std::move(s.client_id), std::move(*cert_id)};
  return RelayAuth{std::move(s.relay_url)};
}

// eBay's token answer; any other member is ignored.
Result<CachedToken> read_token_response(const std::string& body, const EbayEnv& env) {
  auto unreadable = [](const std::string& why) {
    return fail(AppError::other(fmt::format("Unerwartete Antwort von eBay ({}). Bitte später erneut versuchen.", why)));
  };
  static constexpr std::array<std::string_view, 3> kFields = {"access_token", "expires_in", "refresh_token"};
  // The parsed document keeps one value per key, so a repeated member has to be caught while
  // reading. Only top-level members that are used below count: expires_in sent twice is refused, a
  // repeated "scope" is not. The first one found is kept for the message.
  std::optional<std::string> duplicate;
  JsonReadOptions options;
  options.on_duplicate = [&](int depth, const std::string& key) {
    if (depth == 1 && !duplicate && std::ranges::find(kFields, key) != kFields.end()) duplicate = key;
  };
  auto read = read_json(body, options);
  if (!read) return unreadable(read.error());
  const nlohmann::json doc = std::move(*read);
  if (!doc.is_object()) return unreadable("invalid type: expected a JSON object");
  if (duplicate) return unreadable(fmt::format("duplicate field `{}`", *duplicate));

  auto access = doc.find("access_token");
  if (access == doc.end()) return unreadable("missing field `access_token`");
  if (!access->is_string()) return unreadable("invalid type for `access_token`");
  auto expires = doc.find("expires_in");
  if (expires == doc.end()) return unreadable("missing field `expires_in`");
  // is_number_integer also holds for unsigned values, and one above the int64_t maximum would
  // change its value in the conversion below, so it is refused first. 3600.0 is a float to the
  // parser and is refused too.
  if (!expires->is_number_integer() ||
      (expires->is_number_unsigned() && expires->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
    return unreadable("invalid type for `expires_in`");
  const int64_t expires_in = expires->get<int64_t>();
  // The expiry must stay a representable time; a century either way is plenty.
  constexpr int64_t kLimit = int64_t{100} * 366 * 24 * 3600;
  // The limit is 100 × 366 × 86400 = 3162240000 seconds. A negative value within it is accepted
  // and gives a token that has already expired.
  if (expires_in > kLimit || expires_in < -kLimit) return unreadable("`expires_in` out of range");
  std::optional<std::string> refresh;
  // Missing and null both mean that no refresh token was sent; exchange_code treats that as an
  // error, a refresh does not.
  if (auto r = doc.find("refresh_token"); r != doc.end() && !r->is_null()) {
    if (!r->is_string()) return unreadable("invalid type for `refresh_token`");
    refresh = r->get<std::string>();
  }
  // The lifetime counts from the moment the answer is read: 7200 expires two hours from now.
  // Storing env lets usable_for turn the token down for another environment.
  return CachedToken{access->get<std::string>(), std::move(refresh), system_clock::now() + seconds(expires_in), env};
}

// These names are part of the accounts table's conflict key, so changing one makes the next
// sign-in add a new row instead of reusing the old one. Leaving out a default label lets the
// compiler warn when a kind is added.
std::string_view account_name(EbayEnvKind kind) {
  switch (kind) {
    case EbayEnvKind::Production:
      return kProductionAccountName;
    case EbayEnvKind::Mock:
      return kMockAccountName;
    case EbayEnvKind::Sandbox:
      break;
  }
  return kSandboxAccountName;
}

}  // namespace

std::string consent_url(const EbayEnv& env, std::string_view client_id, std::string_view ru_name,
                        std::optional<std::string_view> state) {
  // eBay names its scopes by production addresses, also for the sandbox.
  static constexpr std::string_view kScopes =
      "https://api.ebay.com/oauth/api_scope https://api.ebay.com/oauth/api_scope/sell.fulfillment "
      "https://api.ebay.com/oauth/api_scope/sell.inventory.readonly https://api.ebay.com/oauth/api_scope/sell.offer "
      "https://api.ebay.com/oauth/api_scope/commerce.identity.readonly";
  FormPairs query = {{"client_id", std::string(client_id)},
                     {"response_type", "code"},
                     {"redirect_uri", std::string(ru_name)},
                     {"scope", std::string(kScopes)}};
  // Without a state the parameter is left out altogether, not sent empty.
  if (state) query.emplace_back("state", std::string(*state));
  return env.signin_base + "/oauth2/authorize?" + http::form_body(query);
}

Result<EbayTokenAuth> load_token_auth(db::Db& db) {
  TokenRouteSettings settings;
  {
    auto conn = db.lock();
    settings = read_token_route(*conn);
  }
  auto cert = system::secret_get("ebay_cert_id");
  // A store that cannot be read is an error, not "no certificate": taking it for none would
  // silently move the request to the relay.
  if (!cert) return fail(cert.error());
  return choose_route(std::move(settings), std::move(*cert));
}

// request_token runs this before anything is sent, because the form carries a sign-in code or a
// refresh token.
Status check_relay_address(std::string_view url) {
  if (http::https_or_loopback(url)) return {};
  return fail(AppError::other(
      "Die Relay-Adresse muss mit https:// beginnen (http:// nur für diesen Computer, etwa 127.0.0.1)."));
}

// Both routes share one request and differ in address, credentials and one form member. The form
// is taken by value because the relay branch appends to it. One attempt is made; trying again is
// left to the caller.
Result<CachedToken> request_token(const EbayEnv& env, const EbayTokenAuth& auth, FormPairs form) {
  http::Request req;
  req.method = "POST";
  req.timeouts = env.timeouts;
  req.max_response_bytes = http::kMaxSmallAnswerBytes;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // What eBay's error body may echo: the code, the refresh token, the certificate id.
  std::vector<std::string> secrets;
  for (const auto& [key, value] : form)
    if (key == "code" || key == "refresh_token") secrets.push_back(value);

  if (const auto* relay = std::get_if<RelayAuth>(&auth)) {
    // Without this stop relay_name() would answer "sandbox" for the mock, and the relay would be
    // asked for a token of the wrong environment.
    if (env.kind == EbayEnvKind::Mock) return fail(AppError::other("Mock-Umgebung nutzt keinen Relay-Token-Tausch."));
    const std::string_view base = strip_trailing_slashes(relay->relay_url);
    if (auto ok = check_relay_address(base); !ok) return fail(ok.error());
    // Tells the relay which eBay the token is for. No Authorization header is added on this route,
    // since the relay holds the certificate id.
    form.emplace_back("env", std::string(env.relay_name()));
    req.url = std::string(base) + "/ebay/oauth/token";
  } else {
    const auto& direct = std::get<DirectAuth>(auth);
    // HTTP Basic credentials are both ids joined by a colon, in base64: "id:cert" becomes
    // "aWQ6Y2VydA==".
    const std::string credentials = system::base64_encode(direct.client_id + ":" + direct.cert_id);
    req.url = env.api_base + "/identity/v1/oauth2/token";
    req.headers.emplace_back("Authorization", "Basic " + credentials);
    secrets.push_back(direct.cert_id);
    // The encoded pair needs its own entry: a reply echoing the header would not contain the
    // certificate id in plain form.
    secrets.push_back(credentials);
  }
  // Encoded only after the branches, so that the relay's env member is included.
  req.body = http::form_body(form);
  // The views point into the strings of secrets, so nothing may be added to that vector from here
  // on.
  const std::vector<std::string_view> secret_views(secrets.begin(), secrets.end());

  auto res = http::send(req);
  if (!res)
    return fail(AppError::other(
        fmt::format("eBay ist nicht erreichbar ({}). Bitte Internetverbindung prüfen und erneut versuchen.",
                    http::redact(res.error().message, secret_views))));
  if (res->status < 200 || res->status > 299)
    return fail(AppError::other(
        fmt::format("eBay hat die Anmeldung abgelehnt (HTTP {}). Bitte Code prüfen bzw. neu anmelden. Details: {}",
                    http::status_line(res->status), quoted_reply(res->body, secret_views))));
  return read_token_response(res->body, env);
}

// The 12 equals the number of add calls; change them together.
Json to_json(const EbayStatus& s) {
  return JsonObject(12)
      .add("env", s.env)
      .add("client_id", s.client_id)
      .add("ru_name", s.ru_name)
      .add("relay_url", s.relay_url)
      .add("marketplace", s.marketplace)
      .add("cert_stored", s.cert_stored)
      .add("auth_via_relay", s.auth_via_relay)
      .add("connected", s.connected)
      .add("account_name", s.account_name)
      .add("last_sync_at", s.last_sync_at)
      .add("mock_enabled", s.mock_enabled)
      .add("mock_base", s.mock_base)
      .take();
}

// Takes all database values under one lock. A missing client id, ru_name or relay address stays
// empty in the status, while route carries the built-in values, so the page can tell a stored
// setting from a default.
Result<EbayStatus> load_ebay_status(App& app) {
  EbayStatus s;
  bool has_account = false;
  TokenRouteSettings route;
  {
    auto conn = app.db().lock();
    struct Row {
      std::optional<std::string> name, last_sync_at;
    };
    // Picks the same row as load_ebay_context. The conditions and the order must stay alike, or
    // the status would describe another account than the one being synced.
    auto row = db::query_optional<Row>(
        *conn,
        "SELECT display_name, last_sync_at FROM accounts WHERE platform = 'ebay' AND active = 1 "
        "AND display_name != ?1 ORDER BY id LIMIT 1",
        {std::string(kMockAccountName)}, [](const db::Statement& st) { return Row{st.get_text(0), st.get_text(1)}; });
    if (!row) return fail(row.error());
    if (*row) {
      has_account = true;
      s.account_name = (*row)->name;
      s.last_sync_at = (*row)->last_sync_at;
    }
    s.env = read_setting_value(*conn, "ebay_env").value_or(std::string(kDefaultEbayEnv));
    s.client_id = read_setting_value(*conn, "ebay_client_id");
    s.ru_name = read_setting_value(*conn, "ebay_ru_name");
    s.relay_url = read_setting_value(*conn, "relay_url");
    s.marketplace = read_setting_value(*conn, "ebay_marketplace").value_or(std::string(kDefaultMarketplace));
    s.mock_enabled = read_setting_value(*conn, "ebay_use_mock") == "1";
    s.mock_base = read_setting_value(*conn, "ebay_mock_base").value_or(std::string(kDefaultMockBase));
    route = read_token_route(*conn);
  }
  // The credential store is asked without Db's lock.
  auto cert = system::secret_get("ebay_cert_id");
  if (!cert) return fail(cert.error());
  s.cert_stored = cert->has_value();
  // Asks choose_route instead of repeating its rule, so the flag matches the route that a token
  // request would take.
  s.auth_via_relay = std::holds_alternative<RelayAuth>(choose_route(std::move(route), std::move(*cert)));
  // Connected needs both an account row and a stored refresh token; a token without a row leaves
  // it false.
  if (has_account) {
    auto refresh = system::secret_get("ebay_refresh_token");
    if (!refresh) return fail(refresh.error());
    s.connected = refresh->has_value();
  }
  return s;
}

// Nothing is stored until eBay has answered with a refresh token, so a rejected code leaves an
// existing connection as it was. The account row is written last, because its keychain_ref names
// the credential that must exist by then.
Result<EbayStatus> exchange_code(App& app, std::string_view code) {
  const std::string trimmed(trim_unicode(code));
  if (trimmed.empty()) return fail(AppError::other("Bitte den Code aus dem Browser-Fenster einfügen."));

  EbayEnv env;
  std::string ru_name, marketplace;
  TokenRouteSettings route;
  {
    auto conn = app.db().lock();
    env = env_from_setting(read_setting_value(*conn, "ebay_env"), app.endpoints().ebay);
    ru_name = read_setting_value(*conn, "ebay_ru_name").value_or(std::string(kBuiltinRuName));
    marketplace = read_setting_value(*conn, "ebay_marketplace").value_or(std::string(kDefaultMarketplace));
    route = read_token_route(*conn);
  }
  auto cert = system::secret_get("ebay_cert_id");
  if (!cert) return fail(cert.error());
  const EbayTokenAuth auth = choose_route(std::move(route), std::move(*cert));

  // OAuth ties a code to the redirect_uri of its consent page, so ru_name must be the one that
  // page was opened with.
  auto token = request_token(
      env, auth, {{"grant_type", "authorization_code"}, {"code", trimmed}, {"redirect_uri", ru_name}});
  if (!token) return fail(token.error());
  if (!token->refresh_token)
    return fail(AppError::other("eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten."));
  if (auto st = system::secret_set("ebay_refresh_token", *token->refresh_token); !st) return fail(st.error());
  // Takes the place of any token from an earlier sign-in, so the next request starts with this
  // one.
  app.state<ebay::TokenCache>().replace(*token);
  {
    auto conn = app.db().lock();
    // Signing in again with the same marketplace and environment reactivates the existing row,
    // which keeps its id and sync time.
    auto r = db::execute_sql(*conn,
                             "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active)\n"
                             "VALUES ('ebay', ?1, ?2, 'ebay_refresh_token', 1)\n"
                             "ON CONFLICT(platform, marketplace, display_name)\n"
                             "DO UPDATE SET active = 1, keychain_ref = 'ebay_refresh_token'",
                             {marketplace, std::string(account_name(env.kind))});
    if (!r) return fail(r.error());
  }
  // Called after the block above has released the lock, since the status takes it again.
  return load_ebay_status(app);
}

}  // namespace pw::ebay
