// Phone-scan sessions and the push test against the fake relay: the
// requests sent, the answers read, the texts of each failure.
#include <gtest/gtest.h>

#include <regex>

#include "app_fixture.h"
#include "commands/push_commands.h"
#include "commands/scan_commands.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "printing/qr_svg.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::closed_port;
using test::FakeEbay;
using namespace std::chrono_literals;
using Endpoint = FakeEbay::Endpoint;

// Each test gets its own FakeEbay, which plays the relay here, with a stored address and admin
// token to reach it. Both secrets are wiped before and after every test, because they sit in the
// credential store under fixed names: a token left behind would let a later test pass or fail for
// the wrong reason.
class RelayCommands : public test::AppTest {
 protected:
  // The address is stored with two slashes at its end, so the target /scan/session expected below
  // holds only when both are cut before the path is added. The token goes in after the wipe, or it
  // would be deleted again.
  void SetUp() override {
    clear_secrets();
    set_setting("relay_url", fake.base_url() + "//");
    ASSERT_TRUE(system::secret_set("relay_admin_token", "relay-test-token"));
  }
  void TearDown() override { clear_secrets(); }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to be void; a failed
  // delete ends the helper, not SetUp. No test here stores relay_tenant_token, so deleting a name
  // that isn't there has to count as success.
  static void clear_secrets() {
    for (auto key : {"relay_admin_token", "relay_tenant_token"}) ASSERT_TRUE(system::secret_delete(key));
  }
  Result<Json> start() { return commands::start_scan_session(*s.app, 1500ms); }
  FakeEbay fake;
};

TEST_F(RelayCommands, AScanSessionAnswersItsPageAsQrCodeAndOnlyATokenPrefix) {
  auto session = start();
  ASSERT_TRUE(session) << session.error().text();
  const auto calls = fake.calls_to("/scan/session");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/scan/session") << "one slash after the base";
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer relay-test-token");
  EXPECT_TRUE(calls[0].body.empty());

  // The token is read from the fake's open sessions, not from the answer, so url, prefix and log
  // are compared with what the relay issued.
  const std::string token = fake.open_scan_sessions().at(0);
  const std::string url = fake.base_url() + "/scan?s=" + token;
  const std::string dumped = session->dump();
  EXPECT_EQ(dumped.find(R"({"url":")"), 0u) << "members url, svg, token_prefix, valid_hours";
  EXPECT_EQ((*session)["url"], url);
  EXPECT_EQ((*session)["token_prefix"], token.substr(0, 4));
  EXPECT_EQ((*session)["valid_hours"], 12);
  // find gives the first place, so the token must first appear at the tail of the url. The url
  // starts at 8, after {"url":"; were it 40 characters long with a token of 10, both sides would
  // be 38.
  EXPECT_EQ(dumped.find(token), dumped.find(url) + url.size() - token.size()) << "the token only inside the url";
  auto code = printing::encode_qr(url);
  ASSERT_TRUE(code);
  EXPECT_EQ((*session)["svg"], printing::qr_picture_svg(*code));
  // The picture is as wide as the code's modules plus 8, for the four blank modules the QR
  // standard wants on either side, times the pixels per module. A code of 21 modules is thus 29
  // modules wide.
  const std::string expected_side = std::to_string((code->size + 8) * printing::qr_module_pixels(code->size));
  EXPECT_NE((*session)["svg"].get<std::string>().find("width=\"" + expected_side + "\""), std::string::npos);
  EXPECT_NE(log_text().find("INFO  commands::scan — Handy-Scan-Sitzung angelegt (" + token.substr(0, 4) + "…)"),
            std::string::npos);
  EXPECT_EQ(log_text().find(token), std::string::npos);

  // Stopping sends the session value back; the session ends at the relay.
  const Answer stopped = test::call(*s.app, "scan_session_stop", {{"url", url}});
  EXPECT_EQ(stopped.json, "null");
  EXPECT_EQ(fake.ended_scan_sessions(), std::vector<std::string>{token});
  const auto stop_call = fake.calls_to("/scan/session").back();
  EXPECT_EQ(stop_call.method, "DELETE");
  EXPECT_EQ(stop_call.target, "/scan/session?s=" + token);
  EXPECT_EQ(stop_call.header("Authorization"), "Bearer relay-test-token");
}

TEST_F(RelayCommands, TheRelaysSessionReplyIsReadStrictly) {
  struct Case {
    json reply;
    std::optional<double> hours;  // valid_hours, or
    std::string prefix;
    std::string error;  // the failure
  };
  // A missing, zero or negative gueltig_stunden gives 12 hours, yet null or a text in its place is
  // refused rather than taken as missing. An array is read by position as token, url, hours. The
  // prefix counts characters, not bytes: äöüßx gives äöüß, which is 8 bytes of UTF-8. An unknown
  // member is ignored. The last row passes the reply check and fails at the picture, since 3000
  // bytes exceed the 2953 that the largest QR code holds.
  const Case cases[] = {
      {{{"url", "https://r.example/s?s=1"}, {"token", "abcdef"}}, 12, "abcd", ""},
      {{{"url", "https://r.example/s?s=1"}, {"token", "abcdef"}, {"gueltig_stunden", 0}}, 12, "abcd", ""},
      {{{"url", "https://r.example/s?s=1"}, {"token", "abcdef"}, {"gueltig_stunden", -3}}, 12, "abcd", ""},
      {{{"url", "https://r.example/s?s=1"}, {"token", "abc"}, {"gueltig_stunden", 2.5}, {"weiteres", 1}},
       2.5,
       "abc",
       ""},
      {{{"url", "https://r.example/s?s=1"}, {"token", "äöüßx"}, {"gueltig_stunden", 24}}, 24, "äöüß", ""},
      {json::array({"tok1", "https://r.example/s?s=1", 6}), 6, "tok1", ""},
      {{{"url", "https://r.example/s?s=1"}, {"token", "abcdef"}, {"gueltig_stunden", nullptr}},
       {},
       "",
       "Relay-Antwort unlesbar: invalid type for `gueltig_stunden`, expected a number"},
      {{{"url", "https://r.example/s?s=1"}, {"token", "abcdef"}, {"gueltig_stunden", "24"}},
       {},
       "",
       "Relay-Antwort unlesbar: invalid type for `gueltig_stunden`, expected a number"},
      {{{"url", "https://r.example/s?s=1"}}, {}, "", "Relay-Antwort unlesbar: missing field `token`"},
      {{{"token", "abcdef"}}, {}, "", "Relay-Antwort unlesbar: missing field `url`"},
      {{{"url", 5}, {"token", "abcdef"}}, {}, "", "Relay-Antwort unlesbar: invalid type for `url`, expected a string"},
      {{{"url", std::string(3000, 'x')}, {"token", "abcdef"}}, {}, "", "QR-Code: "},
  };
  for (const auto& c : cases) {
    fake.set_scan_session_reply(c.reply);
    auto session = start();
    if (!c.error.empty()) {
      ASSERT_FALSE(session) << c.reply;
      EXPECT_TRUE(session.error().text().starts_with(c.error)) << session.error().text();
      continue;
    }
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ((*session)["valid_hours"].get<double>(), *c.hours) << c.reply;
    EXPECT_EQ((*session)["token_prefix"], c.prefix) << c.reply;
  }
  // Text after the JSON value.
  fake.set_fault(Endpoint::ScanSession, {.status = 200, .body = R"({"url":"u","token":"t"} x)"});
  // The raw body comes through set_fault, because set_scan_session_reply is given a JSON value,
  // which can't carry the stray x. A valid value at the front isn't enough: the body has to end
  // with it.
  auto trailing = start();
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().text().starts_with("Relay-Antwort unlesbar: ")) << trailing.error().text();
}

TEST_F(RelayCommands, AScanSessionThatCannotStartSaysWhy) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;  // the start of the text
  };
  const std::vector<Case> cases = {
      {"no token", [] { ASSERT_TRUE(system::secret_delete("relay_admin_token")); },
       "Handy-Scan braucht den Relay: unter Einstellungen → eBay → Abgleich & Push Relay-URL und Relay-Token "
       "eintragen."},
      {"404", [&] { fake.set_fault(Endpoint::ScanSession, {.status = 404}); },
       "Der Relay kennt den Handy-Scan noch nicht — Relay-Server aktualisieren."},
      {"403 (a token the relay does not know)",
       [&] { ASSERT_TRUE(system::secret_set("relay_admin_token", "fremdes-token-123")); },
       "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen."},
      {"500", [&] { fake.set_fault(Endpoint::ScanSession, {.status = 500}); },
       "Relay antwortet mit HTTP 500 Internal Server Error"},
      {"too slow", [&] { fake.set_fault(Endpoint::ScanSession, {.delay = 3s}); }, "Relay nicht erreichbar ("},
      {"unreachable", [&] { set_setting("relay_url", "http://127.0.0.1:" + std::to_string(closed_port())); },
       "Relay nicht erreichbar ("},
      {"plain http elsewhere", [&] { set_setting("relay_url", "http://relay.example.com"); },
       "Die Relay-Adresse muss mit https:// beginnen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults, address and token are all put back before each row. Without this the token deleted
    // by the first row would still be gone in the second, which would then fail with the
    // missing-token text instead of the one for 404.
    fake.clear_faults();
    set_setting("relay_url", fake.base_url());
    ASSERT_TRUE(system::secret_set("relay_admin_token", "relay-test-token"));
    c.arrange();
    auto session = start();
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().text().starts_with(c.error)) << session.error().text();
    EXPECT_EQ(session.error().text().find("relay-test-token"), std::string::npos);
  }
}

TEST_F(RelayCommands, StoppingSendsTheSessionValueAsItStandsAndAlwaysAnswersNull) {
  struct Case {
    std::string url;
    std::optional<std::string> sent;  // the target of the DELETE, or none when nothing is sent
  };
  // The value is cut out of the text, not parsed as a query: it starts after the first s= and ends
  // at the next one, so ab&x=s=cd yields ab&x=, sent without escaping. An empty value is still
  // sent, while a url without s= sends nothing. The host r.example plays no part; the request goes
  // to the stored relay.
  const Case cases[] = {
      {"https://r.example/scan?s=ab12", "/scan/session?s=ab12"},
      {"https://r.example/scan?s=ab&x=s=cd", "/scan/session?s=ab&x="},
      {"https://r.example/scan?s=", "/scan/session?s="},
      {"https://r.example/scan?t=ab12", std::nullopt},
  };
  for (const auto& c : cases) {
    fake.clear_calls();
    commands::stop_scan_session(*s.app, c.url, 1500ms);
    const auto calls = fake.calls_to("/scan/session");
    ASSERT_EQ(calls.size(), c.sent ? 1u : 0u) << c.url;
    if (c.sent) {
      EXPECT_EQ(calls[0].target, *c.sent);
    }
  }
  // Failures of every kind answer null.
  fake.set_fault(Endpoint::ScanSession, {.status = 500});
  EXPECT_EQ(test::call(*s.app, "scan_session_stop", {{"url", "https://r.example/scan?s=x"}}).json, "null");
  set_setting("relay_url", "http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(test::call(*s.app, "scan_session_stop", {{"url", "https://r.example/scan?s=x"}}).json, "null");
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
  fake.clear_calls();
  EXPECT_EQ(test::call(*s.app, "scan_session_stop", {{"url", "https://r.example/scan?s=x"}}).json, "null");
  EXPECT_TRUE(fake.calls().empty()) << "without a token nothing is sent";
  // Null covers failures at the relay; a url that isn't a string is a wrong call and is answered
  // as failed.
  EXPECT_EQ(test::call(*s.app, "scan_session_stop", {{"url", 5}}).status, Answer::Status::Failed);
}

// ---------------------------------------------------------------- push test

TEST_F(RelayCommands, ThePushTestPostsATestNotificationWithoutAToken) {
  // The item id carries whole seconds, so the lower bound is floored too: taken at 100.9 s it
  // becomes 100, and an id of test-100 from the same second still counts.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto sent = commands::send_push_test(*s.app, 1500ms);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent,
            "Testereignis an den Relay geschickt — bei aktivem Push erscheint es gleich unter „Push-Ereignisse“.");
  const auto calls = fake.calls_to("/ebay/notifications");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/ebay/notifications");
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  // The delimiter re is needed because the pattern itself contains )", which would end a plain raw
  // string. regex_match covers the whole body, so an extra blank or another member order fails.
  const std::regex shape(
      R"re(\{"metadata":\{"topic":"CRATELOOM_TEST"\},"notification":\{"data":\{"itemId":"test-(\d+)"\}\}\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(calls[0].body, m, shape)) << calls[0].body;
  const int64_t secs = std::stoll(m[1]);
  EXPECT_GE(secs, before.time_since_epoch().count());
  EXPECT_LE(secs, before.time_since_epoch().count() + 5);
  // Through the dispatcher, answered as a JSON text.
  EXPECT_EQ(json::parse(test::call(*s.app, "push_test").json), *sent);
}

TEST_F(RelayCommands, ThePushTestNeedsAStoredAddressAndReportsTheRelaysAnswer) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;  // "" for success
  };
  // A missing or empty address stops the push test with its own message, with no fall-back to the
  // built-in relay. A 403 stays a bare status here, unlike the scan session's hint about the
  // token, as this request carries none. A 204 without a body is a success.
  const std::vector<Case> cases = {
      {"204 without body", [&] { fake.set_fault(Endpoint::Notifications, {.status = 204}); }, ""},
      {"no address, though the built-in relay exists",
       [&] { exec_sql("DELETE FROM settings WHERE key = 'relay_url'"); }, "Relay-URL fehlt."},
      {"an empty address", [&] { set_setting("relay_url", ""); }, "Relay-URL fehlt."},
      {"403 is only a status here", [&] { fake.set_fault(Endpoint::Notifications, {.status = 403}); },
       "Relay antwortet mit HTTP 403 Forbidden"},
      {"502", [&] { fake.set_fault(Endpoint::Notifications, {.status = 502}); },
       "Relay antwortet mit HTTP 502 Bad Gateway"},
      {"unreachable", [&] { set_setting("relay_url", "http://127.0.0.1:" + std::to_string(closed_port())); },
       "Relay nicht erreichbar ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clear_faults();
    fake.clear_calls();
    set_setting("relay_url", fake.base_url() + "/");
    c.arrange();
    auto sent = commands::send_push_test(*s.app, 1500ms);
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().text();
      continue;
    }
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text().starts_with(c.error)) << sent.error().text();
    if (c.error == "Relay-URL fehlt.") {
      EXPECT_TRUE(fake.calls().empty());
    }
  }
}

}  // namespace
}  // namespace pw
