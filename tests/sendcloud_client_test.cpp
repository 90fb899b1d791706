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
#include "shipping/shipping_options.h"
#include "shipping/tracking_report.h"
#include "system/base64.h"
#include "system/http_client.h"
#include "test_support.h"

namespace pw::shipping {
namespace {

using nlohmann::json;
using test::FakeSendcloud;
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

std::string refusal(int status, const std::string& body, std::string_view operation = "Labelkauf") {
  auto r = check_sendcloud_response(reply(status, body), operation);
  EXPECT_FALSE(r) << body;
  return r ? "" : r.error().text();
}

TEST(SendcloudErrors, ExtractedDetailOfErrorBodies) {
  const std::string page(400, 'x');
  struct Case {
    std::string body, detail;
  } cases[] = {
      {R"({"errors":[{"source":{"pointer":"/parcels/0/weight"},"detail":"too heavy"}]})",
       "/parcels/0/weight: too heavy"},
      {R"({"errors":[{"pointer":"/to_address/city","detail":"required"},{"source":{"pointer":"/a"},"message":"m","detail":"d"}]})",
       "/to_address/city: required · /a: m"},
      // Elements without text are skipped; a message wins over a detail.
      {R"({"errors":[{"code":"x"},{"detail":"","message":"Nachricht"},"plain"]})", "Nachricht"},
      {R"({"errors":[{"code":"x"}],"message":"oben"})", "oben"},
      {R"({"errors":[],"error":{"message":"innen"},"detail":"unten"})", "innen"},
      {R"({"detail":"unten"})", "unten"},
      {R"({"message":""})", ""},
      {R"({"errors":[{"pointer":"","detail":"ohne Zeiger"}]})", "ohne Zeiger"},
      {R"(["kein","Objekt"])", R"(["kein","Objekt"])"},
      {"<html>" + page, ("<html>" + page).substr(0, 300)},
      {"Fehler \xff am Ende", "Fehler \xEF\xBF\xBD am Ende"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_sendcloud_error(c.body), c.detail) << c.body;
}

TEST(SendcloudErrors, KeywordRulesComeBeforeStatusRules) {
  const auto body = [](const std::string& detail) { return json{{"errors", {{{"detail", detail}}}}}.dump(); };
  struct Case {
    int status;
    std::string detail;
    std::string starts;
  } cases[] = {
      {401, "No valid payment method on file", "Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt"},
      {402, "Insufficient balance", "Das Sendcloud-Guthaben reicht für dieses Label nicht aus."},
      {400, "Carrier NOT ENABLED for this contract", "Labelkauf: Dieser Paketdienst ist in deinem Sendcloud-Konto"},
      {402, "insufficient", "Sendcloud-Guthaben oder Plan reicht nicht aus."},
      {403, "forbidden", "Sendcloud lehnt die Zugangsdaten ab."},
      {404, "gone", "Labelkauf: Sendcloud kennt diese Sendung nicht mehr."},
      {409, "Duplicate Reference", "Labelkauf: Sendcloud meldet einen Konflikt — Duplicate Reference"},
      {422, "Bad Thing", "Labelkauf fehlgeschlagen (HTTP 422): Bad Thing"},
  };
  for (const auto& c : cases) EXPECT_TRUE(refusal(c.status, body(c.detail)).starts_with(c.starts)) << c.detail;
  EXPECT_EQ(refusal(500, "<html>Bad Gateway</html>", "Versandoptionen"),
            "Versandoptionen fehlgeschlagen (HTTP 500): <html>Bad Gateway</html>");
  EXPECT_TRUE(refusal(200, "").starts_with("Unerwartete Antwort von Sendcloud ("));
  auto ok = check_sendcloud_response(reply(201, R"({"data":[]})"), "Storno");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["data"], json::array());
}

TEST(SendcloudErrors, SecretsNeverReachAMessage) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  const auto secrets = c.secrets();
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
  EXPECT_EQ(build_sendcloud_parcel(p).dump(), R"({"weight":{"unit":"kg","value":"1.500"}})");
  p = {0.0004, 30, 20.25, 10};
  EXPECT_EQ(
      build_sendcloud_parcel(p).dump(),
      R"({"dimensions":{"height":"10.0","length":"30.0","unit":"cm","width":"20.2"},"weight":{"unit":"kg","value":"0.001"}})");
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
  sort_shipping_options(list);
  std::string order;
  for (const auto& o : list) order += o.code + " ";
  // Equal prices keep Sendcloud's order; no price (or none readable) after
  // every price; the test letter last.
  EXPECT_EQ(order, "c d a b e f sendcloud:letter ");
  EXPECT_EQ(list[0].price, "4.50");
  EXPECT_TRUE(list.back().is_test);

  EXPECT_FALSE(map_shipping_option(json{{"name", "ohne Code"}}));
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
  struct Weight {
    json w;
    std::optional<double> kg;
  } weights[] = {{{{"value", "16"}, {"unit", "oz"}}, 16 * 0.02835},
                 {{{"value", "2"}, {"unit", "lbs"}}, 2 * 0.453592},
                 {{{"value", " 2"}}, std::nullopt},
                 {{{"value", true}}, std::nullopt},
                 {json::object(), std::nullopt}};
  for (const auto& w : weights) EXPECT_EQ(parse_weight_kg(w.w), w.kg) << w.w;
}

TEST(SendcloudReplies, AnnouncementRead) {
  const auto read = [](const std::string& text) { return read_announce_reply(json::parse(text)); };
  auto ok = read(R"({"data":{"id":42,"carrier":{"code":"dhl","name":"DHL"},"parcels":[{"id":7,"tracking_number":"",
                   "tracking_url":"https://t/1"}],"total_order_price":{"value":"5.49","currency":"EUR"}}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->provider_shipment_id, "42");
  EXPECT_EQ(ok->parcel_id, "7");
  EXPECT_EQ(ok->carrier, "dhl");

  // The carrier: the shipment's, else its parcel's, else none.
  struct Carrier {
    const char* data;
    const char* carrier;
  } carriers[] = {
      {R"({"carrier":{"code":"dpd"},"parcels":[{"id":1,"carrier":{"code":"ups"}}]})", "dpd"},
      {R"({"parcels":[{"id":1,"carrier":{"code":"ups"}}]})", "ups"},
      {R"({"carrier":{"code":""},"parcels":[{"id":1,"carrier":{"code":"ups"}}]})", "ups"},
      {R"({"carrier":null,"parcels":[{"id":1}]})", ""},
  };
  for (const auto& c : carriers) {
    auto got = read(std::string(R"({"data":)") + c.data + "}");
    ASSERT_TRUE(got) << c.data;
    EXPECT_EQ(got->carrier, c.carrier) << c.data;
  }
  // A huge tracking text from outside is cut before it is kept.
  auto huge = read(R"({"data":{"parcels":[{"id":1,"tracking_number":")" + std::string(100'000, 'T') + R"("}]}})");
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->tracking_number->size(), 210u);
  EXPECT_EQ(ok->tracking_number, std::nullopt);
  EXPECT_EQ(ok->tracking_url, "https://t/1");
  EXPECT_EQ(ok->total_order_price, "5.49");

  auto fractional_shipment = read(R"({"data":{"id":4.5,"parcels":[{"id":"p-1"}]}})");
  ASSERT_TRUE(fractional_shipment);
  EXPECT_EQ(fractional_shipment->provider_shipment_id, "");
  EXPECT_EQ(fractional_shipment->total_order_price, std::nullopt);

  struct Refused {
    const char* body;
    const char* message;
  } refused[] = {
      {R"({"data":{"id":1,"parcels":[{"id":7.5}]}})", "Sendcloud-Antwort ohne Paket-ID."},
      {R"({"data":{"id":1,"parcels":[{"id":18446744073709551615}]}})", "Sendcloud-Antwort ohne Paket-ID."},
      {R"({"data":{"parcels":[]}})", "Sendcloud hat kein Paket zurückgegeben."},
      {R"({"data":[]})", "Sendcloud hat kein Paket zurückgegeben."},
      {R"({"data":{"errors":[{"detail":"x"}],"parcels":[{"id":1,"status":{"code":"ANNOUNCEMENT_FAILED",
         "message":"Adresse ungültig"}}]}})",
       "Sendcloud konnte die Sendung nicht anmelden: Adresse ungültig (Details in der Sendcloud-Oberfläche)"},
      {R"({"data":{"parcels":[{"id":1,"status":{"code":"ANNOUNCEMENT_FAILED"}}]}})",
       "Sendcloud konnte die Sendung nicht anmelden: unbekannter Grund"},
  };
  for (const auto& r : refused) {
    auto got = read(r.body);
    ASSERT_FALSE(got) << r.body;
    EXPECT_EQ(got.error().text(), r.message);
  }
}

TEST(SendcloudReplies, PickupsAndCarrierCodes) {
  auto nested = parse_sendcloud_pickup(json::parse(R"({"data":{"id":981,"status":"created"}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->provider_pickup_id, "981");
  EXPECT_EQ(nested->provider_status, "CREATED");
  EXPECT_EQ(nested->status, PickupStatus::Confirmed);
  auto flat = parse_sendcloud_pickup(json::parse(R"({"id":"p-9","status":"announcing","tracking_number":"T1"})"));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->status, PickupStatus::Requested);
  EXPECT_EQ(flat->tracking_number, "T1");
  EXPECT_EQ(parse_sendcloud_pickup(json::parse(R"({"id":1})"))->provider_status, "");
  EXPECT_EQ(parse_sendcloud_pickup(json::parse(R"({"data":{"id":null}})")).error().text(),
            "Sendcloud hat keine Abholauftrags-ID geliefert.");

  EXPECT_TRUE(is_pickup_carrier("dhl_de"));
  for (const char* no : {"DHL_DE", " dhl_de", "gls", "hermes", "deutsche_post"}) EXPECT_FALSE(is_pickup_carrier(no));

  PickupRequest r;
  r.carrier_code = "dpd";
  r.reference = "LS-2026-12-15-dpd";
  r.start_at = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 8h};
  r.end_at = r.start_at + 8h;
  const json body = build_pickup_body(r);
  EXPECT_EQ(body["time_slots"][0]["start_at"], "2026-12-15T08:00:00Z");
  EXPECT_EQ(body["time_slots"][0]["end_at"], "2026-12-15T16:00:00Z");
  EXPECT_EQ(body["items"][0]["quantity"], 1);  // a count of 0 is sent as 1
  EXPECT_EQ(body["items"][0]["total_weight"]["value"], "0.01");
  r.total_weight_kg = 2.5;
  EXPECT_EQ(build_pickup_body(r)["items"][0]["total_weight"]["value"], "2.50");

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

TEST(SendcloudCalls, LabelDownloadAttempts) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  AnnounceRequest req;
  req.parcel = {1.0};
  req.sender = {.name = "S", .street = "a", .postal_code = "1", .city = "x", .country_code = "DE"};
  req.recipient = req.sender;
  req.shipping_option_code = "dhl:paket/2kg";
  req.reference = "LS-1";
  req.currency = "EUR";
  auto bought = announce_sendcloud_shipment(c, req);
  ASSERT_TRUE(bought) << bought.error().error.text();
  const std::string parcel = bought->parcel_id;

  auto pdf = download_sendcloud_label(c, parcel, LabelFormat::Pdf);
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  auto zpl = download_sendcloud_label(c, parcel, LabelFormat::Zpl);
  ASSERT_TRUE(zpl);
  EXPECT_TRUE(zpl->starts_with("^XA"));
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
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[3].target, "/api/v3/parcels/" + parcel + "/documents/label");
  EXPECT_EQ(labels[3].header("accept"), "application/pdf");

  struct Case {
    FakeSendcloud::Fault fault;
    std::string message;
    size_t requests;
  } cases[] = {
      {{.status = 400, .body = "kaputt", .times = 2}, "Label konnte nicht geladen werden (HTTP 400): kaputt", 2},
      {{.status = 404, .body = R"({"detail":"weg"})", .times = 1},
       "Label konnte nicht geladen werden (HTTP 404): weg",
       1},
      {{.status = 401, .body = "{}", .times = 1}, "Label konnte nicht geladen werden (HTTP 401): {}", 1},
      {{.status = 200, .body = "", .times = 1}, "Sendcloud hat ein leeres Label geliefert.", 1},
      {{.status = 200, .body = "<!DOCTYPE html><html><body>Wartung</body></html>", .times = 1},
       "Sendcloud hat statt eines PDF-Labels eine Webseite geliefert — nichts gespeichert und nichts gedruckt. Bitte "
       "später „Label laden“ erneut versuchen.",
       1},
      {{.status = 200, .body = "^XA^FDnot a pdf^XZ", .times = 1},
       "Sendcloud hat statt eines PDF-Labels unbekannte Daten geliefert — nichts gespeichert und nichts gedruckt. "
       "Bitte später „Label laden“ erneut versuchen.",
       1},
  };
  for (const auto& k : cases) {
    const size_t before = fake.calls_to("/parcels/").size();
    fake.set_fault(FakeSendcloud::Endpoint::Label, k.fault);
    auto r = download_sendcloud_label(c, parcel, LabelFormat::Pdf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), k.message);
    EXPECT_EQ(fake.calls_to("/parcels/").size() - before, k.requests) << k.message;
    fake.clear_faults();
  }
  // A parcel id cannot reach another path: it travels as one encoded segment.
  (void)download_sendcloud_label(c, "../../shipments/1/cancel", LabelFormat::Pdf);
  EXPECT_EQ(fake.calls().back().target,
            "/api/v3/parcels/..%2F..%2Fshipments%2F1%2Fcancel/documents/label?paper_size=A6&dpi=72");
  // A ZPL program is a ZPL label even with blanks or ~ commands before ^XA;
  // a PDF is one only from its first byte.
  EXPECT_TRUE(label_bytes_match("\n~JA^XA^FDx^XZ", LabelFormat::Zpl));
  EXPECT_FALSE(label_bytes_match("%PDF-1.4", LabelFormat::Zpl));
  EXPECT_FALSE(label_bytes_match(" %PDF-1.4", LabelFormat::Pdf));
}

TEST(SendcloudCalls, CancellationStatuses) {
  FakeSendcloud fake;
  const SendcloudClient c = client_for(fake);
  using enum CancelOutcome;
  struct Case {
    FakeSendcloud::Fault fault;
    std::variant<CancelOutcome, std::string> result;  // the outcome or the start of the message
  } cases[] = {
      {{.status = 200, .body = R"({"data":{"status":"cancelled","message":"Shipment has been cancelled"}})"}, Cancelled},
      {{.status = 202, .body = R"({"data":{"status":"queued","message":"queued"}})"}, Requested},
      {{.status = 200, .body = R"({"data":{"status":"CANCELLATION_REQUESTED"}})"}, Requested},
      {{.status = 200, .body = R"({"data":{"status":"failed","message":"Carrier does not allow it"}})"},
       "Sendcloud hat das Storno abgelehnt: Carrier does not allow it"},
      {{.status = 200, .body = "not json"}, Cancelled},
      {{.status = 202, .body = ""}, Requested},
      {{.status = 201, .body = "{}"}, Cancelled},
      {{.status = 204, .body = ""}, "Unerwartete Antwort von Sendcloud ("},
      {{.status = 409, .body = R"({"detail":"insufficient balance"})"},
       "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs."},
      {{.status = 404, .body = "{}"}, "Storno: Sendcloud kennt diese Sendung nicht mehr."},
  };
  for (const auto& k : cases) {
    fake.set_fault(FakeSendcloud::Endpoint::Cancel, k.fault);
    auto r = cancel_sendcloud_shipment(c, "81001");
    if (const auto* outcome = std::get_if<CancelOutcome>(&k.result)) {
      ASSERT_TRUE(r) << k.fault.body << ": " << r.error().text();
      EXPECT_EQ(*r, *outcome) << k.fault.body;
    } else {
      ASSERT_FALSE(r) << k.fault.body;
      EXPECT_TRUE(r.error().text().starts_with(std::get<std::string>(k.result))) << r.error().text();
    }
  }
  EXPECT_EQ(fake.calls().back().target, "/api/v3/shipments/81001/cancel");
  EXPECT_EQ(fake.calls().back().body, "");
}

}  // namespace
}  // namespace pw::shipping
