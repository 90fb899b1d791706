// eBay sign-in, connection status and the access context, with a real
// database file, the real credential store and the fake eBay on loopback.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/access_context.h"
#include "ebay/auth.h"
#include "ebay/order_fetch.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using test::fake_endpoints;
using namespace std::chrono;
using namespace std::chrono_literals;
using ebay::EbayEnv;

// A fresh App and no eBay secrets in the (test session's) credential store.
class EbayWithApp : public test::AppTest {
 protected:
  // The credential store outlives a single test, so it is emptied before and after each one. A
  // fatal failure in here makes GoogleTest skip the test body.
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
  // Deleting must succeed even when nothing is stored, which is the normal case at the start of a
  // test. ASSERT_TRUE needs a void function and leaves only this one, so a failed first delete
  // skips the second.
  static void clear_secrets() {
    ASSERT_TRUE(system::secret_delete("ebay_cert_id"));
    ASSERT_TRUE(system::secret_delete("ebay_refresh_token"));
  }
  // The result has two layers: the outer one says whether the store could be read, the inner one
  // whether a secret exists. Both failures come back as nullopt, but an unreadable store also
  // fails the test through EXPECT_TRUE.
  std::optional<std::string> stored_refresh_token() {
    auto v = system::secret_get("ebay_refresh_token");
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
};

// ---------------------------------------------------------------- context

TEST_F(EbayWithApp, MockContextUsesTheMockRowAndItsBase) {
  FakeEbay fake;
  set_setting("ebay_use_mock", "1");
  set_setting("ebay_mock_base", fake.base_url() + "//");
  // The row starts inactive and carries a sync time, so the checks below can tell that loading
  // reads this row and switches it on.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active, last_sync_at) "
      "VALUES ('ebay', 'EBAY_DE', 'Mock-Server', 'mock', 0, '2026-05-03 18:00:00')");
  auto ctx = ebay::load_ebay_context(s.app->db(), fake_endpoints(fake, 2000ms));
  // Here too there are two layers: an error outside, an empty optional for "no account" inside.
  // The message tells the two apart, because error() may only be asked for when the outer result
  // failed.
  ASSERT_TRUE(ctx && *ctx) << (ctx ? "none" : ctx.error().text());
  EXPECT_EQ((*ctx)->env.kind, ebay::EbayEnvKind::Mock);
  // The setting ended in two slashes and both are gone, so request paths can be appended without
  // doubling them.
  EXPECT_EQ((*ctx)->env.api_base, fake.base_url());
  EXPECT_EQ((*ctx)->marketplace, "EBAY_DE");
  EXPECT_EQ((*ctx)->refresh_token, "mock");
  const auto* direct = std::get_if<ebay::DirectAuth>(&(*ctx)->token_auth);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->client_id, "mock");
  EXPECT_EQ(direct->cert_id, "mock");
  // The stored text has no zone and is read as UTC: 2026-05-03 18:00:00 becomes that sys_days plus
  // 18 hours.
  EXPECT_EQ((*ctx)->last_sync_at, sys_days{2026y / 5 / 3} + 18h);
  // Loading only gathers settings, row and secrets. The access token is added by
  // acquire_ebay_context, which is why orders are fetched with its result further down.
  EXPECT_FALSE((*ctx)->access_token);
  // Loading also writes: the row inserted with active = 0 now has active = 1.
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE display_name = 'Mock-Server' AND active = 1"), 1);

  // The whole road through the mock: token, orders.
  fake.set_orders(FakeEbay::live_show_orders(system_clock::now() - 50min));
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto ready = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(ready && *ready);
  auto orders = ebay::fetch_orders(**ready, system_clock::now() - 90 * 24h);
  ASSERT_TRUE(orders) << orders.error().text();
  EXPECT_EQ(orders->orders.size(), 11u);

  // Blank base: the default address.
  set_setting("ebay_mock_base", "  ");
  ctx = ebay::load_ebay_context(s.app->db(), s.app->endpoints().ebay);
  ASSERT_TRUE(ctx && *ctx);
  EXPECT_EQ((*ctx)->env.api_base, "http://127.0.0.1:8787");
}

TEST_F(EbayWithApp, ContextTakesTheLowestActiveRowWithARefreshToken) {
  // Each call reads the database and the credential store afresh, so changes made between calls
  // show up in the next context.
  auto load = [this] { return ebay::load_ebay_context(s.app->db(), s.app->endpoints().ebay); };
  auto none = load();
  ASSERT_TRUE(none);
  // A missing account is no error: the outer result succeeds and only the inner optional is empty.
  EXPECT_FALSE(*none) << "no row";

  // Only rows 3 and 4 qualify: row 1 belongs to the mock, row 2 is inactive and row 5 is another
  // platform. Row 3 alone has EBAY_AT, so the marketplace also shows which row was taken.
  exec_sql("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref, active) VALUES "
      "(1, 'ebay', 'EBAY_DE', 'Mock-Server', 'mock', 1), "
      "(2, 'ebay', 'EBAY_DE', 'Altes Konto', 'ebay_refresh_token', 0), "
      "(3, 'ebay', 'EBAY_AT', 'Verkäuferkonto', 'ebay_refresh_token', 1), "
      "(4, 'ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token', 1), "
      "(5, 'demo', 'EBAY_DE', 'Demo', 'demo', 1)");
  auto no_token = load();
  ASSERT_TRUE(no_token);
  EXPECT_FALSE(*no_token) << "row without refresh token";

  // Rows 2, 3 and 4 name the same secret, so this one entry serves them all and the choice between
  // them rests on active and id.
  ASSERT_TRUE(system::secret_set("ebay_refresh_token", "rt-stored"));
  struct Case {
    std::optional<std::string> ebay_env;
    ebay::EbayEnvKind kind;
  };
  // Nothing stored: a real seller's installation, eBay's production site.
  const Case cases[] = {{std::nullopt, ebay::EbayEnvKind::Production},
                        {"production", ebay::EbayEnvKind::Production},
                        {"Production", ebay::EbayEnvKind::Sandbox},
                        {"", ebay::EbayEnvKind::Sandbox}};
  // The order of the cases matters. The nullopt case writes nothing and is true only while
  // ebay_env has never been set; each later value stays in the database. The comparison is exact,
  // so "Production" with a capital P selects the sandbox.
  for (const auto& c : cases) {
    if (c.ebay_env) set_setting("ebay_env", *c.ebay_env);
    auto ctx = load();
    ASSERT_TRUE(ctx && *ctx);
    EXPECT_EQ((*ctx)->account_id, 3);
    EXPECT_EQ((*ctx)->marketplace, "EBAY_AT");
    EXPECT_EQ((*ctx)->refresh_token, "rt-stored");
    EXPECT_EQ((*ctx)->env.kind, c.kind) << c.ebay_env.value_or("(none)");
  }
  // Token route: relay (built-in address) without a certificate id, direct with one.
  auto ctx = load();
  ASSERT_TRUE(ctx && *ctx);
  ASSERT_TRUE(std::holds_alternative<ebay::RelayAuth>((*ctx)->token_auth));
  EXPECT_EQ(std::get<ebay::RelayAuth>((*ctx)->token_auth).relay_url, "https://relay.parcelwren.de");
  // A stored certificate id alone moves the route from relay to direct. No ebay_client_id is set
  // in this test, so the built-in client id goes with it.
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "PRD-cert"));
  ctx = load();
  ASSERT_TRUE(ctx && *ctx);
  const auto* direct = std::get_if<ebay::DirectAuth>(&(*ctx)->token_auth);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->client_id, ebay::kBuiltinClientId);
  EXPECT_EQ(direct->cert_id, "PRD-cert");
  // The setting "1" outranks the certificate id that is still stored. The empty relay_url is then
  // taken as it stands; the built-in address above applies only when the setting is missing.
  set_setting("ebay_auth_via_relay", "1");
  set_setting("relay_url", "");
  ctx = load();
  ASSERT_TRUE(ctx && *ctx);
  EXPECT_EQ(std::get<ebay::RelayAuth>((*ctx)->token_auth).relay_url, "");
}

TEST_F(EbayWithApp, AcquireFillsTheCacheAndReusesAValidToken) {
  FakeEbay fake;
  set_setting("ebay_use_mock", "1");
  set_setting("ebay_mock_base", fake.base_url());
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto first = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(first && *first);
  // One request is the token fetch, since the cache started empty. The counts below build on this
  // number.
  ASSERT_EQ(fake.calls().size(), 1u);
  auto cached = s.app->state<ebay::TokenCache>().copy();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->access_token, (*first)->access_token->access_token);
  EXPECT_EQ(cached->env.kind, ebay::EbayEnvKind::Mock);

  auto second = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(fake.calls().size(), 1u) << "the cached token was good";

  // 100 seconds left: refreshed, and the cache takes the new token.
  cached->expires_at = system_clock::now() + 100s;
  // copy() gave a separate object, so the shortened expiry reaches the app only through replace().
  // The local copy keeps the old token for the comparison below.
  s.app->state<ebay::TokenCache>().replace(cached);
  auto third = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(fake.calls().size(), 2u);
  EXPECT_NE(s.app->state<ebay::TokenCache>().copy()->access_token, cached->access_token);

  // A refused refresh: the error, and the cache keeps its old token.
  auto expiring = *s.app->state<ebay::TokenCache>().copy();
  expiring.expires_at = system_clock::now() + 60s;
  s.app->state<ebay::TokenCache>().replace(expiring);
  // "mock" is the fixed refresh token of the mock context, so revoking it makes the next refresh
  // fail. The 60 seconds set above are below the 100 that already forced a refresh.
  fake.revoke_refresh_token("mock");
  auto failed = ebay::acquire_ebay_context(*s.app);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request).")) << failed.error().text();
  EXPECT_EQ(s.app->state<ebay::TokenCache>().copy()->access_token, expiring.access_token);
  // The expiry is compared as well as the token: a failed refresh must leave the whole cache entry
  // untouched, not just its text.
  EXPECT_EQ(s.app->state<ebay::TokenCache>().copy()->expires_at, expiring.expires_at);
}

TEST_F(EbayWithApp, ATokenNeverTravelsToAnotherEnvironment) {
  // Two servers with separate call records make it visible which one received which token.
  FakeEbay sandbox, mock;
  sandbox.set_app_credentials("cid", "cert-A");
  sandbox.add_refresh_token("rt-A");
  set_setting("ebay_env", "sandbox");
  set_setting("ebay_client_id", "cid");
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "cert-A"));
  ASSERT_TRUE(system::secret_set("ebay_refresh_token", "rt-A"));
  // The active column is left out, so this relies on its default making the row count as active.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
      "VALUES ('ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token')");

  s.app->endpoints().ebay = fake_endpoints(sandbox, 2000ms);
  auto real = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(real && *real) << (real ? "none" : real.error().text());
  // Taken now because the cache holds a single entry, which the mock's token replaces further
  // down.
  const std::string sandbox_token = s.app->state<ebay::TokenCache>().copy()->access_token;

  // The seller switches the mock on while the sandbox token is still good.
  set_setting("ebay_use_mock", "1");
  set_setting("ebay_mock_base", mock.base_url());
  mock.set_orders(FakeEbay::live_show_orders(system_clock::now() - 1h));
  auto ctx = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(ctx && *ctx);
  // Fetching orders adds requests that carry the access token, so the loop below inspects more
  // than the token request.
  ASSERT_TRUE(ebay::fetch_orders(**ctx, system_clock::now() - 24h));
  for (const auto& call : mock.calls())
    EXPECT_EQ(call.header("Authorization").find(sandbox_token), std::string::npos) << call.target;
  // This also keeps the loop above from passing on an empty list, as it proves the mock was
  // called.
  EXPECT_EQ(mock.calls_to("/identity/v1/oauth2/token").size(), 1u) << "the mock issued its own token";
  EXPECT_EQ(s.app->state<ebay::TokenCache>().copy()->env.kind, ebay::EbayEnvKind::Mock);

  // Back to the sandbox: the mock's token stays away from it.
  set_setting("ebay_use_mock", "0");
  // Without clearing, the token request of the first sign-in would still count and the total below
  // would be 2 instead of 1.
  sandbox.clear_calls();
  auto back = ebay::acquire_ebay_context(*s.app);
  ASSERT_TRUE(back && *back);
  // The first sandbox token was pushed out of the cache by the mock's, so coming back takes a new
  // token request.
  EXPECT_EQ(sandbox.calls_to("/identity/v1/oauth2/token").size(), 1u);
  EXPECT_EQ((*back)->access_token->env.kind, ebay::EbayEnvKind::Sandbox);
}

// ---------------------------------------------------------------- sign-in

TEST_F(EbayWithApp, ExchangeStoresRefreshTokenCacheAndAccountRow) {
  FakeEbay fake;
  fake.set_app_credentials("cid", "PRD-cert");
  fake.set_ru_name("Parcelwren-RuName");
  fake.add_auth_code("v^1.1#code-1");
  set_setting("ebay_client_id", "cid");
  set_setting("ebay_ru_name", "Parcelwren-RuName");
  set_setting("ebay_env", "Production");  // not exactly "production": the sandbox
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "PRD-cert"));

  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  // The space and line break around a pasted code must be cut off before sending. In the body
  // below only the code itself is left, form-encoded: ^ becomes %5E and # becomes %23.
  auto status = ebay::exchange_code(*s.app, " v^1.1#code-1\r\n");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->account_name, "Sandbox-Konto");
  // The status repeats the setting as stored, although the account name and the cached token show
  // that the sandbox was used.
  EXPECT_EQ(status->env, "Production");
  EXPECT_FALSE(status->auth_via_relay);
  auto call = fake.calls().back();
  EXPECT_EQ(call.body, "grant_type=authorization_code&code=v%5E1.1%23code-1&redirect_uri=Parcelwren-RuName");
  EXPECT_TRUE(call.header("Authorization").starts_with("Basic "));

  auto stored = stored_refresh_token();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("v^1.1#i^1#fake-refresh-")) << *stored;
  auto cached = s.app->state<ebay::TokenCache>().copy();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->access_token, fake.issued_access_tokens().back());
  EXPECT_EQ(cached->refresh_token, stored);
  EXPECT_EQ(cached->env.kind, ebay::EbayEnvKind::Sandbox);

  // Twice in production with the same marketplace: one row, active again.
  set_setting("ebay_env", "production");
  fake.add_auth_code("code-2");
  fake.add_auth_code("code-3");
  ASSERT_TRUE(ebay::exchange_code(*s.app, "code-2"));
  // Changing the row between the two sign-ins shows what the second one does to it: it sets active
  // back to 1 but must leave the last sync time alone.
  exec_sql("UPDATE accounts SET active = 0, last_sync_at = '2026-05-01 10:00:00' WHERE display_name = 'Verkäuferkonto'");
  auto again = ebay::exchange_code(*s.app, "code-3");
  ASSERT_TRUE(again);
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE display_name = 'Verkäuferkonto' AND active = 1 "
                  "AND last_sync_at = '2026-05-01 10:00:00' AND keychain_ref = 'ebay_refresh_token'"),
            1);
  // Two rows from three sign-ins: one for the sandbox, and one shared by both production sign-ins.
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE platform = 'ebay'"), 2);
  // Status and sync use the lowest id: the sandbox row of the first connect.
  EXPECT_EQ(again->account_name, "Sandbox-Konto");
}

TEST_F(EbayWithApp, WithoutCertificateTheRelayExchangesTheCode) {
  FakeEbay fake;
  fake.add_auth_code("relay-code");
  fake.add_auth_code("relay-code-2");
  // The "0" does not force the direct route: with no certificate id stored, the relay is used all
  // the same.
  set_setting("ebay_auth_via_relay", "0");
  set_setting("relay_url", fake.base_url() + "/");
  set_setting("ebay_ru_name", "ru");
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto status = ebay::exchange_code(*s.app, "relay-code");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->auth_via_relay);
  auto call = fake.calls().back();
  EXPECT_EQ(call.target, "/ebay/oauth/token");
  // Unlike the direct request, the relay's body also names the environment. Nothing is stored in
  // ebay_env here, hence production.
  EXPECT_EQ(call.body, "grant_type=authorization_code&code=relay-code&redirect_uri=ru&env=production");

  // Forced relay with a stored certificate id: still no Basic credentials.
  set_setting("ebay_auth_via_relay", "1");
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "PRD-cert"));
  ASSERT_TRUE(ebay::exchange_code(*s.app, "relay-code-2"));
  EXPECT_EQ(fake.calls().back().target, "/ebay/oauth/token");
  EXPECT_FALSE(fake.calls().back().has_header("Authorization"));

  // A relay address that is neither https nor this computer is refused.
  set_setting("relay_url", "http://relay.example.com");
  auto refused = ebay::exchange_code(*s.app, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Die Relay-Adresse muss mit https:// beginnen (http:// nur für diesen Computer, etwa 127.0.0.1).");
}

TEST_F(EbayWithApp, FailedExchangesStoreNothingAndQuoteNoSecret) {
  FakeEbay fake;
  fake.set_echo_secrets(true);
  fake.set_app_credentials("cid", "geheimes-zertifikat-42");
  set_setting("ebay_client_id", "cid");
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "geheimes-zertifikat-42"));
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);

  // Blank input gets its own message, also when it consists only of spaces, tabs and line breaks.
  for (std::string_view blank : {"", "  \n\t"})
    EXPECT_EQ(ebay::exchange_code(*s.app, blank).error().text(), "Bitte den Code aus dem Browser-Fenster einfügen.");

  const std::string code = "v^1.1#i^1#I^3#f^0#p^3#r^1#t^Ul41XzA6MkY3QkQ4";
  // The fake does not know this code yet, so it refuses it. The same code is registered further
  // down, and the second attempt then gets as far as the missing refresh token.
  auto refused = ebay::exchange_code(*s.app, code);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request)."));
  // Only the alphanumeric tail is searched for. The ^ and # characters change under form encoding,
  // so a search for the whole code would miss an encoded copy.
  EXPECT_EQ(refused.error().text().find("Ul41XzA6MkY3QkQ4"), std::string::npos) << refused.error().text();

  fake.set_code_grant_refresh_token(false);
  fake.add_auth_code(code);
  auto no_refresh = ebay::exchange_code(*s.app, code);
  ASSERT_FALSE(no_refresh);
  EXPECT_EQ(no_refresh.error().text(),
            "eBay hat kein Refresh Token geliefert. Bitte den Anmeldevorgang neu starten.");

  // Neither failure may leave a trace in the credential store, the cache or the accounts table. A
  // reply without a refresh token therefore has to be rejected before the first write.
  EXPECT_EQ(stored_refresh_token(), std::nullopt);
  EXPECT_FALSE(s.app->state<ebay::TokenCache>().copy());
  EXPECT_EQ(sql_int("SELECT count(*) FROM accounts"), 0);
  const std::string log = log_text();
  for (const std::string& secret : {code, std::string("geheimes-zertifikat-42")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  for (const auto& token : fake.issued_access_tokens()) EXPECT_EQ(log.find(token), std::string::npos);
}

// ---------------------------------------------------------------- status

TEST_F(EbayWithApp, StatusWithNothingStoredAndWithStoredEmptyTexts) {
  auto fresh = ebay::load_ebay_status(*s.app);
  ASSERT_TRUE(fresh);
  // The whole text is compared, so the order of the fields counts too. Settings that were never
  // stored appear as null or as their default, such as EBAY_DE for the marketplace.
  EXPECT_EQ(to_compact(ebay::to_json(*fresh)),
            R"({"env":"production","client_id":null,"ru_name":null,"relay_url":null,"marketplace":"EBAY_DE",)"
            R"("cert_stored":false,"auth_via_relay":true,"connected":false,"account_name":null,"last_sync_at":null,)"
            R"("mock_enabled":false,"mock_base":"http://127.0.0.1:8787"})");

  for (auto key : {"ebay_env", "ebay_client_id", "ebay_ru_name", "relay_url", "ebay_marketplace", "ebay_mock_base"})
    set_setting(key, "");
  set_setting("ebay_use_mock", "1");
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "PRD-cert"));
  // A row whose refresh token was removed outside the program.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, last_sync_at) "
      "VALUES ('ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token', '2026-05-03 18:00:00')");
  // Stored empty texts come back as "" rather than null or a default. The row still supplies name
  // and sync time, but connected stays false without a refresh token, even with the mock switched
  // on.
  auto stored = ebay::load_ebay_status(*s.app);
  ASSERT_TRUE(stored);
  EXPECT_EQ(to_compact(ebay::to_json(*stored)),
            R"({"env":"","client_id":"","ru_name":"","relay_url":"","marketplace":"",)"
            R"("cert_stored":true,"auth_via_relay":false,"connected":false,"account_name":"Verkäuferkonto",)"
            R"("last_sync_at":"2026-05-03 18:00:00","mock_enabled":true,"mock_base":""})");
}

// An empty client id still appears as "client_id=". Spaces become +, also between the scopes,
// while the slash in the state becomes %2F. The text is compared whole, so the order of the
// parameters is fixed.
TEST(EbayConsentUrl, CarriesTheParametersInOrderFormEncoded) {
  ebay::EbayEndpoints ep;
  const std::string url = ebay::consent_url(EbayEnv::sandbox(ep), "", "Parcelwren RuName", "st-7f3a/9c");
  EXPECT_EQ(url,
            "https://auth.sandbox.ebay.com/oauth2/authorize?client_id=&response_type=code&redirect_uri=Parcelwren+RuName"
            "&scope=https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell."
            "fulfillment+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fsell.inventory.readonly+https%3A%2F%2Fapi.ebay."
            "com%2Foauth%2Fapi_scope%2Fsell.offer+https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope%2Fcommerce.identity."
            "readonly&state=st-7f3a%2F9c");
  EXPECT_TRUE(ebay::consent_url(EbayEnv::production(ep), "cid", "ru").starts_with("https://auth.ebay.com/oauth2/"
                                                                                 "authorize?client_id=cid&"));
  // With the state argument left out, the parameter is missing altogether instead of being sent
  // empty.
  EXPECT_EQ(ebay::consent_url(EbayEnv::production(ep), "cid", "ru").find("state="), std::string::npos);
}

// Without a Secret Service: the real account needs the store, the mock does not.
TEST(KeyringUnavailable, EbayContextAnswersTheCredentialStoreError) {
  // The EbayWithApp fixture cannot be used here: its SetUp asserts that secrets can be deleted,
  // which needs a working credential store.
  test::SetUpApp s;
  {
    // The inner block ends the life of conn, so the lock is released before load_ebay_context is
    // handed the same database.
    auto conn = s.app->db().lock();
    ASSERT_TRUE(conn->exec_batch("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
                                 "VALUES ('ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token')"));
  }
  auto ctx = ebay::load_ebay_context(s.app->db(), s.app->endpoints().ebay);
  // An unreadable store must come back as an error. An empty optional would look like a seller who
  // has not connected an account.
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().text().starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << ctx.error().text();
  {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, "ebay_use_mock", "1"));
  }
  // The context loads although no mock row was inserted and the real account's row is still there,
  // since the mock's credentials do not come from the store.
  auto mock = ebay::load_ebay_context(s.app->db(), s.app->endpoints().ebay);
  ASSERT_TRUE(mock && *mock);
}

}  // namespace
}  // namespace pw
