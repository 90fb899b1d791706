// The relay's address and token choice, the installation's registration at
// the relay, the eBay binding and the tenant task: a real database file, the
// real credential store and the fake eBay (which also plays the relay) on
// loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <regex>

#include "core/text.h"
#include "db/settings_store.h"
#include "ebay/token_cache.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "relay/relay_access.h"
#include "relay/relay_binding_queue.h"
#include "relay/tenant.h"
#include "system/credential_store.h"
#include "printing_fixtures.h"
#include "reply_cases.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using test::closed_port;
using test::fake_endpoints;
using namespace std::chrono;
using namespace std::chrono_literals;
using Fault = FakeEbay::Fault;
using Endpoint = FakeEbay::Endpoint;

constexpr std::string_view kSecrets[] = {"relay_tenant_token", "relay_admin_token", "ebay_refresh_token",
                                         "ebay_cert_id"};

// Relay calls with short time-outs, so that a slow relay fails fast.
constexpr relay::RelayCallTimeouts kShort{.registration = 1500ms, .binding = 1500ms};

class RelayTenant : public ::testing::Test {
 protected:
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
  static void clear_secrets() {
    for (auto key : kSecrets) ASSERT_TRUE(system::secret_delete(key));
  }
  void set(std::string_view key, std::string_view value) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, key, value));
  }
  void unset(std::string_view key) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(conn->exec_batch("DELETE FROM settings WHERE key = '" + std::string(key) + "'"));
  }
  // The stored text, the empty text included; none for a missing row.
  std::optional<std::string> setting(std::string_view key) {
    auto conn = s.app->db().lock();
    return read_setting_value(*conn, key);
  }
  static void store_secret(std::string_view key, std::string_view value) {
    ASSERT_TRUE(system::secret_set(key, value));
  }
  static std::optional<std::string> secret(std::string_view key) {
    auto v = system::secret_get(key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  std::string log_text() { return test::read_file(s.app->data_dir() / "logs" / "app.log"); }

  test::SetUpApp s;
};

// A connected sandbox account whose tokens the fake issues through its
// relay token exchange (no certificate id): the fake is eBay and the relay.
class RelayBinding : public RelayTenant {
 protected:
  void connect(const FakeEbay& fake) {
    set("relay_url", fake.base_url());
    set("ebay_env", "sandbox");
    {
      auto conn = s.app->db().lock();
      ASSERT_TRUE(conn->exec_batch("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) "
                                   "VALUES ('ebay', 'EBAY_DE', 'Verkäuferkonto', 'ebay_refresh_token')"));
    }
    store_secret("ebay_refresh_token", "mock");
  }
};

// ---------------------------------------------------------------- address and token choice

TEST_F(RelayTenant, BaseUrlFallsBackToTheBuiltInRelayAndLosesTrailingSlashes) {
  EXPECT_EQ(relay::relay_base_url(*s.app), "https://relay.parcelwren.de") << "no row";
  struct Case {
    std::string stored, expected;
  };
  const Case cases[] = {
      {"", "https://relay.parcelwren.de"},
      {"https://mein-relay.example", "https://mein-relay.example"},
      {"https://mein-relay.example/", "https://mein-relay.example"},
      {"https://mein-relay.example/basis///", "https://mein-relay.example/basis"},
      {" https://mein-relay.example /", " https://mein-relay.example "},  // blanks stay
      {"https://mein-relay.example/ ", "https://mein-relay.example/ "},
      {"///", ""},
  };
  for (const auto& c : cases) {
    set("relay_url", c.stored);
    EXPECT_EQ(relay::relay_base_url(*s.app), c.expected) << '"' << c.stored << '"';
  }
}

TEST_F(RelayTenant, TokenChoiceFollowsTheBindingAndTheStoredTokens) {
  set("relay_url", "https://mein-relay.example//");
  struct Case {
    std::optional<std::string> bound;  // relay_bound_ebay; none: no row
    bool tenant, admin;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"parcelwren_live", true, true, "tenant-tok"},
      {"parcelwren_live", true, false, "tenant-tok"},
      {std::nullopt, true, true, "admin-tok"},
      {"", true, true, "admin-tok"},  // the empty text counts as not bound
      {std::nullopt, true, false, "tenant-tok"},
      {"", true, false, "tenant-tok"},
      {std::nullopt, false, true, "admin-tok"},
      {"parcelwren_live", false, true, "admin-tok"},
      {std::nullopt, false, false, std::nullopt},
      {"parcelwren_live", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bound=" << c.bound.value_or("(none)") << " tenant=" << c.tenant
                                      << " admin=" << c.admin);
    clear_secrets();
    if (c.bound)
      set("relay_bound_ebay", *c.bound);
    else
      unset("relay_bound_ebay");
    if (c.tenant) store_secret("relay_tenant_token", "tenant-tok");
    if (c.admin) store_secret("relay_admin_token", "admin-tok");
    auto creds = relay::load_relay_credentials(*s.app);
    ASSERT_EQ(creds.has_value(), c.expected.has_value());
    if (!creds) continue;
    EXPECT_EQ(creds->token, *c.expected);
    EXPECT_EQ(creds->url, "https://mein-relay.example");
  }
}

// ---------------------------------------------------------------- registration

TEST_F(RelayTenant, RegistersOnceAndKeepsTheTenant) {
  FakeEbay relay;
  set("relay_url", relay.base_url() + "//");
  auto token = relay::register_with_relay(*s.app, kShort);
  ASSERT_TRUE(token) << token.error().text();
  ASSERT_EQ(relay.issued_tenant_tokens().size(), 1u);
  EXPECT_EQ(*token, relay.issued_tenant_tokens()[0]);
  EXPECT_EQ(secret("relay_tenant_token"), *token);
  const auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/tenant/register");
  EXPECT_FALSE(call.has_header("Authorization"));
  EXPECT_EQ(call.header("Content-Type"), "application/json");

  // The body: fp, geraet, version in this order.
  const json body = json::parse(call.body);
  EXPECT_EQ(call.body.find("\"fp\""), 1u);
  EXPECT_LT(call.body.find("\"geraet\""), call.body.find("\"version\""));
  EXPECT_EQ(body.size(), 3u);
  const std::string fp = body["fp"];
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{64}"))) << fp;
  char host[HOST_NAME_MAX + 1] = {0};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string expected_host(trim_unicode(host));
  EXPECT_EQ(body["geraet"], expected_host.empty() ? "unbekanntes-geraet" : expected_host);
  EXPECT_EQ(body["version"], "0.1.22");

  // The tenant id, and a log line with its first 8 characters only.
  const std::string mandant = setting("relay_tenant_id").value_or("");
  ASSERT_GT(mandant.size(), 8u);
  EXPECT_NE(log_text().find("Relay: Installation registriert (Mandant " + mandant.substr(0, 8) + "…)"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find(mandant), std::string::npos) << "the whole tenant id is logged";
  EXPECT_EQ(log_text().find(*token), std::string::npos) << "the token is logged";

  // Registered: the stored token comes back without a request.
  auto again = relay::register_with_relay(*s.app, kShort);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *token);
  EXPECT_EQ(relay.calls().size(), 1u);

  // The installation's identifier stays the same for this data directory
  // and differs for another one.
  clear_secrets();
  ASSERT_TRUE(relay::register_with_relay(*s.app, kShort));
  ASSERT_EQ(relay.calls().size(), 2u);
  EXPECT_EQ(json::parse(relay.calls()[1].body)["fp"], fp);
  test::SetUpApp other;
  {
    auto conn = other.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, "relay_url", relay.base_url()));
  }
  clear_secrets();
  ASSERT_TRUE(relay::register_with_relay(*other.app, kShort));
  ASSERT_EQ(relay.calls().size(), 3u);
  const std::string other_fp = json::parse(relay.calls()[2].body)["fp"];
  EXPECT_TRUE(std::regex_match(other_fp, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(other_fp, fp);
}

TEST_F(RelayTenant, TheLogShowsAtMostEightCharactersOfTheTenantId) {
  FakeEbay relay;
  set("relay_url", relay.base_url());
  struct Case {
    std::string mandant, logged;
  };
  const Case cases[] = {
      {"ab12c", "(Mandant ab12c…)"},
      {"12345678", "(Mandant 12345678…)"},
      {"ÄÖÜäöüß€-und-mehr", "(Mandant ÄÖÜäöüß€…)"},  // characters, not bytes
  };
  for (const auto& c : cases) {
    clear_secrets();
    relay.set_register_reply(json{{"mandant", c.mandant}, {"token", "tt-" + c.mandant}});
    auto token = relay::register_with_relay(*s.app, kShort);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "tt-" + c.mandant);
    EXPECT_EQ(setting("relay_tenant_id"), c.mandant);
    EXPECT_NE(log_text().find("Relay: Installation registriert " + c.logged), std::string::npos) << c.mandant;
  }
}

// An unusable registration stores nothing: the files of
// relay/registration_refused give the relay's JSON reply, or the status and
// body it answers with, and the error shown.
class RelayRegistrationRefused : public RelayTenant, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(RelayRegistrationRefused, StoresNothing) {
  const test::ReplyCase& c = GetParam();
  FakeEbay relay;
  set("relay_url", relay.base_url());
  if (c.data.contains("status"))
    relay.set_fault(Endpoint::TenantRegister, {.status = c.status(), .body = c.reply()});
  else
    relay.set_register_reply(c.member("reply"));
  auto token = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), c.expect().get<std::string>());
  EXPECT_EQ(secret("relay_tenant_token"), std::nullopt);
  EXPECT_EQ(setting("relay_tenant_id"), std::nullopt);
  EXPECT_EQ(relay.calls_to("/tenant/register").size(), 1u);
}
PW_REPLY_CASES(RelayRegistrationRefused, "relay/registration_refused");

// The relay's answers are a few hundred bytes: one beyond a mebibyte is
// not read on (nor held in memory) and counts as no answer.
TEST_F(RelayTenant, AnAnswerBeyondOneMebibyteIsNotReadOn) {
  FakeEbay relay;
  set("relay_url", relay.base_url());
  relay.set_fault(Endpoint::TenantRegister,
                  {.status = 200, .body = json{{"mandant", "m-1"}, {"token", "tt-1"}, {"x", std::string(2 << 20, 'x')}}.dump()});
  auto token = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "Relay nicht erreichbar (Antwort größer als 1 MiB)");
  EXPECT_EQ(secret("relay_tenant_token"), std::nullopt);
}

TEST_F(RelayTenant, AnUnreachableRelayIsReportedAndNothingStored) {
  FakeEbay relay;
  relay.set_fault(Endpoint::TenantRegister, {.delay = 3s});
  set("relay_url", relay.base_url());
  const auto start = steady_clock::now();
  auto slow = relay::register_with_relay(*s.app, {.registration = 300ms});
  EXPECT_LT(steady_clock::now() - start, 2s);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("Relay nicht erreichbar (")) << slow.error().text();
  EXPECT_EQ(slow.error().text(),
            "Relay nicht erreichbar (Zeitüberschreitung — der Dienst antwortet nicht, bitte später erneut versuchen)");

  set("relay_url", "http://127.0.0.1:" + std::to_string(closed_port()));
  auto refused = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Relay nicht erreichbar (")) << refused.error().text();
  EXPECT_EQ(secret("relay_tenant_token"), std::nullopt);
  EXPECT_EQ(setting("relay_tenant_id"), std::nullopt);

  // The built-in relay: the test program's proxy guard keeps the request on
  // this computer, so that no test ever registers at the real relay.
  set("relay_url", "");
  auto builtin = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(builtin);
  // The guard refuses the connection; the real relay would not even resolve here.
  EXPECT_EQ(builtin.error().text(),
            "Relay nicht erreichbar (Server nicht erreichbar — Internetverbindung prüfen, sonst später erneut versuchen)");

  // Plain http to another computer is refused before anything is sent.
  set("relay_url", "http://relay.example.com/");
  auto plain = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(),
            "Die Relay-Adresse muss mit https:// beginnen (http:// nur für diesen Computer, etwa 127.0.0.1).");
}

// ---------------------------------------------------------------- binding

TEST_F(RelayBinding, RegistersThenBindsWithTheTenantToken) {
  FakeEbay fake;
  connect(fake);
  store_secret("relay_admin_token", "admin-tok");
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto bound = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_TRUE(bound) << bound.error().text();
  EXPECT_EQ(*bound, "parcelwren_live");

  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].target, "/ebay/oauth/token") << "the access token first";
  EXPECT_EQ(calls[1].target, "/tenant/register");
  EXPECT_EQ(calls[2].target, "/tenant/bind-ebay");
  const std::string tenant = fake.issued_tenant_tokens().at(0);
  const std::string access = fake.issued_access_tokens().at(0);
  EXPECT_EQ(calls[2].header("Authorization"), "Bearer " + tenant);
  EXPECT_EQ(calls[2].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[2].body, json({{"access_token", access}, {"env", "sandbox"}}).dump());
  EXPECT_EQ(fake.ebay_bindings(), (std::map<std::string, std::string>{{"parcelwren_live", tenant}}));

  EXPECT_EQ(setting("relay_bound_ebay"), "parcelwren_live");
  EXPECT_EQ(setting("relay_bind_error"), "");
  EXPECT_NE(log_text().find("Relay: eBay-Konto parcelwren_live an diese Installation gebunden"), std::string::npos);
  // Bound: the tenant token now wins over the one entered by hand.
  auto creds = relay::load_relay_credentials(*s.app);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->token, tenant);
  EXPECT_EQ(log_text().find(tenant), std::string::npos);
  EXPECT_EQ(log_text().find(access), std::string::npos);

  // Production names its environment; the registration is not repeated, a
  // refusal clears nothing of the binding before it.
  set("ebay_env", "production");
  s.app->state<ebay::TokenCache>().replace(std::nullopt);
  ASSERT_TRUE(relay::bind_ebay_at_relay(*s.app, kShort));
  EXPECT_EQ(json::parse(fake.calls().back().body)["env"], "production");
  EXPECT_EQ(fake.calls_to("/tenant/register").size(), 1u);
}

TEST_F(RelayBinding, NothingToBindSendsAndWritesNothing) {
  FakeEbay fake;
  set("relay_url", fake.base_url());
  set("relay_bound_ebay", "altes_konto");
  set("relay_bind_error", "HTTP 409 Conflict vorher");

  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto none = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, std::nullopt) << "no eBay account";

  // The mock: not even its token is fetched (the mock server is not running).
  set("ebay_use_mock", "1");
  set("ebay_mock_base", "http://127.0.0.1:" + std::to_string(closed_port()));
  auto mock = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_TRUE(mock) << mock.error().text();
  EXPECT_EQ(*mock, std::nullopt);

  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(secret("relay_tenant_token"), std::nullopt) << "nothing to bind registers nothing";
  EXPECT_EQ(setting("relay_bound_ebay"), "altes_konto");
  EXPECT_EQ(setting("relay_bind_error"), "HTTP 409 Conflict vorher");
}

// The relay's answers to a binding are recorded: the files of
// relay/binding_replies give the status and body it answers with (none: the
// fake's own answer), an eBay account "claimed" elsewhere, the stored
// "tenant" token, and the user bound or the error and bind error recorded.
class RelayBindingReplies : public RelayBinding, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(RelayBindingReplies, Recorded) {
  const test::ReplyCase& c = GetParam();
  FakeEbay fake;
  connect(fake);
  fake.add_tenant_token("tt-gespeichert-5d1e");
  store_secret("relay_admin_token", "admin-tok");
  if (c.data.contains("status")) fake.set_fault(Endpoint::TenantBind, {.status = c.status(), .body = c.reply()});
  if (c.data.contains("claimed")) fake.claim_ebay_account(c.member("claimed").get<std::string>());
  store_secret("relay_tenant_token", c.data.value("tenant", std::string("tt-gespeichert-5d1e")));
  set("relay_bound_ebay", "vorher");
  set("relay_bind_error", "vorher");

  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto bound = relay::bind_ebay_at_relay(*s.app, kShort);
  const json expect = c.expect();
  if (expect.contains("user")) {
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(*bound, expect["user"].get<std::string>());
    EXPECT_EQ(setting("relay_bound_ebay"), expect["user"].get<std::string>());
    EXPECT_EQ(setting("relay_bind_error"), "");
    // An empty user name counts as not bound: the admin token still wins.
    EXPECT_EQ(relay::load_relay_credentials(*s.app)->token, "admin-tok");
  } else {
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().text(), expect["error"].get<std::string>());
    EXPECT_EQ(setting("relay_bound_ebay"), "vorher");
    EXPECT_EQ(setting("relay_bind_error"), expect["bind_error"].get<std::string>());
  }
  EXPECT_TRUE(fake.calls_to("/tenant/register").empty()) << "a stored tenant token is used";
}
PW_REPLY_CASES(RelayBindingReplies, "relay/binding_replies");

TEST_F(RelayBinding, FailuresBeforeAnAnswerChangeNoSetting) {
  FakeEbay fake;
  connect(fake);
  store_secret("relay_tenant_token", "tt-gespeichert-5d1e");
  fake.add_tenant_token("tt-gespeichert-5d1e");
  set("relay_bound_ebay", "vorher");
  set("relay_bind_error", "vorher");
  auto unchanged = [&] {
    EXPECT_EQ(setting("relay_bound_ebay"), "vorher");
    EXPECT_EQ(setting("relay_bind_error"), "vorher");
  };

  // Time-out.
  fake.set_fault(Endpoint::TenantBind, {.delay = 3s, .times = 1});
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  auto slow = relay::bind_ebay_at_relay(*s.app, {.binding = 300ms});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("Relay nicht erreichbar (")) << slow.error().text();
  unchanged();

  // eBay refuses the refresh: its error, and the relay hears nothing.
  s.app->state<ebay::TokenCache>().replace(std::nullopt);
  fake.revoke_refresh_token("mock");
  fake.clear_calls();
  auto refresh = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_FALSE(refresh);
  EXPECT_TRUE(refresh.error().text().starts_with("eBay hat die Anmeldung abgelehnt")) << refresh.error().text();
  EXPECT_TRUE(fake.calls_to("/tenant").empty());
  unchanged();

  // The relay is down: eBay's token comes directly, the relay refuses the connection.
  fake.add_refresh_token("mock");
  set("ebay_client_id", "mock");
  store_secret("ebay_cert_id", "mock");
  set("relay_url", "http://127.0.0.1:" + std::to_string(closed_port()));
  auto refused = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Relay nicht erreichbar (")) << refused.error().text();
  unchanged();

  // Not registered and the registration refused: its error, no binding call.
  clear_secrets();
  store_secret("ebay_refresh_token", "mock");
  set("relay_url", fake.base_url());
  fake.set_fault(Endpoint::TenantRegister, {.status = 503});
  fake.clear_calls();
  auto unregistered = relay::bind_ebay_at_relay(*s.app, kShort);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().text(), "Relay-Registrierung abgelehnt (HTTP 503 Service Unavailable)");
  EXPECT_TRUE(fake.calls_to("/tenant/bind-ebay").empty());
  unchanged();
}

// ---------------------------------------------------------------- the task

TEST_F(RelayBinding, TaskWithAStoredTenantSkipsRegistrationAndBindsAfterItsWait) {
  FakeEbay fake;
  connect(fake);
  store_secret("relay_tenant_token", "tt-gespeichert-5d1e");
  fake.add_tenant_token("tt-gespeichert-5d1e");
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  const auto start = steady_clock::now();
  relay::run_tenant_task(*s.app, std::stop_token{}, {.before_start = 50ms, .before_bind = 400ms, .timeouts = kShort});
  EXPECT_GE(steady_clock::now() - start, 450ms);
  EXPECT_TRUE(fake.calls_to("/tenant/register").empty());
  const auto binds = fake.calls_to("/tenant/bind-ebay");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].header("Authorization"), "Bearer tt-gespeichert-5d1e");
  EXPECT_EQ(setting("relay_bound_ebay"), "parcelwren_live");
}

TEST_F(RelayBinding, TaskLogsItsFailuresWithoutTokens) {
  FakeEbay fake;
  connect(fake);
  s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
  const relay::TenantTaskOptions options{.before_start = 0ms, .before_bind = 10s, .timeouts = kShort};

  // A refused registration ends the task at once: no bind 10 s later.
  fake.set_fault(Endpoint::TenantRegister, {.status = 403, .times = 1});
  const auto start = steady_clock::now();
  relay::run_tenant_task(*s.app, std::stop_token{}, options);
  EXPECT_LT(steady_clock::now() - start, 3s);
  EXPECT_NE(log_text().find("Relay-Registrierung: Relay-Registrierung abgelehnt (HTTP 403 Forbidden)"),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(fake.calls_to("/tenant/bind-ebay").empty());

  // A refused binding, whose hint echoes the tenant token.
  auto quick = options;
  quick.before_bind = 0ms;
  store_secret("relay_tenant_token", "tt-gespeichert-5d1e");
  fake.add_tenant_token("tt-gespeichert-5d1e");
  fake.set_fault(Endpoint::TenantBind, {.status = 409, .body = R"({"hinweis": "tt-gespeichert-5d1e?"})"});
  relay::run_tenant_task(*s.app, std::stop_token{}, quick);
  EXPECT_NE(log_text().find("Relay-Bindung: Der Relay konnte das eBay-Konto nicht zuordnen (HTTP 409 Conflict). ***?"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("tt-gespeichert-5d1e"), std::string::npos);
  for (const auto& access : fake.issued_access_tokens()) EXPECT_EQ(log_text().find(access), std::string::npos);
}

TEST_F(RelayBinding, TaskEndsPromptlyWhenTheAppStops) {
  FakeEbay fake;
  connect(fake);
  struct Case {
    std::chrono::milliseconds before_start, before_bind;
    size_t registrations;
  };
  // Stopped in the first wait, and in the wait before the binding.
  for (const Case c : {Case{60s, 0ms, 0}, Case{0ms, 60s, 1}}) {
    clear_secrets();
    store_secret("ebay_refresh_token", "mock");
    fake.clear_calls();
    test::SetUpApp other;
    {
      auto conn = other.app->db().lock();
      ASSERT_TRUE(write_setting(*conn, "relay_url", fake.base_url()));
    }
    const relay::TenantTaskOptions options{
        .before_start = c.before_start, .before_bind = c.before_bind, .timeouts = kShort};
    App& app = *other.app;
    app.endpoints().ebay = fake_endpoints(fake, 2000ms);
    app.start_background([&app, options](std::stop_token stop) { relay::run_tenant_task(app, stop, options); });
    if (c.registrations)
      for (int i = 0; i < 200 && fake.calls_to("/tenant/register").empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    const auto start = steady_clock::now();
    other.app.reset();
    EXPECT_LT(steady_clock::now() - start, 1s);
    EXPECT_EQ(fake.calls_to("/tenant/register").size(), c.registrations);
    EXPECT_TRUE(fake.calls_to("/tenant/bind-ebay").empty());
  }
}

// ---------------------------------------------------------------- bindings after a connect

TEST_F(RelayBinding, ConnectsThatPileUpLeadToOneBindingNotABurst) {
  FakeEbay fake;
  connect(fake);
  App& app = *s.app;
  app.endpoints().ebay = fake_endpoints(fake, 2000ms);
  std::jthread worker([&app](std::stop_token stop) { relay::run_relay_binding_worker(app, stop, kShort); });

  // Eight connects in a row: one binding, for the newest.
  for (int i = 0; i < 8; ++i) relay::request_relay_binding(app, 300ms);
  ASSERT_TRUE(test::wait_until([&] { return !fake.calls_to("/tenant/bind-ebay").empty(); }, 10s));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fake.calls_to("/tenant/bind-ebay").size(), 1u);
  EXPECT_EQ(fake.calls_to("/tenant/register").size(), 1u);
  EXPECT_EQ(setting("relay_bound_ebay"), "parcelwren_live");

  // The relay answers slowly: connects during a binding lead to one more after it.
  fake.clear_calls();
  fake.set_fault(Endpoint::TenantBind, {.delay = 600ms, .times = 1});
  relay::request_relay_binding(app, 0ms);
  ASSERT_TRUE(test::wait_until([&] { return fake.calls_to("/tenant/bind-ebay").size() == 1; }, 10s));
  for (int i = 0; i < 5; ++i) relay::request_relay_binding(app, 0ms);
  ASSERT_TRUE(test::wait_until([&] { return fake.calls_to("/tenant/bind-ebay").size() == 2; }, 10s));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fake.calls_to("/tenant/bind-ebay").size(), 2u);
  EXPECT_FALSE(app.state<relay::RelayBindingQueue>().waiting());

  // A failure is only logged, and a binding that is no longer needed (the
  // account was disconnected meanwhile) sends nothing.
  fake.set_fault(Endpoint::TenantBind, {.status = 500, .body = "{}", .times = 1});
  relay::request_relay_binding(app, 0ms);
  ASSERT_TRUE(test::wait_until(
      [&] { return log_text().find("Relay-Bindung nach dem Verbinden: ") != std::string::npos; }, 10s));
  EXPECT_NE(log_text().find("WARN  relay::tenant — Relay-Bindung nach dem Verbinden: Der Relay konnte"),
            std::string::npos);
  fake.clear_calls();
  relay::request_relay_binding(app, 200ms);
  ASSERT_TRUE(test::call(app, "ebay_disconnect").status == Answer::Status::Ok);
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(fake.calls_to("/tenant").empty());
}

TEST_F(RelayBinding, AWaitingBindingEndsWithTheProgram) {
  FakeEbay fake;
  connect(fake);
  App& app = *s.app;
  std::jthread worker([&app](std::stop_token stop) { relay::run_relay_binding_worker(app, stop, kShort); });
  app.endpoints().ebay = fake_endpoints(fake, 2000ms);
  relay::request_relay_binding(app, 10s);
  std::this_thread::sleep_for(100ms);
  const auto start = steady_clock::now();
  worker.request_stop();
  worker.join();
  EXPECT_LT(steady_clock::now() - start, 1s);
  EXPECT_TRUE(fake.calls().empty());
}

TEST(RelayTenantSetup, TheSetupStepStartsTheTenantTaskAfterItsWait) {
  FakeEbay relay;
  test::SetUpApp s({.background_tasks = true});
  const auto start = steady_clock::now();
  {
    // Within the task's first wait: this App registers at the fake relay.
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, "relay_url", relay.base_url()));
  }
  ASSERT_TRUE(system::secret_delete("relay_tenant_token"));
  while (relay.calls_to("/tenant/register").empty() && steady_clock::now() - start < 10s)
    std::this_thread::sleep_for(20ms);
  const auto waited = steady_clock::now() - start;
  ASSERT_EQ(relay.calls_to("/tenant/register").size(), 1u);
  EXPECT_GT(waited, 2500ms);
  for (int i = 0; i < 100 && !system::secret_get("relay_tenant_token").value_or(std::nullopt); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(system::secret_get("relay_tenant_token").value_or(std::nullopt));
  // The App ends without waiting out the 20 s before the binding.
  const auto end = steady_clock::now();
  s.app.reset();
  EXPECT_LT(steady_clock::now() - end, 3s);
  ASSERT_TRUE(system::secret_delete("relay_tenant_token"));
}

// ---------------------------------------------------------------- without a credential store

TEST(KeyringUnavailable, RelayTokensReadAsMissingAndARegistrationIsNotKept) {
  test::SetUpApp s;
  FakeEbay relay;
  {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, "relay_url", relay.base_url()));
    ASSERT_TRUE(write_setting(*conn, "relay_bound_ebay", "parcelwren_live"));
  }
  EXPECT_EQ(relay::load_relay_credentials(*s.app), std::nullopt);
  // The unreadable token counts as missing: the relay is asked, and the
  // store's refusal to keep the new token is the answer.
  auto token = relay::register_with_relay(*s.app, kShort);
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().text().starts_with("Schlüsselbund-Zugriff fehlgeschlagen: ")) << token.error().text();
  EXPECT_EQ(relay.calls_to("/tenant/register").size(), 1u);
  auto conn = s.app->db().lock();
  EXPECT_EQ(read_setting_value(*conn, "relay_tenant_id"), std::nullopt);
}

}  // namespace
}  // namespace pw
