// The Sendcloud client's rules without a program around it: how error bodies
// become one German sentence, how request bodies are written (whatever the
// locale), how replies are read, and the requests against the fake server.
#include "shipping/sendcloud_client.h"

#include <gtest/gtest.h>

#include <variant>

#include <clocale>

#include "core/json.h"
#include "fakes/fake_sendcloud.h"
#include "shipping/announce.h"
#include "shipping/label_download.h"
#include "shipping/sendcloud_pickups.h"
#include "shipping/parcel_weight.h"
#include "shipping/shipping_options.h"
#include "shipping/tracking_report.h"
#include "system/base64.h"
#include "system/http_client.h"
#include "reply_cases.h"
#include "test_support.h"

namespace pw::shipping {
namespace {

using nlohmann::json;
using test::FakeSendcloud;
using test::ReplyCase;
using namespace std::chrono_literals;

SendcloudClient client_for(const FakeSendcloud& fake, std::string secret = std::string(FakeSendcloud::kSecretKey)) {
  SendcloudClient c;
  c.public_key = FakeSendcloud::kPublicKey;
  c.secret_key = std::move(secret);
  c.base_url = fake.base_url();
  c.timeouts = {.connect = 1500ms, .total = 1500ms};
  return c;
}

http::Response reply(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The error text of an answer that must be refused. An unexpected success fails the test here and
// gives an empty text, since a Result that succeeded has no error to read.
std::string refusal(int status, const std::string& body, std::string_view operation = "Labelkauf") {
  auto r = check_sendcloud_response(reply(status, body), operation);
  EXPECT_FALSE(r) << body;
  return r ? "" : r.error().text();
}

// The detail of an error body, read from the files of sendcloud/error_details.
class SendcloudErrorBodies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudErrorBodies, DetailExtracted) {
  EXPECT_EQ(extract_sendcloud_error(GetParam().reply()), GetParam().expect().get<std::string>()) << GetParam().reply();
}
PW_REPLY_CASES(SendcloudErrorBodies, "sendcloud/error_details");

TEST(SendcloudErrors, LongAndBrokenTextBodiesKeptShortAndValid) {
  const std::string page = "<html>" + std::string(400, 'x');
  // The page has 406 characters and is cut to its first 300: the 6 of <html> and 294 x. The byte
  // 0xFF can't occur in UTF-8 and becomes U+FFFD, the three bytes EF BF BD, while the text around
  // it stays.
  EXPECT_EQ(extract_sendcloud_error(page), page.substr(0, 300));
  EXPECT_EQ(extract_sendcloud_error("Fehler \xff am Ende"), "Fehler \xEF\xBF\xBD am Ende");
}

// Keyword rules come before status rules: the files of sendcloud/refusals
// give the status, the body and the whole message or its start.
class SendcloudRefusals : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudRefusals, OneGermanSentence) {
  const ReplyCase& c = GetParam();
  // Each file of this folder has to name an operation: member() gives null for a missing one, and
  // get<std::string> throws on null.
  const std::string text = refusal(c.status(), c.reply(), c.member("operation").get<std::string>());
  if (c.data.contains("expect_start"))
    EXPECT_TRUE(text.starts_with(c.member("expect_start").get<std::string>())) << text;
  else
    EXPECT_EQ(text, c.expect().get<std::string>());
}
PW_REPLY_CASES(SendcloudRefusals, "sendcloud/refusals");

TEST(SendcloudErrors, SuccessGivesTheBody) {
  auto ok = check_sendcloud_response(reply(201, R"({"data":[]})"), "Storno");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["data"], json::array());
}

TEST(SendcloudErrors, SecretsNeverReachAMessage) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  const auto secrets = c.secrets();
  // The echo holds the secret twice: as plain text and inside the Basic value, which is base64 of
  // public key, colon and secret. This body and the JSON one below take two different ways into a
  // message, raw text and a message member. Asking for *** as well shows that the secret was
  // masked within the quoted text, not that the text was simply dropped.
  const std::string echo = "Authorization was " + c.authorization() + " with secret " + c.secret_key;
  auto raw = check_sendcloud_response(reply(500, echo), "Labelkauf", secrets);
  auto structured =
      check_sendcloud_response(reply(400, json{{"message", "bad key " + c.secret_key}}.dump()), "Labelkauf", secrets);
  for (const auto* r : {&raw, &structured}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().text().find(c.secret_key), std::string::npos) << r->error().text();
    EXPECT_NE(r->error().text().find("***"), std::string::npos);
  }
}

TEST(SendcloudRequests, ParcelAndAddressBodiesWhateverTheLocale) {
  // The test process runs in the German locale where it exists: numbers
  // still carry a decimal point.
  ParcelInput p{1.5, 30, 20, std::nullopt};
  // One missing measure, here the height, drops the whole dimensions member.
  EXPECT_EQ(build_sendcloud_parcel(p).dump(), R"({"weight":{"unit":"kg","value":"1.500"}})");
  // 0.0004 kg is 0.4 g, which would round to 0 and is raised to one gram, 0.001. 20.25 lies
  // exactly between two values with one decimal and comes out as 20.2, the even one, as
  // printf-style formatting rounds a tie.
  p = {0.0004, 30, 20.25, 10};
  EXPECT_EQ(
      build_sendcloud_parcel(p).dump(),
      R"({"dimensions":{"height":"10.0","length":"30.0","unit":"cm","width":"20.2"},"weight":{"unit":"kg","value":"0.001"}})");
  // The builder checks no ranges: a width of -1 is written as it stands.
  p = {2, 0, -1, 5};
  EXPECT_EQ(build_sendcloud_parcel(p)["dimensions"]["width"], "-1.0");

  Address a{.name = "Erika",
            .company = "",
            .street = "Ring 1",
            .house_number = std::nullopt,
            .street_extra = "Hof",
            .postal_code = "50674",
            .city = "Köln",
            .country_code = "DE",
            .email = " erika@Beispiel.DE ",
            .phone = std::nullopt};
  EXPECT_EQ(build_sendcloud_address(a).dump(),
            R"({"address_line_1":"Ring 1","address_line_2":"Hof","city":"Köln","country_code":"DE",)"
            R"("email":" erika@Beispiel.DE ","name":"Erika","postal_code":"50674"})");

  struct Mail {
    const char* email;
    bool sent;
  } mails[] = {{"a@example.com", false},
               {"a@EXAMPLE.org", false},
               {"a@shop.example", false},
               {"a@x.test", false},
               {"a@x.invalid", false},
               {"a@x.localhost", false},
               {"a@localhost", false},
               {"nobody", false},
               {"a@", false},
               {" a@ ", false},
               {"a@example", true},
               {"a@test", true},
               {"a@example-shop.de", true},
               {"x@y@example.com", true}};
  for (const auto& m : mails) EXPECT_EQ(email_passes(m.email), m.sent) << m.email;
}

TEST(SendcloudReplies, OptionsMappedAndSorted) {
  json data = json::array();
  const auto option = [](const char* code, json price) {
    json o = {{"code", code}, {"carrier", {{"code", "c"}, {"name", "C"}}}};
    if (!price.is_null()) o["quotes"] = {{{"price", {{"total", {{"value", price}, {"currency", "EUR"}}}}}}};
    return o;
  };
  std::vector<ShippingOption> list;
  for (auto&& [code, price] : std::vector<std::pair<const char*, json>>{{"a", "7.90"},
                                                                        {"b", nullptr},
                                                                        {"sendcloud:letter", "0.00"},
                                                                        {"c", 4.5},
                                                                        {"d", "4.50"},
                                                                        {"e", "gratis"},
                                                                        {"f", "nan"}})
    list.push_back(*map_shipping_option(option(code, price)));
  // c and d both cost 4.50 and stay in order of arrival; a follows with 7.90. b has no quote, e
  // says gratis and f says nan, and none of these counts as a price, though a plain number parser
  // would take nan. The letter costs 0.00 and would come first if it weren't a test option.
  sort_shipping_options(list);
  std::string order;
  for (const auto& o : list) order += o.code + " ";
  // Equal prices keep Sendcloud's order; no price (or none readable) after
  // every price; the test letter last.
  EXPECT_EQ(order, "c d a b e f sendcloud:letter ");
  EXPECT_EQ(list[0].price, "4.50");
  EXPECT_TRUE(list.back().is_test);

  EXPECT_FALSE(map_shipping_option(json{{"name", "ohne Code"}}));
  // An option without name, carrier or quotes still maps: the code stands in for the name, the
  // carrier texts are empty, price and currency are null. Weights come as text or number and the
  // unit in either letter case, so "500" g is 0.5 kg and 3 KG is 3 kg.
  auto bare = map_shipping_option(
      json{{"code", "x:y"},
           {"weight", {{"min", {{"value", "500"}, {"unit", "g"}}}, {"max", {{"value", 3}, {"unit", "KG"}}}}}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "x:y");
  EXPECT_EQ(bare->carrier_code, "");
  EXPECT_DOUBLE_EQ(*bare->min_weight_kg, 0.5);
  EXPECT_DOUBLE_EQ(*bare->max_weight_kg, 3);
  EXPECT_EQ(to_compact(shipping_option_to_json(*bare)),
            R"({"code":"x:y","carrier_code":"","carrier_name":"","name":"x:y","price":null,"currency":null,)"
            R"("min_weight_kg":0.5,"max_weight_kg":3.0,"is_test":false})");
  // Every weight Sendcloud names is read by one reader, into whole grams.
  struct Weight {
    json w;
    std::optional<int64_t> grams;
  } weights[] = {{{{"value", "16"}, {"unit", "oz"}}, 454},
                 {{{"value", "2"}, {"unit", "lbs"}}, 907},
                 {{{"value", "1.2005"}, {"unit", "kg"}}, 1201},
                 {{{"value", 1.25}}, 1250},
                 {{{"value", "500"}, {"unit", "G"}}, 500},
                 {{{"value", "2"}, {"unit", "stone"}}, std::nullopt},
                 {{{"value", "-1"}}, std::nullopt},
                 {{{"value", " 2"}}, std::nullopt},
                 {{{"value", true}}, std::nullopt},
                 {json::object(), std::nullopt}};
  // 16 oz are 453.59 g, so 454; 2 lbs are 907.18 g, so 907; 1.2005 kg are 1200.5 g and go up to
  // 1201. Without a unit the value is in kg. A negative or boolean value, a leading blank, an
  // unknown unit and an empty object give no weight at all rather than 0.
  for (const auto& w : weights) EXPECT_EQ(read_weight_grams(w.w), w.grams) << w.w;
  // What is sent is the same grams as kg text.
  for (const auto& [kg, text] : {std::pair{1.2005, "1.201"}, {0.0004, "0.001"}, {2.0, "2.000"}, {31.5, "31.500"}})
    EXPECT_EQ(weight_kg_text(weight_grams(kg)), text) << kg;
  EXPECT_EQ(whole_grams_kg(1.2005), 1.201);
}

// A missing value becomes JSON null, so a case file can demand that a field stays empty by
// expecting null.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// A read reply checked against a case file: "expect" names the members that
// must come out (or the "error" the reply is refused with).
template <typename Read, typename Fields>
void check_read_reply(const ReplyCase& c, Read read, Fields fields) {
  const auto got = read(json::parse(c.reply()));
  const json expect = c.expect();
  if (expect.contains("error")) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), expect["error"].get<std::string>());
    return;
  }
  ASSERT_TRUE(got) << got.error().text();
  const json read_fields = fields(*got);
  // Members that expect leaves out aren't compared. at() throws for a name that fields doesn't
  // supply, so a misspelt member in a case file fails instead of passing unnoticed.
  for (const auto& [member, value] : expect.items()) EXPECT_EQ(read_fields.at(member), value) << member;
}

// The carrier: the shipment's, else its parcel's, else none; ids only whole.
class SendcloudAnnouncementReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudAnnouncementReplies, Read) {
  check_read_reply(GetParam(), read_announce_reply, [](const AnnouncedParcel& p) {
    return json{{"provider_shipment_id", p.provider_shipment_id},
                {"parcel_id", p.parcel_id},
                {"carrier", p.carrier},
                {"tracking_number", optional_text(p.tracking_number)},
                {"tracking_url", optional_text(p.tracking_url)},
                {"total_order_price", optional_text(p.total_order_price)}};
  });
}
PW_REPLY_CASES(SendcloudAnnouncementReplies, "sendcloud/announcements");

TEST(SendcloudReplies, HugeTrackingNumberCutBeforeItIsKept) {
  // The reply is well formed apart from a tracking number of 100,000 characters. 210 is an upper
  // bound, not the exact length of the cut.
  auto huge = read_announce_reply(
      json::parse(R"({"data":{"parcels":[{"id":1,"tracking_number":")" + std::string(100'000, 'T') + R"("}]}})"));
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->tracking_number->size(), 210u);
}

// Pickup replies with their members at the top level or inside "data".
class SendcloudPickupReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudPickupReplies, Read) {
  check_read_reply(GetParam(), parse_sendcloud_pickup, [](const PickupReply& p) {
    return json{{"provider_pickup_id", p.provider_pickup_id},
                {"provider_status", p.provider_status},
                {"status", pickup_status_text(p.status)},
                {"tracking_number", optional_text(p.tracking_number)}};
  });
}
PW_REPLY_CASES(SendcloudPickupReplies, "sendcloud/pickups");

TEST(SendcloudReplies, PickupBodiesAndCarrierCodes) {
  EXPECT_TRUE(is_pickup_carrier("dhl_de"));
  for (const char* no : {"DHL_DE", " dhl_de", "gls", "hermes", "deutsche_post"}) EXPECT_FALSE(is_pickup_carrier(no));

  PickupRequest r;
  r.carrier_code = "dpd";
  r.reference = "LS-2026-12-15-dpd";
  // sys_days is midnight UTC, so adding 8 h gives 08:00Z whatever the machine's time zone, and 8 h
  // more the end at 16:00Z.
  r.start_at = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 8h};
  r.end_at = r.start_at + 8h;
  const json body = build_pickup_body(r);
  EXPECT_EQ(body["time_slots"][0]["start_at"], "2026-12-15T08:00:00Z");
  EXPECT_EQ(body["time_slots"][0]["end_at"], "2026-12-15T16:00:00Z");
  EXPECT_EQ(body["items"][0]["quantity"], 1);  // a count of 0 is sent as 1
  // With no weight set the body still carries 0.01 kg. Pickups write two decimals, where parcels
  // write three.
  EXPECT_EQ(body["items"][0]["total_weight"]["value"], "0.01");
  r.total_weight_kg = 2.5;
  EXPECT_EQ(build_pickup_body(r)["items"][0]["total_weight"]["value"], "2.50");

  // Deutsche_Post and DHL_EXPRESS come out in a fixed spelling without the underscore and EVRI as
  // Hermes, while dhl_paket keeps its own. ÜBER comes back in small letters, so lowering covers
  // more than ASCII.
  struct Carrier {
    const char* in;
    const char* out;
  } carriers[] = {{"DHL", "DHL"}, {"Deutsche_Post", "DeutschePost"}, {"EVRI", "Hermes"}, {"dhl_paket", "dhl_paket"},
                  {"", ""},       {"DHL_EXPRESS", "DHLExpress"},     {"FedEx", "FedEx"}, {"ÜBER", "über"}};
  for (const auto& c : carriers) EXPECT_EQ(ebay_carrier_code(c.in), c.out) << c.in;
}

TEST(SendcloudBase, OnlyALoopbackServerReplacesSendcloud) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  } cases[] = {
      {std::nullopt, "https://panel.sendcloud.sc/api/v3"},
      {"http://127.0.0.1:8788/api/v3/", "http://127.0.0.1:8788/api/v3"},
      {"https://localhost:9443/api/v3", "https://localhost:9443/api/v3"},
      {"http://[::1]:8788/api/v3", "http://[::1]:8788/api/v3"},
      {"https://sendcloud.evil.example/api/v3", "https://panel.sendcloud.sc/api/v3"},
      {"http://10.0.0.5/api/v3", "https://panel.sendcloud.sc/api/v3"},
      {"file:///etc/passwd", "https://panel.sendcloud.sc/api/v3"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("PARCELWREN_SENDCLOUD_URL", c.value);
    // Each row needs a fresh Endpoints: with a shared one, the base accepted by an earlier row
    // would still stand when a later value is refused, and the check for the default would fail.
    Endpoints endpoints;
    apply_sendcloud_url_variable(endpoints);
    EXPECT_EQ(endpoints.sendcloud, c.base) << c.value.value_or("(unset)");
  }
}

TEST(SendcloudCalls, ConnectionCheckSendsTheFixedBodyWithBasicAuth) {
  FakeSendcloud fake;
  ASSERT_TRUE(check_sendcloud_connection(client_for(fake)));
  const auto calls = fake.calls_to("/shipping-options");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("content-type"), "application/json");
  EXPECT_EQ(calls[0].body,
            R"({"calculate_quotes":true,"from_country_code":"DE","parcels":[{"weight":{"unit":"kg","value":"1.000"}}],)"
            R"("to_country_code":"DE"})");
  auto refused = check_sendcloud_connection(client_for(fake, "falsch"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.");
  // An empty secret is sent as it is: the key, a colon, nothing more.
  SendcloudClient empty = client_for(fake, "");
  EXPECT_EQ(empty.authorization(), "Basic " + system::base64_encode(std::string(FakeSendcloud::kPublicKey) + ":"));
}

TEST(SendcloudCalls, NoAnswerIsATimeOutOrUnreachable) {
  FakeSendcloud fake;
  fake.set_fault(FakeSendcloud::Endpoint::ShippingOptions, {.delay = 3s});
  SendcloudClient c = client_for(fake);
  // 300 ms against an answer after 3 s, so the request reaches the fake and then runs out of time.
  // The closed port below never connects, which is why the two messages differ.
  c.timeouts = {.connect = 300ms, .total = 300ms};
  auto slow = check_sendcloud_connection(c);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(),
            "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
  c.base_url = "http://127.0.0.1:9/api/v3";  // nothing listens there
  auto closed = check_sendcloud_connection(c);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().text().starts_with("Sendcloud ist nicht erreichbar (")) << closed.error().text();
  EXPECT_TRUE(closed.error().text().ends_with("). Bitte Internetverbindung prüfen."));
}

// The parcel id of a label bought from the fake; empty (and a test failure) when the purchase fails.
std::string buy_parcel(const SendcloudClient& c) {
  AnnounceRequest req;
  req.parcel = {1.0};
  req.sender = {.name = "S", .street = "a", .postal_code = "1", .city = "x", .country_code = "DE"};
  req.recipient = req.sender;
  req.shipping_option_code = "dhl:paket/2kg";
  req.reference = "LS-1";
  req.currency = "EUR";
  auto bought = announce_sendcloud_shipment(c, req);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. Callers assert that the id isn't empty before they go on.
  EXPECT_TRUE(bought) << bought.error().error.text();
  return bought ? bought->parcel_id : std::string();
}

// A fake's fault from a case file: its status, body and how many times it answers so.
FakeSendcloud::Fault fault_of(const ReplyCase& c) {
  // status falls back to 200, so a file can also describe a bad body under a good status. With
  // times set to 1 the fault is used up by one request and the next gets the fake's normal answer;
  // left out, -1 is passed.
  return {.status = c.status(), .body = c.reply(), .times = c.data.value("times", -1)};
}

TEST(SendcloudCalls, LabelDownloadAttempts) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  const std::string parcel = buy_parcel(c);
  ASSERT_FALSE(parcel.empty());

  auto pdf = download_sendcloud_label(c, parcel, LabelFormat::Pdf);
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  auto zpl = download_sendcloud_label(c, parcel, LabelFormat::Zpl);
  ASSERT_TRUE(zpl);
  EXPECT_TRUE(zpl->starts_with("^XA"));
  // Just the two downloads show up under /parcels/; the purchase doesn't. A PDF is asked for by
  // paper size and 72 dpi, a ZPL by 203 dpi alone, and the Accept header names the format.
  auto labels = fake.calls_to("/parcels/");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].query, "paper_size=A6&dpi=72");
  EXPECT_EQ(labels[0].header("accept"), "application/pdf");
  EXPECT_EQ(labels[1].query, "dpi=203");
  EXPECT_EQ(labels[1].header("accept"), "application/zpl");

  // 400 to the sized request: once more without parameters, same Accept.
  fake.set_fault(FakeSendcloud::Endpoint::Label, {.status = 400, .body = R"({"detail":"paper_size"})", .times = 1});
  ASSERT_TRUE(download_sendcloud_label(c, parcel, LabelFormat::Pdf));
  labels = fake.calls_to("/parcels/");
  // Two calls from above, then the sized one that got the 400 and the plain repeat: index 3 is the
  // repeat, whose target has no query.
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[3].target, "/api/v3/parcels/" + parcel + "/documents/label");
  EXPECT_EQ(labels[3].header("accept"), "application/pdf");

  // A parcel id cannot reach another path: it travels as one encoded segment.
  (void)download_sendcloud_label(c, "../../shipments/1/cancel", LabelFormat::Pdf);
  // With its slashes written as %2F the id stays one segment below /parcels/; left as they are,
  // the leading ../.. would climb out of it. The result is thrown away, as only the target matters
  // here.
  EXPECT_EQ(fake.calls().back().target,
            "/api/v3/parcels/..%2F..%2Fshipments%2F1%2Fcancel/documents/label?paper_size=A6&dpi=72");
  // A ZPL program is a ZPL label even with blanks or ~ commands before ^XA;
  // a PDF is one only from its first byte.
  EXPECT_TRUE(label_bytes_match("\n~JA^XA^FDx^XZ", LabelFormat::Zpl));
  EXPECT_FALSE(label_bytes_match("%PDF-1.4", LabelFormat::Zpl));
  EXPECT_FALSE(label_bytes_match(" %PDF-1.4", LabelFormat::Pdf));
}

// Label downloads that fail: the files of sendcloud/label_downloads give the
// label endpoint's answer, the message and how many requests it took.
class SendcloudLabelFailures : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudLabelFailures, NothingKept) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  const std::string parcel = buy_parcel(c);
  ASSERT_FALSE(parcel.empty());
  // Counting from here leaves out whatever calls came before, so the difference is this one
  // download with its repeats. The fault is set after the purchase, which has to succeed first.
  const size_t before = fake.calls_to("/parcels/").size();
  fake.set_fault(FakeSendcloud::Endpoint::Label, fault_of(GetParam()));
  auto r = download_sendcloud_label(c, parcel, LabelFormat::Pdf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), GetParam().expect().get<std::string>());
  EXPECT_EQ(fake.calls_to("/parcels/").size() - before, GetParam().member("requests").get<size_t>());
}
PW_REPLY_CASES(SendcloudLabelFailures, "sendcloud/label_downloads");

// v3 lists announce their next page in a Link header; only its cursor is
// taken (escapes undone), never the address.
TEST(SendcloudPaging, NextCursorFromTheLinkHeader) {
  // The second row turns %3D back into =. The third has two links and takes the cursor of the one
  // marked next, past the prev link and the page_size before it. A next link without a cursor, or
  // with an empty one, counts as no further page.
  const struct {
    std::optional<std::string> link;
    std::optional<std::string> cursor;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"<https://panel.sendcloud.sc/api/v3/shipments?cursor=cD0xMjM%3D>; rel=\"next\"", "cD0xMjM="},
      {"<https://x/api/v3/shipments?cursor=cj0x>; rel=\"prev\", <https://x/api/v3/shipments?page_size=2&cursor=cD0y>; "
       "rel=\"next\"",
       "cD0y"},
      {"<https://x/api/v3/shipments?cursor=cj0x>; rel=\"prev\"", std::nullopt},
      {"<https://x/api/v3/shipments?cursor=>; rel=next", std::nullopt},
      {"<https://x/api/v3/shipments>; rel=\"next\"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    http::Response reply;
    reply.status = 200;
    if (c.link) reply.headers.emplace_back("Link", *c.link);
    EXPECT_EQ(next_page_cursor(reply), c.cursor) << c.link.value_or("(none)");
  }
}

// The cancellation's answer: "expect" gives the outcome, or the start of the
// message and whether the cancellation may be under way all the same
// ("unclear": no readable answer, so not a refusal that leaves the label valid).
class SendcloudCancellations : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SendcloudCancellations, StatusRead) {
  FakeSendcloud fake;
  fake.set_fault(FakeSendcloud::Endpoint::Cancel, fault_of(GetParam()));
  // No label is bought first: the fault set above gives the answer, and 81001 only has to turn up
  // in the target.
  auto r = cancel_sendcloud_shipment(client_for(fake), "81001");
  const json expect = GetParam().expect();
  if (expect.contains("outcome")) {
    ASSERT_TRUE(r) << r.error().error.text();
    // Any outcome in a file other than "cancelled" is read as Requested.
    EXPECT_EQ(*r, expect["outcome"] == "cancelled" ? CancelOutcome::Cancelled : CancelOutcome::Requested);
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().error.text().starts_with(expect["error_start"].get<std::string>()))
        << r.error().error.text();
    // maybe_done is checked even where a file doesn't mention it: without "unclear" it has to be
    // false, a plain refusal.
    EXPECT_EQ(r.error().maybe_done, expect.value("unclear", false)) << r.error().error.text();
  }
  ASSERT_FALSE(fake.calls().empty());
  EXPECT_EQ(fake.calls().back().target, "/api/v3/shipments/81001/cancel");
  EXPECT_EQ(fake.calls().back().body, "");
}
PW_REPLY_CASES(SendcloudCancellations, "sendcloud/cancellations");

}  // namespace
}  // namespace pw::shipping
