// The eBay commands of the settings pane and the sign-in on another device,
// through the dispatcher where the command reads only settings, against the
// fake eBay (and its relay endpoints) on loopback, with a real database file
// and the real credential store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "app_fixture.h"
#include "commands/ebay_commands.h"
#include "db/access.h"
#include "ebay/auth.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"
#include "fakes/test_clock.h"
#include "printing/qr_svg.h"
#include "reply_cases.h"
#include "relay/push_handling.h"
#include "relay/relay_access.h"
#include "relay/relay_binding_queue.h"
#include "relay/sign_in_links.h"
#include "relay/tenant.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using test::fake_endpoints;
using namespace std::chrono_literals;

// The link fixture stores this value as the relay credential. Storing any other text makes the
// fake answer 403, which the failure test relies on.
constexpr const char* kRelayToken = "relay-test-token";  // the fake relay's bearer token
// Must stay longer than four characters, because the log test expects the first four and forbids
// the whole. It is also pasted unescaped into a regular expression, so it must not contain pattern
// characters.
constexpr const char* kFakeState = "st-7f3a9c2e41";       // the fake relay's session state

// Base fixture for the command tests. Settings and accounts live in the App's database, secrets in
// the real credential store, so the two are set up and checked separately. Events are recorded
// only after record_events() has been called.
class EbayCommands : public test::AppTest {
 protected:
  // Secrets live outside the test's database and outlast a test. Clearing beforehand covers an
  // earlier run that stopped midway, and clearing afterwards leaves nothing for the next test.
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
  static void clear_secrets() {
    // Deleting a key that is not stored must also succeed, since most tests leave some of these
    // unset. ASSERT_TRUE needs a void function, and a failure leaves only this helper, not the
    // test. A test that stores a further secret must add its key here.
    for (auto key : {"ebay_cert_id", "ebay_refresh_token", "relay_admin_token", "relay_tenant_token"})
      ASSERT_TRUE(system::secret_delete(key));
  }
  // Two layers are unwrapped: the store access can fail, and a successful access can find no
  // entry. A failed access is recorded as a test failure and then looks like "not stored" to the
  // caller.
  std::optional<std::string> secret(std::string_view key) {
    auto v = system::secret_get(key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  Answer call(std::string_view name, const json& args = json::object()) { return test::call(*s.app, name, args); }
  // The status check does not stop the test, so a failed answer is still parsed. The answer's text
  // is printed with the failure for that case.
  json ok_json(const Answer& a) {
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    return json::parse(a.json);
  }
  // Flattens the settings table to one "key=value" line per row. The ordering makes two dumps
  // comparable as plain strings, and a NULL shows up as "?".
  std::string settings_dump() {
    std::string out;
    auto conn = s.app->db().lock();
    EXPECT_TRUE(db::for_each_row(*conn, "SELECT key, value FROM settings ORDER BY key", {}, [&](const db::Statement& st) {
      out += st.get_text(0).value_or("?") + "=" + st.get_text(1).value_or("?") + "\n";
    }));
    return out;
  }

  // Everything emitted to the page, as (event, payload JSON).
  void record_events() {
    // The sink holds a pointer to this fixture and takes the mutex for each event, so an event
    // emitted on another thread cannot collide with a test reading the list.
    s.app->events().add_sink([this](const std::string& event, const std::string& payload, const auto&) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(event, payload);
    });
  }
  // Returns a copy taken under the lock. Later events do not show up in it, so a test must call
  // this again after each further step.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// ---------------------------------------------------------------- status, configuration

TEST_F(EbayCommands, StatusWithNothingStoredAndWithARemovedRefreshToken) {
  // A fresh installation belongs to a real seller: eBay's production site.
  EXPECT_EQ(call("ebay_get_status").json,
            R"({"env":"production","client_id":null,"ru_name":null,"relay_url":null,"marketplace":"EBAY_DE",)"
            R"("cert_stored":false,"auth_via_relay":true,"connected":false,"account_name":null,"last_sync_at":null,)"
            R"("mock_enabled":false,"mock_base":"http://127.0.0.1:8787"})");

  // The refresh token was removed outside the program: the row still names the account.
  exec_sql("INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, last_sync_at) "
      "VALUES ('ebay', 'EBAY_DE', 'Sandbox-Konto', 'ebay_refresh_token', '2026-05-03 18:00:00')");
  // The account row alone gives name and sync time but not "connected". That flag follows the
  // stored refresh token, as storing one below turns it on with the row unchanged.
  auto status = ok_json(call("ebay_get_status"));
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["account_name"], "Sandbox-Konto");
  EXPECT_EQ(status["last_sync_at"], "2026-05-03 18:00:00");
  ASSERT_TRUE(system::secret_set("ebay_refresh_token", "rt"));
  EXPECT_EQ(ok_json(call("ebay_get_status"))["connected"], true);
}

TEST_F(EbayCommands, SaveConfigChecksTheEnvironmentAndWritesTrimmedTexts) {
  // The environment is compared exactly: other letter case is refused, and a leading blank is not
  // trimmed away as it is for the other texts.
  for (auto env : {"Sandbox", "PRODUCTION", " sandbox", ""}) {
    EXPECT_EQ(test::error_text(call("ebay_save_config", {{"env", env}, {"clientId", "c"}, {"ruName", "r"}})),
              "Umgebung muss „sandbox“ oder „production“ sein.")
        << env;
  }
  // All four refused calls also carried valid ids, so a count of 0 shows that the check comes
  // before the first write.
  EXPECT_EQ(sql_int("SELECT count(*) FROM settings WHERE key LIKE 'ebay_%'"), 0) << "nothing written";

  // Blanks, tabs and line ends around the values must go. The relay address is a single blank: it
  // becomes a stored empty text, which is different from leaving the argument out.
  ASSERT_EQ(call("ebay_save_config", {{"env", "production"},
                                      {"clientId", " Seller-App-PRD-1 \n"},
                                      {"ruName", "\tRu-Name "},
                                      {"relayUrl", " "},
                                      {"certId", "  PRD-cert  "}})
                .json,
            "null");
  EXPECT_EQ(setting("ebay_env"), "production");
  EXPECT_EQ(setting("ebay_client_id"), "Seller-App-PRD-1");
  EXPECT_EQ(setting("ebay_ru_name"), "Ru-Name");
  EXPECT_EQ(setting("relay_url"), "");
  EXPECT_EQ(secret("ebay_cert_id"), "PRD-cert");
  // An empty relay address: the relay calls fall back to the built-in one,
  // while a forced token route uses the stored empty text.
  EXPECT_EQ(relay::relay_base_url(*s.app), "https://relay.parcelwren.de");
  // Forces token calls through the relay even though a certificate id is now stored. std::get
  // below throws if the route were any other kind, which also fails the test.
  set_setting("ebay_auth_via_relay", "1");
  auto route = ebay::load_token_auth(s.app->db());
  ASSERT_TRUE(route);
  EXPECT_EQ(std::get<ebay::RelayAuth>(*route).relay_url, "");

  // A missing, null or blank certificate id keeps the stored one; a missing
  // relay address keeps the stored address; empty texts are stored empty.
  set_setting("relay_url", "https://relay.example.org");
  // Both forms must leave the certificate id alone, while the blank ids in the same call do
  // overwrite the stored ones. relayUrl is left out here, so the address set above has to survive
  // both rounds.
  for (const json& cert : {json(nullptr), json("   ")}) {
    json args = {{"env", "sandbox"}, {"clientId", ""}, {"ruName", "  "}, {"certId", cert}};
    ASSERT_EQ(call("ebay_save_config", args).status, Answer::Status::Ok);
    EXPECT_EQ(secret("ebay_cert_id"), "PRD-cert");
  }
  EXPECT_EQ(setting("relay_url"), "https://relay.example.org");
  EXPECT_EQ(setting("ebay_client_id"), "");
  EXPECT_EQ(setting("ebay_ru_name"), "");
  EXPECT_EQ(setting("ebay_env"), "sandbox");
}

TEST_F(EbayCommands, SaveConfigWithARelayAddressAloneKeepsTheIdentity) {
  // A seller without an own keyset: the built-in ids stay in use.
  ASSERT_EQ(call("ebay_save_config", {{"env", "production"}, {"relayUrl", " https://relay.example.org "}}).json, "null");
  EXPECT_EQ(setting("ebay_env"), "production");
  EXPECT_EQ(setting("relay_url"), "https://relay.example.org");
  // The rows must be absent, not merely empty: the first test of this kind stores empty texts when
  // ids are passed, whereas leaving the arguments out writes nothing.
  EXPECT_EQ(sql_int("SELECT count(*) FROM settings WHERE key IN ('ebay_client_id', 'ebay_ru_name')"), 0);
  std::vector<std::string> opened;
  // The opener is passed in by the caller, so the test takes the address without starting a
  // browser.
  auto url = commands::start_ebay_sign_in(*s.app, [&](const std::string& u) -> Status {
    opened.push_back(u);
    return {};
  });
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://auth.ebay.com/oauth2/authorize?client_id=" +
                               std::string(ebay::kBuiltinClientId) + "&"))
      << *url;

  // A stored own keyset is not touched by a later relay-only save; null ids alike.
  set_setting("ebay_client_id", "Own-App");
  // With an own keyset in place, null ids must act like missing ones. The environment and the
  // relay address in the same call still change, so the save is not skipped as a whole.
  set_setting("ebay_ru_name", "Own-Ru");
  ASSERT_EQ(call("ebay_save_config", {{"env", "sandbox"}, {"clientId", nullptr}, {"ruName", nullptr},
                                      {"relayUrl", "https://relay2.example.org"}})
                .status,
            Answer::Status::Ok);
  EXPECT_EQ(setting("ebay_client_id"), "Own-App");
  EXPECT_EQ(setting("ebay_ru_name"), "Own-Ru");
  EXPECT_EQ(setting("ebay_env"), "sandbox");
  EXPECT_EQ(setting("relay_url"), "https://relay2.example.org");
}

TEST_F(EbayCommands, StartAuthOpensTheConsentPageOrHandsOverItsAddress) {
  std::vector<std::string> opened;
  // Stands in for the browser and reports success. Each address it is given is kept, so the test
  // can tell how often the page was opened and with what.
  auto opener = [&](const std::string& url) -> Status {
    opened.push_back(url);
    return {};
  };
  auto url = commands::start_ebay_sign_in(*s.app, opener);
  ASSERT_TRUE(url);
  // Comparing the whole list shows two things at once: the page was opened exactly once, and with
  // the very address that was returned.
  ASSERT_EQ(opened, std::vector<std::string>{*url});
  // A fresh installation: eBay's production sign-in with the built-in
  // (production) identity, no state.
  EXPECT_TRUE(url->starts_with("https://auth.ebay.com/oauth2/authorize?client_id=" +
                               std::string(ebay::kBuiltinClientId) + "&response_type=code&redirect_uri=" +
                               std::string(ebay::kBuiltinRuName) + "&scope="))
      << *url;
  EXPECT_NE(std::string(ebay::kBuiltinClientId).find("-PRD-"), std::string::npos);
  // The sign-in on this computer has no state because the seller pastes the code by hand. The link
  // for another device does end in "&state=", which the relay supplies.
  EXPECT_EQ(url->find("state="), std::string::npos);

  // A stored choice stays: the sandbox for "sandbox" and for anything not
  // exactly "production"; production when it says so.
  const std::pair<const char*, const char*> stored[] = {{"sandbox", "https://auth.sandbox.ebay.com/oauth2/authorize?"},
                                                        {"Production", "https://auth.sandbox.ebay.com/oauth2/authorize?"},
                                                        {"production", "https://auth.ebay.com/oauth2/authorize?"}};
  // The status answers the stored text unchanged, so "Production" is reported as written although
  // the sign-in goes to the sandbox. "production" is last in the list because the checks after the
  // loop expect that host.
  for (const auto& [env, host] : stored) {
    set_setting("ebay_env", env);
    url = commands::start_ebay_sign_in(*s.app, opener);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(host)) << env << ": " << *url;
    EXPECT_EQ(ok_json(call("ebay_get_status"))["env"], env);
  }

  // The blank shows the form encoding of query values: "My App" must arrive as "My+App".
  set_setting("ebay_client_id", "My App");
  url = commands::start_ebay_sign_in(*s.app, opener);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://auth.ebay.com/oauth2/authorize?client_id=My+App&")) << *url;

  // No browser: the message carries the address for copying.
  auto no_browser = commands::start_ebay_sign_in(
      *s.app, [](const std::string&) -> Status { return fail(AppError::other("kein Programm für https")); });
  ASSERT_FALSE(no_browser);
  // url still holds the address from the call before. The settings have not changed and there is
  // no state in it, so the failing call builds the same address and the texts can be compared
  // whole.
  EXPECT_EQ(no_browser.error().text(),
            "Browser konnte nicht geöffnet werden (kein Programm für https). Die Anmelde-URL bitte manuell öffnen: " +
                *url);
}

// ---------------------------------------------------------------- QR picture

TEST(QrSvg, ModuleSizeAndPictureFollowTheModuleCount) {
  struct Case {
    int modules, px, side;
  };
  // The side is (modules + 8) * px, with 4 quiet modules on each edge: 21 modules at 8 px give 29
  // * 8 = 232, and 177 at 2 px give 185 * 2 = 370. Since 177 modules is the largest QR code, 212
  // exercises only the size arithmetic.
  const Case cases[] = {{21, 8, 232}, {25, 7, 231}, {53, 4, 244}, {57, 4, 260}, {177, 2, 370}, {212, 1, 220}};
  for (const auto& c : cases) {
    EXPECT_EQ(printing::qr_module_pixels(c.modules), c.px) << c.modules;
    // Modules are stored row by row in one vector, all light at first. Marking just the first and
    // the last one makes the expected path short and still catches a wrong offset at either end.
    printing::QrModules code{c.modules, std::vector<bool>(size_t(c.modules) * c.modules, false)};
    code.dark[0] = true;                                         // top left
    code.dark[size_t(c.modules) * c.modules - 1] = true;         // bottom right
    const std::string svg = printing::qr_picture_svg(code);
    const std::string side = std::to_string(c.side);
    EXPECT_TRUE(svg.starts_with("<?xml ")) << svg.substr(0, 40);
    EXPECT_NE(svg.find("width=\"" + side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side +
                       "\" shape-rendering=\"crispEdges\""),
              std::string::npos)
        << c.modules << ": " << svg.substr(0, 300);
    EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\" fill=\"#ffffff\"/>"),
              std::string::npos);
    // One square per dark module, shifted by the quiet zone of 4 modules.
    const int q = 4 * c.px, last = (c.modules - 1 + 4) * c.px, p = c.px;
    const std::string d = fmt::format("M{0} {0}h{2}v{2}h-{2}zM{1} {1}h{2}v{2}h-{2}z", q, last, p);
    EXPECT_NE(svg.find("<path fill=\"#0b0d10\" d=\"" + d + "\"/>"), std::string::npos) << svg.substr(0, 400);
  }

  // Without the quiet zone and with oblong modules.
  printing::QrModules two{2, {true, false, false, true}};
  // Two modules of 3 by 5 pixels make 6 by 10. The quiet zone of 4 adds nothing to the size while
  // drawing it is switched off.
  EXPECT_NE(printing::render_qr_svg(two, {.module_width = 3, .module_height = 5, .quiet_zone = 4,
                                          .draw_quiet_zone = false, .dark = "red", .light = "blue"})
                .find("width=\"6\" height=\"10\" viewBox=\"0 0 6 10\""),
            std::string::npos);
}

TEST(QrSvg, EncodesTheTextOrSaysWhyNot) {
  auto code = printing::encode_qr("https://auth.ebay.com/oauth2/authorize?client_id=x");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->dark.size(), size_t(code->size) * code->size);
  EXPECT_EQ((code->size - 17) % 4, 0) << "a QR version's side: 17 + 4 per version";
  // Finder pattern in the top left corner: a dark 7-module frame.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(code->is_dark(0, i) && code->is_dark(i, 0) && code->is_dark(6, i));
  // The module just inside the frame is light. Without this check an entirely dark picture would
  // pass the loop above.
  EXPECT_FALSE(code->is_dark(1, 1));

  // 4000 lowercase letters are more than the largest QR code can hold, so encoding must fail with
  // an error instead of returning a cut-off code.
  auto too_long = printing::encode_qr(std::string(4000, 'x'));
  ASSERT_FALSE(too_long);
  // The detail has to say something, because the link command shows it to the seller after
  // "QR-Code: ".
  EXPECT_FALSE(too_long.error().detail().empty());
}

// ---------------------------------------------------------------- sign-in on another device

class EbayAuthLink : public EbayCommands {
 protected:
  // The base SetUp comes first because it deletes all four secrets, including the relay token
  // stored at the end here.
  void SetUp() override {
    EbayCommands::SetUp();
    // Links are valid by the App's clock, which stands still here.
    s.app->use_clock(clock);
    // The trailing slash is deliberate: the request must still arrive at "/auth/session", without
    // a doubled slash.
    set_setting("relay_url", fake.base_url() + "/");
    ASSERT_TRUE(system::secret_set("relay_admin_token", kRelayToken));
  }
  // Asks about a moment "after" from now without moving the clock and without claiming the link,
  // so several moments can be checked in a row.
  bool link_open(std::chrono::minutes after = {}) {
    return s.app->state<relay::SignInLinks>().open_at(clock.steady_now() + after);
  }
  FakeEbay fake;
  test::TestClock clock;
};

TEST(SignInLinks, OneCodeAtATimeAndOnlyWhileALinkIsValid) {
  // Every moment is passed in as an argument, so validity is tested by adding to t0 and nothing
  // waits.
  const auto t0 = test::TestClock().steady_now();
  relay::SignInLinks links;
  EXPECT_FALSE(links.claim(t0)) << "no link handed out";
  links.opened(15min, t0);
  EXPECT_TRUE(links.claim(t0));
  EXPECT_FALSE(links.claim(t0)) << "a second code while the first is being exchanged";
  links.release();  // the first exchange failed: the link stays usable
  EXPECT_TRUE(links.claim(t0 + 14min));
  links.close();  // connected: the link is used up
  EXPECT_FALSE(links.claim(t0 + 1min));
  // close() has to end the claim taken at 14 minutes as well as the link. Otherwise the last claim
  // in this test would still find an exchange under way.
  links.opened(15min, t0);
  // The end is exclusive: a 15-minute link can be claimed after 14 minutes but no longer at
  // exactly 15.
  EXPECT_FALSE(links.claim(t0 + 15min)) << "expired";
  // A long validity is capped far from the clock's limits.
  links.opened(std::chrono::minutes(std::numeric_limits<int32_t>::max()), t0);
  // The validity asked for is about 4085 years, more than the roughly 292 years a 64-bit
  // nanosecond count can hold. Added to t0 uncapped it would overflow, and the link might count as
  // expired at once.
  EXPECT_TRUE(links.claim(t0 + 24h * 365));
}

TEST_F(EbayAuthLink, AnswersTheConsentUrlWithItsQrCodeAndRemembersTheLink) {
  EXPECT_FALSE(link_open());
  auto answer = ok_json(call("ebay_auth_link"));
  ASSERT_EQ(answer.size(), 3u);
  const std::string url = answer["url"];
  // A fresh installation: eBay's production sign-in with the built-in id.
  EXPECT_TRUE(url.starts_with("https://auth.ebay.com/oauth2/authorize?client_id=" + std::string(ebay::kBuiltinClientId) +
                              "&"))
      << url;
  // The "$" requires the state to be the last parameter, and the class [^&]+ requires a scope that
  // is not empty.
  EXPECT_TRUE(std::regex_search(url, std::regex("&scope=[^&]+&state=" + std::string(kFakeState) + "$"))) << url;
  EXPECT_EQ(answer["valid_minutes"], 15);
  // The picture is the QR code of exactly that address.
  auto code = printing::encode_qr(url);
  ASSERT_TRUE(code);
  // Encoding the answered address again and comparing the whole SVG shows that picture and text
  // cannot lead to different pages.
  EXPECT_EQ(answer["svg"], printing::qr_picture_svg(*code));
  EXPECT_TRUE(link_open());
  EXPECT_TRUE(link_open(14min));
  EXPECT_FALSE(link_open(15min)) << "valid for 15 minutes";

  // One POST with the bearer token and no body, at the address without its trailing "/".
  auto calls = fake.calls();
  // One call to the command makes one request. No token exchange happens yet, as there is no code
  // at this point.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/auth/session");
  EXPECT_EQ(calls[0].header("authorization"), std::string("Bearer ") + kRelayToken);
  EXPECT_EQ(calls[0].body, "");

  // Only the state's first four characters reach the log.
  const std::string log = log_text();
  EXPECT_NE(log.find("eBay-Anmeldelink für anderes Gerät erzeugt (st-7…)"), std::string::npos) << log;
  EXPECT_EQ(log.find(kFakeState), std::string::npos);
}

// The relay's reply in both forms, object and array: the files of
// relay/sign_in_sessions give the reply and the minutes the link is valid
// (or the error shown).
class EbayAuthLinkReplies : public EbayAuthLink, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(EbayAuthLinkReplies, ReadInBothForms) {
  // The reply comes from the case file, replacing the fake's usual one. A file therefore decides
  // both what the relay says and what the command should make of it.
  fake.set_session_reply(GetParam().member("reply"));
  const Answer a = call("ebay_auth_link");
  const json expect = GetParam().expect();
  // A case file gives either the minutes or an error. Replies meant to succeed must use the state
  // "abc", since the address is checked for that ending.
  if (expect.contains("valid_minutes")) {
    auto answer = ok_json(a);
    EXPECT_EQ(answer["valid_minutes"], expect["valid_minutes"]);
    EXPECT_TRUE(answer["url"].get<std::string>().ends_with("&state=abc")) << answer["url"];
  } else {
    EXPECT_EQ(test::error_text(a), expect["error"].get<std::string>());
  }
}
PW_REPLY_CASES(EbayAuthLinkReplies, "relay/sign_in_sessions");

TEST_F(EbayAuthLink, RelayFailuresChangeNothing) {
  // Taken after SetUp has stored the relay address, so the comparison at the end covers only what
  // the failed requests might have written.
  const std::string before = settings_dump();
  struct Case {
    const char* name;
    FakeEbay::Fault fault;
    std::string expected;  // the whole message, or its start when it ends in "("
  };
  const Case cases[] = {
      {"404", {.status = 404, .body = "not found"},
       "Der Relay kennt die Anmeldung auf einem anderen Gerät noch nicht — Relay-Server aktualisieren."},
      {"500", {.status = 500, .body = "kaputt"}, "Relay antwortet mit HTTP 500 Internal Server Error"},
      {"599", {.status = 599}, "Relay antwortet mit HTTP 599 <unknown status code>"},
      {"cut-off JSON", {.malformed_json = true}, "Relay-Antwort unlesbar: "},
      {"slow", {.delay = 1500ms}, "Relay nicht erreichbar ("},
  };
  for (const auto& c : cases) {
    // Faults are cleared in each round so that, for example, the 500 reply does not linger and
    // hide the case that follows.
    fake.clear_faults();
    fake.set_fault(FakeEbay::Endpoint::RelaySession, c.fault);
    // The 500 ms limit is well under the 1500 ms delay of the "slow" case, so that case fails by
    // timeout while the others have time to answer.
    auto r = commands::create_sign_in_link(*s.app, 500ms);
    ASSERT_FALSE(r) << c.name;
    // Messages with these endings continue with text from the JSON parser or the network library,
    // so only their start is fixed. The others are compared whole.
    if (c.expected.ends_with("(") || c.expected.ends_with(": "))
      EXPECT_TRUE(r.error().text().starts_with(c.expected)) << c.name << ": " << r.error().text();
    else
      EXPECT_EQ(r.error().text(), c.expected) << c.name;
    EXPECT_EQ(r.error().text().find(kRelayToken), std::string::npos);
  }
  // The slow fault is removed first; otherwise it, and not the unknown token, would shape the next
  // reply.
  fake.clear_faults();

  // A token the relay does not know.
  ASSERT_TRUE(system::secret_set("relay_admin_token", "someone-else"));
  EXPECT_EQ(test::error_text(call("ebay_auth_link")), "Relay antwortet mit HTTP 403 Forbidden");
  EXPECT_FALSE(link_open()) << "no failed request opens a link";
  EXPECT_EQ(settings_dump(), before) << "nothing stored";
}

TEST_F(EbayAuthLink, RefusesWithoutTokenUnsafeAddressOrAnAddressTooLongForAQrCode) {
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
  EXPECT_EQ(test::error_text(call("ebay_auth_link")),
            "Die Anmeldung auf einem anderen Gerät braucht die Verbindung zum PARCELWREN-Server.");
  // The admin token was deleted above, so this success rests on the tenant token alone. It is also
  // the first request that reaches the fake in this test.
  ASSERT_TRUE(system::secret_set("relay_tenant_token", kRelayToken));
  ASSERT_EQ(call("ebay_auth_link").status, Answer::Status::Ok) << "the tenant token serves as well";

  // The bearer token never travels in plain text to another machine.
  set_setting("relay_url", "http://relay.example.com");
  EXPECT_EQ(test::error_text(call("ebay_auth_link")),
            "Die Relay-Adresse muss mit https:// beginnen (http:// nur für diesen Computer, etwa 127.0.0.1).");

  set_setting("relay_url", fake.base_url());
  // The redirect name is part of the consent address, so 3000 characters push the address beyond
  // what a QR code can hold.
  set_setting("ebay_ru_name", std::string(3000, 'r'));
  const std::string text = test::error_text(call("ebay_auth_link"));
  // "QR-Code: " is 9 characters long, so a longer text means that a reason follows it.
  EXPECT_TRUE(text.starts_with("QR-Code: ") && text.size() > 9) << text;
  // The two requests are the one with the tenant token and the one whose address was too long: the
  // state has to be fetched before the address can be built. The missing token and the http
  // address are refused before anything is sent.
  EXPECT_EQ(fake.calls_to("/auth/session").size(), 2u);
}

// ---------------------------------------------------------------- connect, disconnect

TEST_F(EbayCommands, ConnectTradesTheCodeThroughTheRelayAndAnswersTheStatus) {
  FakeEbay fake;
  fake.add_auth_code("code-1");
  set_setting("relay_url", fake.base_url());
  set_setting("ebay_ru_name", "ru");

  // A code of blanks only is refused with a hint to the seller. The refused code after it goes as
  // far as the exchange and must leave no refresh token behind.
  EXPECT_EQ(test::error_text(call("ebay_connect", {{"code", " \n"}})),
            "Bitte den Code aus dem Browser-Fenster einfügen.");
  const std::string refused = test::error_text(call("ebay_connect", {{"code", "wrong-code"}}));
  EXPECT_TRUE(refused.starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request).")) << refused;
  EXPECT_FALSE(secret("ebay_refresh_token"));
  EXPECT_EQ(call("ebay_connect", json::object()).status, Answer::Status::Failed) << "the dispatcher's argument error";

  // A pasted code often brings a line end along. The grant body checked below has "code=code-1"
  // with nothing after it, so the trimming comes before the request.
  auto status = ok_json(call("ebay_connect", {{"code", "code-1\r\n"}}));
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["account_name"], "Verkäuferkonto") << "a fresh installation signs in at eBay's production site";
  EXPECT_EQ(status["auth_via_relay"], true);
  // The refused code was sent to this address too, so the successful exchange is the last entry,
  // not the first.
  auto grants = fake.calls_to("/ebay/oauth/token");
  ASSERT_FALSE(grants.empty());
  EXPECT_EQ(grants.back().body, "grant_type=authorization_code&code=code-1&redirect_uri=ru&env=production");
  EXPECT_TRUE(secret("ebay_refresh_token"));
  // The exchange leaves the access token in the cache as well as the refresh token in the
  // credential store; disconnecting must clear both.
  EXPECT_TRUE(s.app->state<ebay::TokenCache>().copy());

  // Two seconds later the account is bound at the relay by the binding
  // worker, which the setup step starts with the tenant task.
  EXPECT_TRUE(fake.ebay_bindings().empty());
  // The worker starts only now, so the check for no bindings just above cannot race with it.
  // Waiting uses the real clock in steps of 50 ms, with 6 seconds as the limit.
  App& app = *s.app;
  app.start_background([&app](std::stop_token stop) { relay::run_relay_binding_worker(app, stop); });
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (fake.ebay_bindings().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake.ebay_bindings().size(), 1u);
}

TEST_F(EbayCommands, DisconnectClearsTokenCacheAndEveryEbayRowTwice) {
  FakeEbay fake;
  fake.add_auth_code("code-1");
  set_setting("relay_url", fake.base_url());
  ASSERT_TRUE(system::secret_set("ebay_cert_id", "PRD-cert"));
  set_setting("ebay_auth_via_relay", "1");
  ASSERT_EQ(call("ebay_connect", {{"code", "code-1"}}).status, Answer::Status::Ok);
  // The UPDATE has no condition because connecting has made the only row so far. The inserts bring
  // the eBay rows to 3, and the demo row shows that other platforms are left alone.
  exec_sql("UPDATE accounts SET last_sync_at = '2026-05-03 18:00:00';"
      "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref) VALUES "
      "('ebay', 'EBAY_DE', 'Mock-Server', 'mock'), ('ebay', 'EBAY_AT', 'Verkäuferkonto', 'ebay_refresh_token'), "
      "('demo', 'EBAY_DE', 'Demo', 'demo')");
  set_setting("ebay_use_mock", "1");

  // The second round finds no token and no active eBay row, and must still answer the same and
  // change nothing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("ebay_disconnect").json, "null") << round;
    EXPECT_FALSE(secret("ebay_refresh_token"));
    EXPECT_FALSE(s.app->state<ebay::TokenCache>().copy());
    EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE platform = 'ebay' AND active = 1"), 0);
    EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE platform = 'ebay'"), 3) << "rows stay";
    EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE platform = 'demo' AND active = 1"), 1);
    EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE last_sync_at = '2026-05-03 18:00:00'"), 1);
  }
  // Disconnecting ends the session but keeps the configuration. The mock setting stays "1" even
  // though the mock's account row has been switched off with the others.
  EXPECT_EQ(secret("ebay_cert_id"), "PRD-cert");
  EXPECT_EQ(setting("ebay_use_mock"), "1");
  EXPECT_EQ(setting("relay_url"), fake.base_url());
  EXPECT_EQ(ok_json(call("ebay_get_status"))["connected"], false);
}

TEST_F(EbayCommands, SetMockChecksTheBaseAndSwitchesTheMockRow) {
  struct Case {
    bool enabled;
    json base;
    std::optional<std::string> stored;  // none: refused
  };
  // The cases run in order against one App, each starting from what the last one stored. Blanks
  // and all trailing slashes are cut, a blank or missing base gives the default, and the scheme
  // must be lowercase with something after it. A bad base is refused even when the mock is being
  // switched off.
  const Case cases[] = {
      {true, "http://127.0.0.1:9999///", "http://127.0.0.1:9999"},
      {true, "  https://mock.test/api/ ", "https://mock.test/api"},
      {true, "", "http://127.0.0.1:8787"},
      {false, " \t", "http://127.0.0.1:8787"},
      {true, nullptr, "http://127.0.0.1:8787"},
      {false, "http://127.0.0.1:9999", "http://127.0.0.1:9999"},
      {true, "ftp://mock.test", std::nullopt},
      {false, "https://", std::nullopt},
      {false, "HTTP://mock.test", std::nullopt},
      {true, "127.0.0.1:8787", std::nullopt},
  };
  // A cached token stays through every switch.
  ebay::CachedToken token{"at", std::nullopt, std::chrono::system_clock::now() + 1h,
                          ebay::EbayEnv::sandbox(ebay::EbayEndpoints{})};
  s.app->state<ebay::TokenCache>().replace(token);
  for (const auto& c : cases) {
    const auto before_flag = setting("ebay_use_mock");
    const auto before_base = setting("ebay_mock_base");
    json args = {{"enabled", c.enabled}};
    // A null base in the table means the argument is left out of the call.
    if (!c.base.is_null()) args["base"] = c.base;
    const Answer a = call("ebay_set_mock", args);
    if (!c.stored) {
      EXPECT_EQ(test::error_text(a), "Die Mock-URL muss mit http:// oder https:// beginnen.") << c.base;
      EXPECT_EQ(setting("ebay_use_mock"), before_flag) << "nothing written";
      EXPECT_EQ(setting("ebay_mock_base"), before_base);
      continue;
    }
    auto status = ok_json(a);
    EXPECT_EQ(status["mock_enabled"], c.enabled) << c.base;
    EXPECT_EQ(status["mock_base"], *c.stored) << c.base;
    EXPECT_EQ(setting("ebay_use_mock"), c.enabled ? "1" : "0");
    // Switching on and off must reuse one row; a new row per call would make this count grow with
    // each round.
    EXPECT_EQ(sql_int("SELECT count(*) FROM accounts WHERE display_name = 'Mock-Server'"), 1);
    EXPECT_EQ(sql_int("SELECT active FROM accounts WHERE display_name = 'Mock-Server' AND keychain_ref = 'mock' "
                    "AND platform = 'ebay' AND marketplace = 'EBAY_DE'"),
              c.enabled ? 1 : 0)
        << c.base;
    EXPECT_EQ(status["connected"], false) << "the mock row never counts as connected";
  }
  ASSERT_TRUE(s.app->state<ebay::TokenCache>().copy());
  // Checks that the very token put in before the loop is still there, not one fetched since.
  EXPECT_EQ(s.app->state<ebay::TokenCache>().copy()->access_token, "at");
}

// ---------------------------------------------------------------- codes from another device

class RelayedCode : public EbayAuthLink {
 protected:
  // Two codes are known to the fake, so when the second one is not exchanged, the reason can only
  // be the used-up link and not an unknown code.
  void SetUp() override {
    EbayAuthLink::SetUp();
    fake.add_auth_code("phone-code-1");
    fake.add_auth_code("phone-code-2");
    record_events();
  }
  // Points the App's eBay endpoints at the fake, then calls the handler directly instead of
  // delivering a push. The exchange has finished on return, so tests check its results without
  // waiting.
  void connect(std::string_view code) {
    s.app->endpoints().ebay = fake_endpoints(fake, 2000ms);
    relay::connect_with_relayed_code(*s.app, code);
  }
  size_t grants() { return fake.calls_to("/ebay/oauth/token").size(); }
};

TEST_F(RelayedCode, AcceptedOnlyWhileALinkFromHereIsValid) {
  // Nobody here asked for a sign-in: the code is dropped unused, and not logged.
  connect("phone-code-1");
  // A dropped code must not reach the relay at all: a grant request would use up a code that works
  // only once.
  EXPECT_EQ(grants(), 0u);
  EXPECT_FALSE(s.app->state<relay::RelayBindingQueue>().waiting());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(secret("ebay_refresh_token"));
  EXPECT_NE(log_text().find("eBay-Code von einem anderen Gerät verworfen"), std::string::npos);

  // A link that has run out.
  s.app->state<relay::SignInLinks>().opened(15min, clock.steady_now() - 16min);
  // The link was opened 16 minutes ago for 15 minutes, so it ended a minute before this code
  // arrives.
  connect("phone-code-1");
  EXPECT_EQ(grants(), 0u);

  // A link made here and still valid: connected, and the page hears of it.
  ASSERT_EQ(call("ebay_auth_link").status, Answer::Status::Ok);
  connect("  phone-code-1\n");
  EXPECT_EQ(grants(), 1u);
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].first, "ebay-connected");
  EXPECT_EQ(json::parse(evs[0].second)["connected"], true);
  EXPECT_EQ(json::parse(evs[0].second)["account_name"], "Verkäuferkonto");
  EXPECT_TRUE(secret("ebay_refresh_token"));
  EXPECT_TRUE(s.app->state<relay::RelayBindingQueue>().waiting()) << "the new account is bound at the relay next";

  // The link is used up: a second code cannot switch the account.
  connect("phone-code-2");
  // Still one grant, although the link's 15 minutes are not over: the successful connect closed
  // it, and the code was dropped before any request.
  EXPECT_EQ(grants(), 1u);
  EXPECT_EQ(events().size(), 1u);
  // The search text is the common start of both codes, so one check covers the accepted and the
  // dropped ones.
  EXPECT_EQ(log_text().find("phone-code"), std::string::npos) << "no code in the log";
}

TEST_F(RelayedCode, AFailedExchangeIsReportedAndKeepsTheLink) {
  ASSERT_EQ(call("ebay_auth_link").status, Answer::Status::Ok);
  fake.set_echo_secrets(true);
  connect("unknown-code");
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].first, "ebay-connect-failed");
  // The payload of a failure is a plain JSON string holding the message, while "ebay-connected"
  // carries the status object.
  const std::string text = json::parse(evs[0].second).get<std::string>();
  EXPECT_TRUE(text.starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request).")) << text;
  EXPECT_EQ(text.find("unknown-code"), std::string::npos);
  const std::string log = log_text();
  EXPECT_NE(log.find("Verbinden mit Code vom anderen Gerät: eBay hat die Anmeldung abgelehnt"), std::string::npos);
  EXPECT_EQ(log.find("unknown-code"), std::string::npos);

  // The seller tries again on the phone within the link's time.
  connect("phone-code-1");
  // The list is fetched again because the earlier copy does not grow. A second event of the other
  // kind shows that the failed exchange gave its claim on the link back.
  evs = events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].first, "ebay-connected");
}

}  // namespace
}  // namespace pw
