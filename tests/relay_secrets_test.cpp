// The relay token, the eBay tokens and the sign-in codes never show: one run
// through the relay's roads (sign-in on another device through the stream,
// binding, refused and unreachable relay, scan session, latency report, push
// test) with a fake that echoes what it gets, and then a search of the log
// file, the diagnostics package, every event and every answer for them.
#include <gtest/gtest.h>

#include <map>

#include "commands/scan_commands.h"
#include "push_test_support.h"
#include "relay/push_handling.h"
#include "relay/tenant.h"
#include "system/http_client.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using namespace std::chrono_literals;
using Endpoint = FakeEbay::Endpoint;

constexpr const char* kAdminToken = "Geheim-Relay-Admin-4711";
constexpr const char* kGoodCode = "Geheim-Code-Handy-0815";
constexpr const char* kBadCode = "Geheim-Code-Falsch-0816";

class RelaySecrets : public test::PushTest {
 protected:
  Answer call(std::string_view name, const json& args = json::object()) {
    Answer a = test::call(*s.app, name, args);
    answers.push_back(a.json);
    return a;
  }
  std::vector<std::string> answers;
};

TEST_F(RelaySecrets, NoTokenAndNoCodeInLogsDiagnosticsEventsOrAnswers) {
  App& app = *s.app;
  fake.set_relay_token(kAdminToken);
  fake.set_echo_secrets(true);
  fake.add_auth_code(kGoodCode);
  ASSERT_TRUE(system::secret_set("relay_admin_token", kAdminToken));
  set_setting("ebay_ru_name", "ru");
  std::jthread binder([&app](std::stop_token stop) { relay::run_relay_binding_worker(app, stop); });

  // Sign-in on another device: the link, a wrong code and the right one through the stream.
  start_client();
  ASSERT_EQ(state_number(2).first, "connected");
  ASSERT_EQ(call("ebay_auth_link").status, Answer::Status::Ok);
  fake.push_event("oauth", {{"code", kBadCode}});
  ASSERT_TRUE(events.wait_for("ebay-connect-failed", 1, 20s));
  fake.push_event("oauth", {{"code", kGoodCode}});
  ASSERT_TRUE(events.wait_for("ebay-connected", 1, 20s));

  // The binding 2 s later, then a refusal whose hint echoes both tokens.
  ASSERT_TRUE(test::wait_until([&] { return setting("relay_bound_ebay") == "parcelwren_live"; }, 20s));
  ASSERT_FALSE(fake.issued_tenant_tokens().empty());
  ASSERT_FALSE(fake.issued_access_tokens().empty());
  const std::string tenant = fake.issued_tenant_tokens().back();
  const std::string access = fake.issued_access_tokens().back();
  fake.set_fault(Endpoint::TenantBind,
                 {.status = 409, .body = json{{"hinweis", "Mandant " + tenant + " mit " + access}}.dump(), .times = 1});
  app.endpoints().ebay = test::fake_endpoints(fake, 3s);
  relay::request_relay_binding(app, 0ms);
  ASSERT_TRUE(
      test::wait_until([&] { return log_text().find("Relay-Bindung nach dem Verbinden") != std::string::npos; }, 20s));

  // The stream refused, then the relay gone.
  stop_client();
  fake.set_fault(Endpoint::Events, {.status = 403, .body = json{{"hinweis", tenant}}.dump()});
  start_client();
  clock.await(1);
  stop_client();
  fake.clear_faults();
  call("latency_report");
  fake.set_fault(Endpoint::Measurements, {.status = 403});
  call("latency_report");
  fake.set_fault(Endpoint::ScanSession, {.status = 500});
  call("scan_session_start");
  fake.clear_faults();
  call("scan_session_start");
  call("push_test");
  const int gone = test::closed_port();
  set_setting("relay_url", "http://127.0.0.1:" + std::to_string(gone));
  start_client();
  clock.await(2);
  stop_client();
  call("latency_report");
  call("scan_session_start");
  call("push_test");
  call("get_sync_settings");
  call("list_channels");
  call("ebay_get_status");

  // What the program wrote and said.
  const Answer exported = call("export_diagnostics");
  ASSERT_EQ(exported.status, Answer::Status::Ok) << exported.json;
  std::map<std::string, std::string> texts = test::read_zip(json::parse(exported.json)["path"].get<std::string>());
  ASSERT_FALSE(texts.empty());
  texts["app.log"] = log_text();
  for (const char* name :
       {"push-status", "ebay-connect-failed", "ebay-connected", "sync-error", "scan-received", "push-event"})
    for (const auto& p : events.payloads(name)) texts[std::string("event ") + name] += p + "\n";
  for (const auto& a : answers) texts["answers"] += a + "\n";
  texts["settings"] = test::sql_text(app, "SELECT group_concat(key || '=' || value, '\n') FROM settings");

  // The failures really were reported, with their texts.
  EXPECT_NE(texts["event push-status"].find("Relay lehnt das Token ab (403)"), std::string::npos);
  EXPECT_NE(texts["event push-status"].find("Relay nicht erreichbar ("), std::string::npos);
  EXPECT_NE(texts["event ebay-connect-failed"].find("eBay hat die Anmeldung abgelehnt"), std::string::npos);
  EXPECT_NE(texts["answers"].find("Relay lehnt das Token ab (403)."), std::string::npos);
  EXPECT_NE(texts["app.log"].find("Der Relay konnte das eBay-Konto nicht zuordnen (HTTP 409 Conflict)"),
            std::string::npos);

  std::vector<std::string> secrets = {kAdminToken, kGoodCode, kBadCode};
  for (const auto& t : fake.issued_tenant_tokens()) secrets.push_back(t);
  for (const auto& t : fake.issued_access_tokens()) secrets.push_back(t);
  const auto refresh = system::secret_get("ebay_refresh_token");
  ASSERT_TRUE(refresh && *refresh);
  secrets.push_back(**refresh);
  for (const auto& secret : secrets)
    for (const auto& [where, text] : texts) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
      EXPECT_EQ(text.find(system::http::form_encode(secret)), std::string::npos) << secret << " in " << where;
    }
}

}  // namespace
}  // namespace pw
