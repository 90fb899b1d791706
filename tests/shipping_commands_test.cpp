// The shipping road through the commands, against the fake Sendcloud (and the
// fake eBay for the tracking report): options, purchase as PDF and ZPL, the
// failure table of a purchase, overlapping purchases, label fetch and print,
// cancellation and buying again, draft discard, and the tracking report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "fakes/fake_ebay.h"
#include "fakes/test_clock.h"
#include "printing/print_settings.h"
#include "printing_fixtures.h"
#include "shipping/announce.h"
#include "shipping/label_store.h"
#include "shipping/purchase.h"
#include "shipping/shipment_locks.h"
#include "shipping_fixture.h"

namespace pw {
namespace {

using test::FakeSendcloud;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ShippingCommands : public test::ShippingTest {
 protected:
  // Printers are judged by name here: no scheduler answers.
  test::CupsServerOverride no_cups{(s.dir.path() / "no-cups.sock").string()};
  json options(int64_t shipment = 1) {
    return call_ok("shipment_options",
                   {{"shipmentId", shipment},
                    {"parcel", {{"weight_kg", 1.5}, {"length_cm", 30}, {"width_cm", 20}, {"height_cm", 10}}}});
  }
  json buy(int64_t shipment = 1, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json args = {{"shipmentId", shipment}, {"shippingOptionCode", "dhl:paket/2kg"}};
    args.update(extra);
    return call_ok("buy_label", args);
  }
  std::string buy_error(int64_t shipment = 1) {
    return call_error("buy_label", {{"shipmentId", shipment}, {"shippingOptionCode", "dhl:paket/2kg"}});
  }
  std::optional<std::string> col(const std::string& column, int64_t shipment = 1) {
    const std::string t =
        sql_text("SELECT CAST(" + column + " AS TEXT) FROM shipments WHERE id = " + std::to_string(shipment));
    if (t == "NULL") return std::nullopt;
    return t;
  }
  // Look-ups of a purchase's reference (GET /shipments?external_reference_id=…).
  std::vector<test::FakeCall> lookups() {
    std::vector<test::FakeCall> out;
    for (auto& c : sendcloud.calls_to("/shipments"))
      if (c.method == "GET" && c.path == "/shipments") out.push_back(std::move(c));
    return out;
  }
  // The database loses its count of shipment 1's purchases (restored from a
  // backup, a copied data folder): its next reference is one Sendcloud holds.
  static constexpr const char* lost_count =
      "UPDATE shipments SET status = 'draft', purchase_attempts = 0, sendcloud_reference = NULL, "
      "provider_shipment_id = NULL, parcel_id = NULL, tracking_number = NULL, foreign_label = NULL WHERE id = 1";
  int64_t label_jobs(int64_t shipment = 1) {
    return *sql_int("SELECT count(*) FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = " +
                    std::to_string(shipment));
  }
};

TEST_F(ShippingCommands, OptionsAreStoredAskedAndOrderedByPrice) {
  const json list = options();
  std::vector<std::string> codes;
  for (const auto& o : list) codes.push_back(o["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"deutsche_post:warenpost", "hermes_de:paeckchen", "dpd:classic",
                                             "dhl:paket/2kg", "dhl_express:worldwide", "sendcloud:letter"}));
  EXPECT_EQ(to_compact(list[2]),
            R"({"code":"dpd:classic","carrier_code":"dpd","carrier_name":"DPD","name":"DPD Classic","price":"4.50",)"
            R"("currency":"EUR","min_weight_kg":0.001,"max_weight_kg":31.5,"is_test":false})");
  EXPECT_EQ(list[1]["max_weight_kg"], 25.0);  // 25000 g
  EXPECT_EQ(list[4]["price"], nullptr);
  EXPECT_EQ(list[5]["is_test"], true);

  const auto asked = sendcloud.calls_to("/shipping-options");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body,
            R"({"calculate_quotes":true,"from_country_code":"DE","from_postal_code":"04109","parcels":[{"dimensions":)"
            R"({"height":"10.0","length":"30.0","unit":"cm","width":"20.0"},"weight":{"unit":"kg","value":"1.500"}}],)"
            R"("to_country_code":"DE","to_postal_code":"50674"})");
  EXPECT_EQ(col("weight_kg"), "1.5");
  EXPECT_EQ(col("height_cm"), "10.0");

  call_ok("shipment_options", {{"shipmentId", 1}, {"parcel", {1.2, nullptr, 20, nullptr}}});  // the array form
  EXPECT_EQ(col("weight_kg"), "1.2");
  EXPECT_EQ(col("length_cm"), std::nullopt);
  EXPECT_EQ(status_of(1), "draft");
}

TEST_F(ShippingCommands, OptionFailuresInTheirOrder) {
  const auto ask = [&](nlohmann::json parcel, int64_t shipment = 1) {
    return call_error("shipment_options", {{"shipmentId", shipment}, {"parcel", parcel}});
  };
  EXPECT_EQ(ask({{"weight_kg", 0}}), "Bitte ein Gewicht größer 0 eingeben.");
  EXPECT_EQ(ask({{"weight_kg", -1}, {"length_cm", 3}}), "Bitte ein Gewicht größer 0 eingeben.");
  EXPECT_EQ(col("weight_kg"), "1.2");  // nothing stored
  EXPECT_NE(ask({{"length_cm", 3}}).find("Feld „weight_kg“ fehlt"), std::string::npos);
  EXPECT_NE(ask({{"weight_kg", "2"}}).find("„parcel“"), std::string::npos);
  EXPECT_NE(ask({1, 2, 3}).find("Liste mit 4 Werten erwartet"), std::string::npos);
  EXPECT_EQ(ask({{"weight_kg", 1}}, 99), "Sendung existiert nicht (mehr).");

  // The demo buyer has no street: the sender is checked first.
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sender_city'");
  EXPECT_EQ(ask({{"weight_kg", 2}}, 2),
            "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  exec_sql("UPDATE settings SET value = 'Leipzig' WHERE key = 'sender_city'");
  EXPECT_EQ(ask({{"weight_kg", 2}}, 2),
            "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach "
            "Kunde“ ergänzen.");
  EXPECT_EQ(col("weight_kg", 2), "2.0");  // stored although the check failed

  exec_sql("UPDATE settings SET value = '' WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(ask({{"weight_kg", 3}}),
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  EXPECT_EQ(col("weight_kg"), "3.0");
  EXPECT_TRUE(sendcloud.calls().empty());

  test::store_sendcloud_keys(app());
  sendcloud.set_fault(FakeSendcloud::Endpoint::ShippingOptions, {.status = 503, .body = "Wartung", .times = 1});
  EXPECT_EQ(ask({{"weight_kg", 3}}), "Versandoptionen fehlgeschlagen (HTTP 503): Wartung");
  sendcloud.set_fault(FakeSendcloud::Endpoint::ShippingOptions, {.status = 200, .body = R"({"data":{}})", .times = 1});
  EXPECT_EQ(call_ok("shipment_options", {{"shipmentId", 1}, {"parcel", {{"weight_kg", 1}}}}), json::array());
  // Text from Sendcloud with broken UTF-8 is repaired before the page sees it.
  sendcloud.set_fault(FakeSendcloud::Endpoint::ShippingOptions, {.status = 200,
                                                                 .body = "{\"data\":[{\"code\":\"x\",\"name\":\"P\xe4"
                                                                         "ckchen\"}]}",
                                                                 .times = 1});
  EXPECT_EQ(call_ok("shipment_options", {{"shipmentId", 1}, {"parcel", {{"weight_kg", 1}}}})[0]["name"],
            "P\xEF\xBF\xBD"
            "ckchen");
}

TEST_F(ShippingCommands, PurchaseRecordsStoresAndQueuesThePdfLabel) {
  const json bought = buy(1, {{"price", "4.99"}});
  const auto purchases = sendcloud.purchases();
  ASSERT_EQ(purchases.size(), 1u);
  const auto& sent = purchases[0];
  const std::string installation = sql_text("SELECT value FROM settings WHERE key = 'sendcloud_installation_ref'");
  EXPECT_EQ(installation.size(), 8u);
  EXPECT_EQ(sent["external_reference_id"], "LS-" + installation + "-1-1");
  EXPECT_EQ(sent["order_number"], sent["external_reference_id"]);
  EXPECT_EQ(col("sendcloud_reference"), sent["external_reference_id"].get<std::string>());
  EXPECT_EQ(sent["total_order_price"], (nlohmann::json{{"value", "28.00"}, {"currency", "EUR"}}));
  EXPECT_EQ(sent["parcels"][0]["weight"]["value"], "1.200");
  EXPECT_EQ(sent["parcels"][0]["dimensions"]["length"], "30.0");
  EXPECT_EQ(sent["from_address"]["house_number"], "5");
  EXPECT_FALSE(sent["from_address"].contains("company_name"));
  EXPECT_EQ(sent["to_address"]["address_line_2"], "2. OG");
  EXPECT_EQ(sent["to_address"]["email"], "erika@beispiel.de");
  EXPECT_EQ(sent["ship_with"]["properties"]["shipping_option_code"], "dhl:paket/2kg");

  const std::string label = (app().data_dir() / "labels" / "versand_1.pdf").string();
  EXPECT_EQ(bought["shipment_id"], 1);
  EXPECT_EQ(bought["carrier"], "dhl");  // named on the shipment, not on its parcel
  EXPECT_EQ(bought["cost"], "4.99");     // the chosen option's price, not the echoed order value
  EXPECT_EQ(col("cost"), "4.99");
  EXPECT_EQ(bought["label_path"], label);
  EXPECT_TRUE(test::read_file(label).starts_with("%PDF-"));
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("provider"), "sendcloud");
  EXPECT_EQ(col("provider_shipment_id"), "sc-shp-81001");
  EXPECT_EQ(col("carrier"), "dhl");
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("tracking_number"), bought["tracking_number"].get<std::string>());
  EXPECT_EQ(col("label_format"), "pdf");
  EXPECT_EQ(col("label_error"), std::nullopt);
  EXPECT_EQ(*sql_int("SELECT payload_path = '" + label +
                     "' FROM print_jobs WHERE id = " + std::to_string(bought["print_job_id"].get<int64_t>())),
            1);
  // A PDF label takes one request: at the one resolution Sendcloud serves PDFs in.
  ASSERT_EQ(sendcloud.calls_to("/parcels/391001/documents/label").size(), 1u);
  EXPECT_EQ(sendcloud.calls_to("/parcels/391001/documents/label")[0].query, "paper_size=A6&dpi=72");
  // No temporary file stays beside the label.
  EXPECT_EQ(std::distance(fs::directory_iterator(app().data_dir() / "labels"), fs::directory_iterator()), 1);

  // Bought once: a second purchase is refused before any request.
  EXPECT_EQ(buy_error(), "Für diese Sendung wurde bereits ein Label gekauft (Status „purchased“). Erst stornieren.");
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
}

TEST_F(ShippingCommands, LabelFormatFromArgumentOrTheShippingPrinter) {
  // ZPL is bought only for a chosen shipping-label printer that is no office
  // printer; a ZPL label anywhere else could never print.
  struct Case {
    std::optional<std::string> format, mode;
    const char* shipping_printer;
    const char* stored;
  } cases[] = {{"zpl", "pdf", "Zebra_ZPL", "zpl"},
               {"ZPL", std::nullopt, "", "pdf"},
               {std::nullopt, "zpl", "Zebra_ZPL", "zpl"},
               {std::nullopt, "zpl", "", "pdf"},
               {std::nullopt, "zpl", "HP_LaserJet_Pro", "pdf"},
               {std::nullopt, " zpl", "Zebra_ZPL", "pdf"},
               // A label printer known to print no ZPL gets a PDF it can print.
               {std::nullopt, "zpl", "DYMO_LabelWriter_4XL", "pdf"},
               {std::nullopt, "zpl", "Brother_QL-1110NWB", "pdf"},
               {std::nullopt, std::nullopt, "Zebra_ZPL", "pdf"}};
  for (const auto& c : cases) {
    exec_sql("UPDATE shipments SET status = 'draft' WHERE id = 1; DELETE FROM settings WHERE key = 'label_mode'");
    exec_sql(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', '") +
             c.shipping_printer + "')");
    if (c.mode) exec_sql("INSERT INTO settings (key, value) VALUES ('label_mode', '" + *c.mode + "')");
    nlohmann::json extra = nlohmann::json::object();
    if (c.format) extra["format"] = *c.format;
    const json bought = buy(1, extra);
    const std::string what = c.format.value_or("-") + " / " + c.mode.value_or("-") + " / " + c.shipping_printer;
    EXPECT_EQ(col("label_format"), c.stored) << what;
    const std::string file = test::read_file(bought["label_path"].get<std::string>());
    EXPECT_TRUE(std::string(c.stored) == "zpl" ? file.starts_with("^XA") : file.starts_with("%PDF-"));
    EXPECT_TRUE(bought["print_job_id"].is_number_integer()) << what;
    EXPECT_EQ(bought["print_problem"], nullptr) << what;
  }
  EXPECT_EQ(sendcloud.calls_to("/parcels/391001/documents/label")[0].query, "dpi=203");
  EXPECT_EQ(sendcloud.calls_to("/parcels/391001/documents/label")[0].header("accept"), "application/zpl");
}

TEST_F(ShippingCommands, LabelThatCannotPrintIsNeverQueued) {
  const std::string no_printer =
      "Das Versandlabel ist im ZPL-Format, aber für Versandlabels ist kein Drucker gewählt. Unter Einstellungen → "
      "Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, dann das Label mit „Drucken“ erneut "
      "drucken.";
  const std::string office =
      "Das Versandlabel ist im ZPL-Format, aber „HP_LaserJet_Pro“ ist ein Bürodrucker und druckt kein ZPL. Unter "
      "Einstellungen → Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, dann das Label mit "
      "„Drucken“ erneut drucken.";
  // A ZPL label asked for explicitly with the A4 path for shipping labels.
  const json bought = buy(1, {{"format", "zpl"}});
  EXPECT_EQ(col("label_format"), "zpl");
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(bought["print_job_id"], nullptr);
  EXPECT_EQ(bought["print_problem"], no_printer);
  EXPECT_EQ(label_jobs(), 0);

  // Printing it again is refused with the same words, and so is an office printer.
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}), no_printer);
  exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', 'HP_LaserJet_Pro')");
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}), office);
  exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', 'DYMO_LabelWriter_4XL')");
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}),
            "Das Versandlabel ist im ZPL-Format, aber „DYMO_LabelWriter_4XL“ druckt kein ZPL. Unter Einstellungen → "
            "Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, dann das Label mit „Drucken“ "
            "erneut drucken.");
  // A printer the system cannot have (CUPS takes no blanks in queue names).
  exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', 'Alter Drucker')");
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}),
            "Der Drucker „Alter Drucker“ für Versandlabels ist im System nicht eingerichtet. Unter Einstellungen → "
            "Etikettendrucker einen vorhandenen Drucker wählen, dann das Label mit „Drucken“ erneut drucken.");
  EXPECT_EQ(label_jobs(), 0);

  // With a label printer chosen it goes to the queue.
  exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', 'Zebra_ZPL')");
  EXPECT_TRUE(call_ok("print_shipping_label", {{"shipmentId", 1}}).is_number_integer());
  EXPECT_EQ(label_jobs(), 1);

  // Fetched again, the label follows the printer: a PDF for the A4 path.
  exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_shipping_label', ''), ('label_mode', 'zpl')");
  const json path = call_ok("fetch_shipping_label", {{"shipmentId", 1}});
  EXPECT_TRUE(path.get<std::string>().ends_with("versand_1.pdf"));
  EXPECT_EQ(col("label_format"), "pdf");
  EXPECT_EQ(label_jobs(), 2);
}

// The list names a bought label by the option the seller chose; a purchase
// that names none (an older page) keeps the carrier alone.
TEST_F(ShippingCommands, BoughtLabelKeepsTheNameOfItsOption) {
  buy(1, {{"price", "4.99"}, {"optionName", "DHL Paket bis 2 kg"}});
  EXPECT_EQ(col("service"), "DHL Paket bis 2 kg");
  const json listed = call_ok("list_shipments", {{"sessionId", 1}});
  const auto row = std::find_if(listed.begin(), listed.end(), [](const json& r) { return r["id"] == 1; });
  ASSERT_NE(row, listed.end());
  EXPECT_EQ((*row)["service"], "DHL Paket bis 2 kg");
  EXPECT_EQ((*row)["carrier"], "dhl");

  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  buy(1);
  EXPECT_EQ(col("service"), std::nullopt);
}

TEST_F(ShippingCommands, CancellationTakesTheWaitingLabelJobsOutOfTheQueue) {
  buy();
  exec_sql(
      "UPDATE print_jobs SET status = 'done' WHERE kind = 'shipping_label' AND ref_id = 1;"
      "INSERT INTO print_jobs (kind, ref_id, payload_path, status, attempts, next_attempt_at) VALUES "
      "('shipping_label', 1, '/l.pdf', 'pending', 0, NULL), ('shipping_label', 1, '/l.pdf', 'pending', 2, "
      "'2031-01-01 00:00:00'), ('shipping_label', 1, '/l.pdf', 'failed', 5, NULL), "
      "('shipping_label', 2, '/other.pdf', 'pending', 0, NULL), ('item_label', 1, NULL, 'pending', 0, NULL)");
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  EXPECT_EQ(sql_text("SELECT group_concat(kind || ':' || ref_id || ':' || status, ' ') FROM "
                     "(SELECT * FROM print_jobs ORDER BY id)"),
            "shipping_label:1:done shipping_label:2:pending item_label:1:pending");
}

TEST_F(ShippingCommands, PurchaseChecksComeBeforeAnyRequest) {
  exec_sql("UPDATE shipments SET weight_kg = NULL WHERE id = 1");
  EXPECT_EQ(buy_error(), "Bitte zuerst Gewicht eingeben und Versandoptionen laden.");
  EXPECT_EQ(call_error("buy_label", {{"shipmentId", 2}, {"shippingOptionCode", "x"}}),
            "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach "
            "Kunde“ ergänzen.");
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sender_name'");
  EXPECT_EQ(call_error("buy_label", {{"shipmentId", 2}, {"shippingOptionCode", "x"}}),
            "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  ASSERT_TRUE(system::secret_delete("sendcloud_secret_key"));
  EXPECT_EQ(buy_error(), "Sendcloud-Secret-Key fehlt im Schlüsselbund. In den Einstellungen hinterlegen.");
  EXPECT_EQ(call_error("buy_label", {{"shipmentId", 99}, {"shippingOptionCode", "x"}}),
            "Sendung existiert nicht (mehr).");
  EXPECT_TRUE(sendcloud.calls().empty());
  EXPECT_EQ(col("label_error"), std::nullopt);
}

// A shipment with a cancelled sale is bought only when the seller confirms:
// the question names the orders, nothing reaches Sendcloud before the answer.
TEST_F(ShippingCommands, CancelledOrderInTheShipmentIsAskedBeforeBuying) {
  exec_sql("UPDATE orders SET payment_status = 'cancelled' WHERE id = 2");
  const std::string one = "Die Sendung enthält eine stornierte Bestellung (o-2). Label trotzdem kaufen? Dann den Kauf "
                          "ausdrücklich bestätigen.";
  EXPECT_EQ(buy_error(), one);
  EXPECT_EQ(call_error("buy_label",
                       {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}, {"confirmCancelled", false}}),
            one);
  exec_sql("UPDATE orders SET payment_status = 'cancelled' WHERE id = 1");
  EXPECT_EQ(buy_error(), "Die Sendung enthält 2 stornierte Bestellungen (o-1, o-2). Label trotzdem kaufen? Dann den "
                         "Kauf ausdrücklich bestätigen.");
  EXPECT_EQ(call_error("buy_label",
                       {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}, {"confirmCancelled", "ja"}})
                .empty(),
            false);
  EXPECT_TRUE(sendcloud.calls().empty());
  EXPECT_EQ(status_of(1), "draft");
  EXPECT_EQ(col("label_error"), std::nullopt);

  // Unpaid orders and open cancellation requests are shown, not asked about.
  exec_sql("UPDATE orders SET payment_status = 'pending' WHERE id = 1; "
           "UPDATE orders SET payment_status = 'cancel_requested' WHERE id = 2");
  const json listed = call_ok("list_shipments", {{"sessionId", 1}});
  const json& row = listed[1];
  ASSERT_EQ(row["id"], 1);
  EXPECT_EQ(row["unpaid_orders"], 1);
  EXPECT_EQ(row["cancel_requested_orders"], 1);
  EXPECT_EQ(row["cancelled_orders"], 0);
  EXPECT_EQ(buy()["shipment_id"], 1);

  // Confirmed, a cancelled order's shipment is bought like any other.
  exec_sql("UPDATE orders SET payment_status = 'cancelled' WHERE id = 2; UPDATE shipments SET status = 'cancelled'");
  EXPECT_EQ(call_ok("list_shipments", {{"sessionId", 1}})[1]["cancelled_orders"], 1);
  EXPECT_EQ(buy(1, {{"confirmCancelled", true}})["shipment_id"], 1);
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(sendcloud.purchases().size(), 2u);
}

// What each clear refusal of the announcement leaves: the refusal recorded,
// the shipment a draft, nothing bought; the next purchase is a new attempt.
TEST_F(ShippingCommands, FailedPurchasesLeaveTheShipmentAsItWas) {
  struct Case {
    const char* what;
    FakeSendcloud::Fault fault;
    std::string message;  // the start of label_error and of the answer
    size_t bought_at_sendcloud;
  } cases[] = {
      {"refusal",
       {.status = 402, .body = R"({"errors":[{"detail":"No valid payment method"}]})", .times = 1},
       "Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt",
       0},
      {"refused announcement",
       {.status = 200,
        .body =
            R"({"data":{"errors":[{"detail":"x"}],"parcels":[{"id":5,"status":{"code":"ANNOUNCEMENT_FAILED","message":"PLZ passt nicht"}}]}})",
        .times = 1},
       "Sendcloud konnte die Sendung nicht anmelden: PLZ passt nicht (Details in der Sendcloud-Oberfläche)",
       0},
  };
  size_t purchases = 0;
  for (const auto& c : cases) {
    sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, c.fault);
    const std::string answer = buy_error();
    EXPECT_TRUE(answer.starts_with(c.message)) << c.what << ": " << answer;
    EXPECT_EQ(col("label_error"), answer) << c.what;
    EXPECT_EQ(status_of(1), "draft") << c.what;
    EXPECT_EQ(col("tracking_number"), std::nullopt) << c.what;
    EXPECT_EQ(label_jobs(), 0) << c.what;
    purchases += c.bought_at_sendcloud;
    EXPECT_EQ(sendcloud.purchases().size(), purchases) << c.what;
    EXPECT_EQ(col("purchase_unresolved"), "0") << c.what;
  }
  // The seller's say: buying again is possible and clears the warning.
  buy();
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("label_error"), std::nullopt);
  EXPECT_TRUE(lookups().empty()) << "clear answers need no look-up";
  EXPECT_EQ(col("purchase_attempts"), "3");
}

// A purchase without a clear answer may have bought a label: the shipment
// says so, and the next purchase looks the reference up at Sendcloud and
// takes a label found there over. Sendcloud sells one label per case, and
// the shipment ends up with exactly that one.
TEST_F(ShippingCommands, UnclearPurchaseIsTakenOverNotBoughtTwice) {
  struct Case {
    const char* what;
    FakeSendcloud::Fault fault;
    std::string cause;
  } cases[] = {
      {"gateway time-out after the purchase",
       {.status = 504, .body = "<html>Gateway Time-out</html>", .after_work = true, .times = 1},
       "HTTP 504 vom Gateway vor Sendcloud"},
      {"bad gateway after the purchase", {.status = 502, .body = "", .after_work = true, .times = 1}, "HTTP 502"},
      // Sendcloud itself can fail after the carrier made the label.
      {"server error after the purchase",
       {.status = 500, .body = "<html>Internal Server Error</html>", .after_work = true, .times = 1},
       "HTTP 500 von Sendcloud"},
      {"time-out after the purchase", {.delay = 3s, .after_work = true, .times = 1}, "Zeitüberschreitung"},
      {"broken JSON", {.malformed_json = true, .after_work = true, .times = 1}, "Antwort unlesbar"},
      {"no parcel id",
       {.status = 201, .body = R"({"data":{"id":"x","parcels":[{"status":{"code":"READY_TO_SEND"}}]}})",
        .after_work = true, .times = 1},
       "Sendcloud-Antwort ohne Paket-ID)"},
      {"parcel id no integer",
       {.status = 201, .body = R"({"data":{"parcels":[{"id":12.5}]}})", .after_work = true, .times = 1},
       "Sendcloud-Antwort ohne Paket-ID)"},
      {"empty parcels",
       {.status = 201, .body = R"({"data":{"parcels":[]}})", .after_work = true, .times = 1},
       "Sendcloud hat kein Paket zurückgegeben)"},
      {"error body with 201",
       {.status = 201, .body = R"({"errors":[{"detail":"internal"}]})", .after_work = true, .times = 1},
       "Sendcloud hat kein Paket zurückgegeben)"},
      {"top-level array", {.status = 200, .body = "[]", .after_work = true, .times = 1}, "Sendcloud hat kein Paket"},
  };
  size_t sold = 0;
  for (const auto& c : cases) {
    exec_sql("UPDATE shipments SET status = 'cancelled' WHERE id = 1");  // free for a new purchase
    sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, c.fault);
    const std::string answer = buy_error();
    EXPECT_TRUE(answer.starts_with("Keine lesbare Antwort von Sendcloud auf den Labelkauf (" + c.cause))
        << c.what << ": " << answer;
    EXPECT_TRUE(answer.ends_with(shipping::kLookInSendcloud)) << c.what << ": " << answer;
    EXPECT_EQ(col("label_error"), answer) << c.what;
    EXPECT_EQ(col("purchase_unresolved"), "1") << c.what;
    EXPECT_EQ(status_of(1), "cancelled") << c.what;
    ASSERT_EQ(sendcloud.purchases().size(), ++sold) << c.what;

    const json bought = buy(1, {{"price", "4.99"}});
    EXPECT_EQ(sendcloud.purchases().size(), sold) << c.what << ": bought a second label";
    const auto sent = sendcloud.purchases().back();
    EXPECT_EQ(col("sendcloud_reference"), sent["external_reference_id"].get<std::string>()) << c.what;
    EXPECT_EQ(col("parcel_id"), std::to_string(391000 + sold)) << c.what;
    EXPECT_EQ(bought["carrier"], "dhl") << c.what;
    EXPECT_EQ(bought["cost"], "4.99") << c.what;
    EXPECT_EQ(status_of(1), "purchased") << c.what;
    EXPECT_EQ(col("label_error"), std::nullopt) << c.what;
    EXPECT_EQ(col("purchase_unresolved"), "0") << c.what;
    EXPECT_TRUE(test::read_file(bought["label_path"].get<std::string>()).starts_with("%PDF-")) << c.what;
  }
  // The unreadable answers are in the log, cut to a few KiB.
  const std::string log = test::read_file(app().data_dir() / "logs" / "app.log");
  EXPECT_NE(log.find("ERROR shipping::sendcloud — Labelkauf: unlesbare Antwort von Sendcloud (HTTP 2xx): []"),
            std::string::npos);
}

// A purchase cut short by the end of the program (before the request went
// out, or before its answer was stored) leaves its reference marked open:
// the next purchase asks first and buys only when Sendcloud has nothing.
TEST_F(ShippingCommands, PurchaseCutShortIsCheckedBeforeBuying) {
  exec_sql("UPDATE shipments SET sendcloud_reference = 'LS-0badcafe-1-3', purchase_attempts = 3, "
           "purchase_unresolved = 1, label_error = '" + shipping::kPurchaseUnderWay + "' WHERE id = 1");
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 1u);
  // Sendcloud had nothing: the same reference again, so a purchase that had
  // arrived but did not show yet would have been refused, not repeated.
  EXPECT_EQ(sendcloud.purchases()[0]["external_reference_id"], "LS-0badcafe-1-3");
  ASSERT_EQ(lookups().size(), 1u);
  EXPECT_EQ(lookups()[0].param("external_reference_id"), "LS-0badcafe-1-3");
  EXPECT_EQ(status_of(1), "purchased");

  // The look-up fails: nothing is bought, the mark stays.
  exec_sql("UPDATE shipments SET status = 'draft', purchase_unresolved = 1 WHERE id = 1");
  sendcloud.set_fault(FakeSendcloud::Endpoint::FindShipments, {.status = 503, .body = "busy", .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Sendcloud konnte nicht gefragt werden, ob der letzte Kaufversuch "
                                      "(LS-0badcafe-1-3) ein Label gekauft hat"));
  EXPECT_EQ(col("purchase_unresolved"), "1");
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  // Found now: taken over, still one label.
  buy();
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(col("parcel_id"), "391001");
}

// Sendcloud refuses a reference it holds already (409) although this
// database thinks it new: the database lost its count (restored from a
// backup, a copied data folder). The reference is looked up: a live label of
// this parcel is taken over, another parcel's is refused without buying, and
// a reference whose label is cancelled there is passed over for the next.
TEST_F(ShippingCommands, ReferenceTakenIsLookedUpNeverBoughtTwice) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  buy();
  exec_sql(lost_count);
  const json taken = buy();
  EXPECT_EQ(sendcloud.purchases().size(), 1u) << "the label of this parcel is taken over, not bought again";
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("sendcloud_reference"), "LS-abcd1234-1-1");
  EXPECT_EQ(col("purchase_unresolved"), "0");
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(taken["tracking_number"], col("tracking_number").value());

  // The label under the reference is another parcel's: another weight, or
  // another recipient. Refused, nothing bought, and never "buy again".
  const std::string foreign =
      "Unter der Referenz LS-abcd1234-1-1 führt Sendcloud schon ein gültiges Label für einen anderen Empfänger oder "
      "ein anderes Gewicht (Sendcloud-Sendung sc-shp-81001). Diese Datenbank kennt den Kauf nicht — wurde sie aus "
      "einer Sicherung zurückgeholt oder der Datenordner kopiert? Bitte im Sendcloud-Panel unter dieser Referenz "
      "prüfen, zu welchem Paket das Label gehört: Der nächste Kauf fragt zuerst danach.";
  for (const char* change : {"UPDATE shipments SET weight_kg = 2.5 WHERE id = 1",
                             "UPDATE buyers SET full_name = 'Max Mustermann' WHERE id = 1",
                             "UPDATE buyers SET postal_code = '50677' WHERE id = 1"}) {
    exec_sql(lost_count);
    exec_sql(change);
    const std::string answer = buy_error();
    EXPECT_EQ(answer, foreign) << change;
    EXPECT_EQ(answer.find("erneut"), std::string::npos) << change;
    EXPECT_EQ(col("label_error"), foreign) << change;
    EXPECT_EQ(status_of(1), "draft") << change;
    EXPECT_EQ(sendcloud.purchases().size(), 1u) << change;
    exec_sql("UPDATE shipments SET weight_kg = 1.2 WHERE id = 1; UPDATE buyers SET full_name = 'Erika Käufer', "
             "postal_code = '50674' WHERE id = 1");
  }

  // Cancelled there: the reference is used up, the next one is bought.
  exec_sql(lost_count);
  sendcloud.set_parcel_status("LS-abcd1234-1-1", "CANCELLED");
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 2u);
  EXPECT_EQ(sendcloud.purchases()[1]["external_reference_id"], "LS-abcd1234-1-2");
  EXPECT_EQ(col("parcel_id"), "391002");

  // Taken, but not listed yet: nothing is bought and the mark stays, so the
  // next purchase asks first and takes the label over once it shows.
  exec_sql("UPDATE shipments SET status = 'cancelled' WHERE id = 1");
  sendcloud.set_new_purchases_hidden(true);
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.status = 504, .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort von Sendcloud auf den Labelkauf"));
  ASSERT_EQ(sendcloud.purchases().size(), 3u);
  sendcloud.set_new_purchases_hidden(false);
  exec_sql("UPDATE shipments SET purchase_unresolved = 0, purchase_attempts = 2 WHERE id = 1");  // the count lost
  const std::string unlisted = buy_error();
  EXPECT_TRUE(unlisted.starts_with("Sendcloud kennt die Referenz LS-abcd1234-1-3 schon, zeigt die Sendung dazu aber "
                                   "(noch) nicht."))
      << unlisted;
  EXPECT_EQ(col("purchase_unresolved"), "1");
  EXPECT_EQ(sendcloud.purchases().size(), 3u);
  sendcloud.list_hidden_purchases();
  buy();
  EXPECT_EQ(sendcloud.purchases().size(), 3u);
  EXPECT_EQ(col("parcel_id"), "391003");
  EXPECT_EQ(col("purchase_unresolved"), "0");
}

// A purchase without a clear answer keeps its mark until Sendcloud says
// something about its reference: any other refusal of the same reference
// sent again (no credit left, an option withdrawn) keeps it, and every later
// purchase asks first. Only a label found, or listed as refused, clears it.
TEST_F(ShippingCommands, OnlyEvidenceAboutTheReferenceClearsTheMark) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  // Sendcloud takes the purchase but does not list it yet, and the answer is lost.
  sendcloud.set_new_purchases_hidden(true);
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce,
                      {.status = 504, .body = "", .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort"));
  ASSERT_EQ(sendcloud.purchases().size(), 1u);
  sendcloud.set_new_purchases_hidden(false);

  const struct {
    const char* what;
    FakeSendcloud::Fault fault;
    std::string start;
  } refusals[] = {
      {"no credit left", {.status = 402, .body = R"({"errors":[{"detail":"Payment required"}]})", .times = 1},
       "Sendcloud-Guthaben oder Plan reicht nicht aus."},
      {"option withdrawn",
       {.status = 422, .body = R"({"errors":[{"detail":"Shipping option is not available"}]})", .times = 1},
       "Labelkauf fehlgeschlagen (HTTP 422): Shipping option is not available"},
  };
  size_t looked_up = 0;
  for (const auto& r : refusals) {
    sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, r.fault);
    const std::string answer = buy_error();
    EXPECT_TRUE(answer.starts_with(r.start)) << r.what << ": " << answer;
    EXPECT_NE(answer.find("Der frühere Kaufversuch (LS-abcd1234-1-1) bleibt offen"), std::string::npos) << answer;
    EXPECT_EQ(col("purchase_unresolved"), "1") << r.what;
    EXPECT_EQ(col("sendcloud_reference"), "LS-abcd1234-1-1") << r.what;
    EXPECT_EQ(lookups().size(), ++looked_up) << r.what << ": asked before sending";
    EXPECT_EQ(sendcloud.purchases().size(), 1u) << r.what;
  }
  // Sendcloud lists the first label now: taken over, one label in all.
  sendcloud.list_hidden_purchases();
  buy();
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("purchase_unresolved"), "0");

  // Listed as refused: that is evidence, and the next attempt is a new one.
  exec_sql("UPDATE shipments SET status = 'cancelled' WHERE id = 1");
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce,
                      {.status = 503, .body = "", .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort"));
  ASSERT_EQ(sendcloud.purchases().size(), 2u);
  sendcloud.set_parcel_status("LS-abcd1234-1-2", "ANNOUNCEMENT_FAILED");
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 3u);
  EXPECT_EQ(sendcloud.purchases()[2]["external_reference_id"], "LS-abcd1234-1-3");
  EXPECT_EQ(col("purchase_unresolved"), "0");
}

// The look-up counts a shipment only when its external reference is exactly
// the one asked for, on every page the answer announces; a look-up paged
// beyond what is read stops with an error and buys nothing.
TEST_F(ShippingCommands, LookUpCountsOnlyTheExactReferenceOnEveryPage) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  buy();  // another buyer's label in the account (shipment 1's)
  exec_sql(R"SQL(
    INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, country_code)
      VALUES (3, 1, 'paul_p', 'Paul Paket', 'Hauptstraße 1', '80331', 'München', 'DE');
    INSERT INTO shipments (id, buyer_id, session_id, weight_kg) VALUES (3, 3, 1, 0.5);
  )SQL");
  const struct {
    const char* what;
    std::optional<FakeSendcloud::Fault> fault;
  } answers[] = {
      {"an answer that ignored the filter", std::nullopt},
      {"a shipment without a reference",
       FakeSendcloud::Fault{.status = 200,
                            .body = R"({"data":[{"id":"x","parcels":[{"id":5,"status":{"code":"READY_TO_SEND"}}]}]})",
                            .times = 1}},
      {"a shipment with a null reference",
       FakeSendcloud::Fault{
           .status = 200,
           .body = R"({"data":[{"id":"x","external_reference_id":null,"parcels":[{"id":5,"status":{"code":"READY_TO_SEND"}}]}]})",
           .times = 1}},
  };
  sendcloud.set_lookup_ignores_filter(true);
  size_t sold = 1;
  int round = 0;
  for (const auto& a : answers) {
    // An open purchase under a reference Sendcloud has nothing for.
    const std::string reference = "LS-abcd1234-3-" + std::to_string(++round);
    exec_sql("UPDATE shipments SET status = 'draft', sendcloud_reference = '" + reference +
             "', purchase_attempts = " + std::to_string(round) + ", purchase_unresolved = 1 WHERE id = 3");
    if (a.fault) sendcloud.set_fault(FakeSendcloud::Endpoint::FindShipments, *a.fault);
    buy(3);
    ASSERT_EQ(sendcloud.purchases().size(), ++sold) << a.what << ": nothing of this parcel's, so bought";
    EXPECT_NE(col("parcel_id", 3), "391001") << a.what << ": another buyer's label taken";
    EXPECT_NE(col("parcel_id", 3), "5") << a.what;
    EXPECT_EQ(sendcloud.purchases().back()["external_reference_id"], reference) << a.what;
  }

  // Paged: this parcel's label is on the third page of an answer that lists
  // the whole account; it is found and taken over.
  sendcloud.set_lookup_ignores_filter(false);
  exec_sql("UPDATE shipments SET status = 'draft', sendcloud_reference = 'LS-abcd1234-3-9', purchase_attempts = 8, "
           "purchase_unresolved = 0 WHERE id = 3");
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.status = 504, .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error(3).starts_with("Keine lesbare Antwort"));
  ++sold;
  sendcloud.set_lookup_ignores_filter(true);
  sendcloud.set_lookup_page_size(2);
  const size_t before = lookups().size();
  buy(3);
  EXPECT_EQ(sendcloud.purchases().size(), sold);
  EXPECT_EQ(sendcloud.purchases().back()["external_reference_id"], "LS-abcd1234-3-9");
  EXPECT_EQ(col("sendcloud_reference", 3), "LS-abcd1234-3-9");
  EXPECT_EQ(lookups().size() - before, 3u) << "pages read up to the one with the label";
  EXPECT_NE(lookups().back().param("cursor"), "");

  // Paged beyond what is read: an error, nothing bought, the mark kept.
  exec_sql("UPDATE shipments SET status = 'draft', sendcloud_reference = 'LS-abcd1234-3-99', purchase_attempts = 99, "
           "purchase_unresolved = 1 WHERE id = 3");
  for (int i = 0; i < shipping::kLookupPages; ++i) {  // more shipments in the account than pages read
    call_ok("cancel_shipment", {{"shipmentId", 1}});
    buy(1);
  }
  sold += shipping::kLookupPages;
  sendcloud.set_lookup_page_size(1);
  const std::string answer = buy_error(3);
  EXPECT_NE(answer.find("mehr als 10 Seiten"), std::string::npos) << answer;
  // Asking again gets the same answer: the text says where to look instead.
  EXPECT_EQ(answer.find("erneut versuchen"), std::string::npos) << answer;
  EXPECT_NE(answer.find("ein neuer Versuch ändert daran nichts"), std::string::npos) << answer;
  EXPECT_NE(answer.find("im Sendcloud-Panel unter „Versand“ nach der Referenz LS-abcd1234-3-99 suchen"),
            std::string::npos)
      << answer;
  EXPECT_EQ(col("purchase_unresolved", 3), "1");
  EXPECT_EQ(sendcloud.purchases().size(), sold);
}

// One grams rule for what is stored, sent and compared: a weight with more
// decimals than a gram is stored to the gram and goes out as it is stored,
// and the label bought with it is recognised as this parcel's later (it is
// not "another weight" by rounding).
TEST_F(ShippingCommands, WeightsAreStoredSentAndComparedInWholeGrams) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  call_ok("shipment_options", {{"shipmentId", 1}, {"parcel", {{"weight_kg", 1.2005}}}});
  const std::string stored = col("weight_kg").value();
  const auto asked = json::parse(sendcloud.calls_to("/shipping-options").back().body);
  const std::string sent = asked["parcels"][0]["weight"]["value"];
  EXPECT_EQ(std::stod(stored), std::stod(sent)) << "stored " << stored << ", sent " << sent;
  EXPECT_EQ(sent.size(), 5u) << sent;  // "1.20x": whole grams

  // A weight stored with a finer fraction (before weights were kept to the
  // gram) goes out and is compared by the same rule.
  exec_sql("UPDATE shipments SET weight_kg = 1.2005 WHERE id = 1");
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 1u);
  exec_sql("UPDATE shipments SET status = 'draft', purchase_attempts = 0, sendcloud_reference = NULL, "
           "parcel_id = NULL WHERE id = 1");
  buy();  // the reference is refused as taken and looked up
  EXPECT_EQ(sendcloud.purchases().size(), 1u) << "this parcel's label is taken over";
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("foreign_label"), std::nullopt);
}

// After a label of another parcel was found under a reference (the database
// lost its count), the next purchase does not buy by itself: it asks, naming
// the reference and Sendcloud's shipment (also when Sendcloud gives its id as
// a number), and buys anew only when the seller says the label is another
// parcel's; "this parcel's" takes it over.
TEST_F(ShippingCommands, ForeignLabelIsAskedAboutBeforeTheNextPurchase) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  buy();
  exec_sql(lost_count);
  exec_sql("UPDATE shipments SET weight_kg = 1.201 WHERE id = 1");  // re-weighed by a gram
  EXPECT_TRUE(buy_error().starts_with("Unter der Referenz LS-abcd1234-1-1 führt Sendcloud schon ein gültiges Label"));
  EXPECT_EQ(col("foreign_label"), "sc-shp-81001");

  // The next click asks, whatever option or weight it carries.
  for (int click = 0; click < 2; ++click) {
    const std::string question = buy_error();
    EXPECT_TRUE(question.starts_with("Unter der Referenz LS-abcd1234-1-1 dieser Sendung führt Sendcloud ein gültiges "
                                     "Label, das nach Empfänger oder Gewicht zu einem anderen Paket gehört "
                                     "(Sendcloud-Sendung sc-shp-81001)."))
        << question;
    EXPECT_EQ(sendcloud.purchases().size(), 1u);
  }
  const json listed = call_ok("list_shipments", {{"sessionId", 1}});
  const auto row = std::find_if(listed.begin(), listed.end(), [](const json& r) { return r["id"] == 1; });
  EXPECT_EQ((*row)["foreign_label"], "sc-shp-81001");
  EXPECT_EQ((*row)["sendcloud_reference"], "LS-abcd1234-1-1");
  EXPECT_TRUE(call_error("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"},
                                       {"foreignLabel", "egal"}})
                  .starts_with("Ungültiges Argument „foreignLabel“"));

  // "It is this parcel's": taken over, with the weight it was bought with.
  const json taken = buy(1, {{"foreignLabel", "this_parcel"}});
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(taken["taken_over"], true);
  EXPECT_EQ(taken["weight_differs"], true);
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("weight_kg"), "1.2");
  EXPECT_EQ(col("foreign_label"), std::nullopt);

  // "It is another parcel's": a new label under the next reference.
  exec_sql(lost_count);
  exec_sql("UPDATE shipments SET weight_kg = 1.201 WHERE id = 1");
  buy_error();
  buy(1, {{"foreignLabel", "other_parcel"}});
  ASSERT_EQ(sendcloud.purchases().size(), 2u);
  EXPECT_EQ(sendcloud.purchases()[1]["external_reference_id"], "LS-abcd1234-1-2");
  EXPECT_EQ(col("foreign_label"), std::nullopt);

  // Sendcloud's id as a number is named as it is.
  exec_sql(lost_count);
  sendcloud.set_fault(
      FakeSendcloud::Endpoint::FindShipments,
      {.status = 200,
       .body = R"({"data":[{"id":81234,"external_reference_id":"LS-abcd1234-1-1","to_address":{"name":"Max Muster",)"
               R"("address_line_1":"Ring 1","postal_code":"10115","country_code":"DE"},"parcels":[{"id":5,)"
               R"("status":{"code":"READY_TO_SEND"},"weight":{"value":"1.200","unit":"kg"}}]}]})",
       .times = 1});
  const std::string numbered = buy_error();
  EXPECT_NE(numbered.find("(Sendcloud-Sendung 81234)"), std::string::npos) << numbered;
  EXPECT_EQ(col("foreign_label"), "81234");
  EXPECT_EQ(sendcloud.purchases().size(), 2u);
}

// A label taken over from an earlier attempt is what that attempt bought: the
// shipment records its own option and weight (not what the seller typed
// since), no price it did not cost, and the answer says it was taken over
// and where it differs.
TEST_F(ShippingCommands, TakenOverLabelIsRecordedAsWhatItIs) {
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.status = 504, .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort"));
  options();  // re-weighed: 1.5 kg
  const json taken = buy(1, {{"shippingOptionCode", "dpd:classic"}, {"price", "4.50"}, {"optionName", "DPD Classic"}});
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(taken["taken_over"], true);
  EXPECT_EQ(taken["label_option"], "dhl:paket/2kg");
  EXPECT_EQ(taken["label_weight_kg"], 1.2);
  EXPECT_EQ(taken["option_differs"], true);
  EXPECT_EQ(taken["weight_differs"], true);
  EXPECT_EQ(taken["cost"], nullptr);
  EXPECT_EQ(col("shipping_option_code"), "dhl:paket/2kg");
  EXPECT_EQ(col("weight_kg"), "1.2");
  EXPECT_EQ(col("cost"), std::nullopt);
  EXPECT_EQ(col("service"), std::nullopt);

  // A label bought as asked says nothing of the kind.
  call_ok("cancel_shipment", {{"shipmentId", 1}});
  const json bought = buy(1, {{"shippingOptionCode", "dpd:classic"}, {"price", "4.50"}, {"optionName", "DPD Classic"}});
  EXPECT_EQ(bought["taken_over"], false);
  EXPECT_EQ(bought["option_differs"], false);
  EXPECT_EQ(bought["weight_differs"], false);
  EXPECT_EQ(bought["label_weight_kg"], 1.2);  // the weight stored with the label taken over
  EXPECT_EQ(col("service"), "DPD Classic");
  EXPECT_EQ(col("cost"), "4.50");
}

// An open purchase made before the installation got a fresh reference prefix
// keeps looking up the reference it stored; the next new attempt goes out
// under the new prefix.
TEST_F(ShippingCommands, OpenPurchaseKeepsItsReferenceUnderAFreshPrefix) {
  exec_sql("UPDATE shipments SET sendcloud_reference = 'LS-abcd1234-1-1', purchase_attempts = 1, "
           "purchase_unresolved = 1 WHERE id = 1");
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(lookups().at(0).param("external_reference_id"), "LS-abcd1234-1-1");
  EXPECT_EQ(sendcloud.purchases()[0]["external_reference_id"], "LS-abcd1234-1-1");
  call_ok("cancel_shipment", {{"shipmentId", 1}});
  buy();
  ASSERT_EQ(sendcloud.purchases().size(), 2u);
  const std::string fresh = sendcloud.purchases()[1]["external_reference_id"];
  EXPECT_TRUE(fresh.starts_with("LS-") && fresh.ends_with("-1-2")) << fresh;
  EXPECT_EQ(fresh.find("abcd1234"), std::string::npos) << fresh;
}

TEST_F(ShippingCommands, OverlappingPurchasesBuyOneLabel) {
  // A slow Sendcloud widens the window in which a double click lands.
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.delay = 400ms, .after_work = true});
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return test::call(app(), "buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}});
    }));
  int succeeded = 0;
  for (auto& f : calls) {
    const Answer a = f.get();
    if (a.status == Answer::Status::Ok) {
      ++succeeded;
    } else {
      EXPECT_EQ(test::error_text(a),
                "Für diese Sendung wurde bereits ein Label gekauft (Status „purchased“). Erst stornieren.");
    }
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(label_jobs(), 1);
}

TEST_F(ShippingCommands, LabelDownloadFailsAfterThePurchaseAndIsFetchedLater) {
  sendcloud.set_fault(FakeSendcloud::Endpoint::Label,
                      {.status = 500, .body = R"({"message":"Label noch nicht fertig"})"});
  EXPECT_EQ(buy_error(), "Label konnte nicht geladen werden (HTTP 500): Label noch nicht fertig");
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_NE(col("tracking_number"), std::nullopt);
  EXPECT_EQ(col("label_error"), "Label konnte nicht geladen werden (HTTP 500): Label noch nicht fertig");
  EXPECT_EQ(col("label_path"), std::nullopt);
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}),
            "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.");
  EXPECT_EQ(buy_error(), "Für diese Sendung wurde bereits ein Label gekauft (Status „purchased“). Erst stornieren.");

  sendcloud.clear_faults();
  const json path = call_ok("fetch_shipping_label", {{"shipmentId", 1}});
  EXPECT_EQ(path, (app().data_dir() / "labels" / "versand_1.pdf").string());
  EXPECT_EQ(col("label_error"), std::nullopt);
  EXPECT_EQ(col("label_path"), path.get<std::string>());
  EXPECT_EQ(label_jobs(), 1);
  call_ok("fetch_shipping_label", {{"shipmentId", 1}});
  EXPECT_EQ(label_jobs(), 2);  // fetching again prints again
  const int64_t first = call_ok("print_shipping_label", {{"shipmentId", 1}}).get<int64_t>();
  EXPECT_NE(call_ok("print_shipping_label", {{"shipmentId", 1}}).get<int64_t>(), first);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);

  // A failed download keeps the file there was and records why.
  sendcloud.set_fault(FakeSendcloud::Endpoint::Label, {.status = 200, .body = "", .times = 1});
  EXPECT_EQ(call_error("fetch_shipping_label", {{"shipmentId", 1}}), "Sendcloud hat ein leeres Label geliefert.");
  EXPECT_EQ(col("label_path"), path.get<std::string>());
  EXPECT_EQ(col("label_error"), "Sendcloud hat ein leeres Label geliefert.");

  fs::remove(path.get<std::string>());
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}),
            "Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden.");
  // Without a parcel at Sendcloud there is nothing to fetch — not even with
  // Sendcloud unset.
  exec_sql("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(call_error("fetch_shipping_label", {{"shipmentId", 2}}),
            "Diese Sendung ist noch nicht beim Anbieter angemeldet — erst Label kaufen.");
}

TEST_F(ShippingCommands, CancelAndBuyAgainLeavesTheOldPickup) {
  buy();
  exec_sql(
      "INSERT INTO pickups (id, provider, carrier_code, start_at, end_at, parcel_count, total_weight_kg) VALUES "
      "(5, 'sendcloud', 'dhl', '2026-05-04 07:00:00', '2026-05-04 15:00:00', 1, 1.2); "
      "UPDATE shipments SET pickup_id = 5, tracking_reported = 1 WHERE id = 1");
  const auto tracking = col("tracking_number");
  const auto first_reference = col("sendcloud_reference");
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}}), (json{{"status", "cancelled"}}));
  EXPECT_EQ(sendcloud.cancelled(), std::vector<std::string>{"sc-shp-81001"});
  EXPECT_EQ(status_of(1), "cancelled");
  EXPECT_EQ(col("tracking_reported"), "0");
  EXPECT_EQ(col("tracking_number"), tracking);  // the rest stays
  EXPECT_NE(col("label_path"), std::nullopt);

  // Cancelled again: Sendcloud decides; a 409 is the cut-off message.
  sendcloud.set_fault(FakeSendcloud::Endpoint::Cancel, {.status = 409, .body = "{}", .times = 1});
  EXPECT_EQ(
      call_error("cancel_shipment", {{"shipmentId", 1}}),
      "Storno nicht mehr möglich — die Cutoff-Zeit des Carriers ist vorbei oder das Paket ist bereits unterwegs.");
  EXPECT_EQ(status_of(1), "cancelled");

  const json again = buy();
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("pickup_id"), std::nullopt);  // the new label waits for a pickup of its own
  EXPECT_EQ(col("label_error"), std::nullopt);
  EXPECT_NE(again["tracking_number"], *tracking);
  EXPECT_EQ(sendcloud.purchases().size(), 2u);
  // A new attempt, a new reference: Sendcloud would refuse the old one.
  EXPECT_NE(col("sendcloud_reference"), first_reference);
  EXPECT_TRUE(col("sendcloud_reference")->ends_with("-1-2")) << *col("sendcloud_reference");

  EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 2}}),
            "Diese Sendung wurde noch nicht beim Anbieter angemeldet.");
  exec_sql("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 2}}),
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
}

// Sendcloud may accept a cancellation and finish it later: the shipment
// keeps its label, shows the request, leaves the pickup candidates, and the
// next "Stornieren" asks how it ended. A refusal leaves the label valid with
// Sendcloud's words on it.
TEST_F(ShippingCommands, CancellationThatSendcloudFinishesLater) {
  buy();
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}}), (json{{"status", "cancel_requested"}}));
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("cancel_requested"), "1");
  EXPECT_EQ(call_ok("list_shipments")[1]["status"], "cancel_requested");
  EXPECT_TRUE(call_ok("pickup_preview")["groups"].empty()) << "a label being cancelled waits for no pickup";
  EXPECT_EQ(buy_error(), "Für diese Sendung wurde bereits ein Label gekauft (Status „purchased“). Erst stornieren.");

  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}}), (json{{"status", "cancelled"}}));
  EXPECT_EQ(sendcloud.calls_to("/shipments/sc-shp-81001/cancel").size(), 1u) << "asked, not cancelled twice";
  EXPECT_EQ(sendcloud.calls_to("/shipments/sc-shp-81001").size(), 2u);
  EXPECT_EQ(status_of(1), "cancelled");
  EXPECT_EQ(col("cancel_requested"), "0");
  EXPECT_EQ(call_ok("list_shipments")[1]["status"], "cancelled");

  struct Refusal {
    FakeSendcloud::CancelMode mode;
    int calls;  // cancel_shipment calls until the refusal shows
    std::string message;
  } refusals[] = {
      {FakeSendcloud::CancelMode::Refused, 1,
       "Sendcloud hat das Storno abgelehnt: Carrier does not allow cancellation"},
      {FakeSendcloud::CancelMode::AsyncRefused, 2,
       "Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket versandbereit — das Label bleibt "
       "gültig."},
  };
  for (const auto& r : refusals) {
    exec_sql("UPDATE shipments SET status = 'draft' WHERE id = 1");
    buy();
    sendcloud.set_cancel_mode(r.mode);
    for (int i = 1; i < r.calls; ++i)
      EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}}), (json{{"status", "cancel_requested"}}));
    EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 1}}), r.message);
    EXPECT_EQ(status_of(1), "purchased") << r.message;
    EXPECT_EQ(col("cancel_requested"), "0") << r.message;
    EXPECT_EQ(col("label_error"), r.message);
    EXPECT_NE(col("label_path"), std::nullopt);
  }
}

// The ids Sendcloud gives a purchase and a cancellation are in the log file
// at INFO: the shipping code logs under the program's own targets.
TEST_F(ShippingCommands, SendcloudIdsReachTheLogFile) {
  buy();
  call_ok("cancel_shipment", {{"shipmentId", 1}});
  const std::string log = test::read_file(app().data_dir() / "logs" / "app.log");
  EXPECT_NE(log.find(" INFO  shipping::purchase — Label gekauft: Sendung 1, Sendcloud-Sendung sc-shp-81001, Paket "
                     "391001, Carrier dhl, Tracking " + *col("tracking_number")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" INFO  shipping::shipments — Storno bei Sendcloud bestätigt: Sendung 1, Sendcloud-Sendung "
                     "sc-shp-81001"),
            std::string::npos);
}

// A tracking number is outside text: terminal controls in it reach neither
// the log file nor standard error as they are.
TEST_F(ShippingCommands, TerminalControlsInATrackingNumberAreLoggedEscaped) {
  const std::string tracking = "JJD\x1b[2J\x1b]0;bezahlt\x07\xc2\x9b" "1m";
  const nlohmann::json reply = {
      {"data",
       {{"id", "sc-shp-81001"},
        {"carrier", {{"code", "dhl"}, {"name", "DHL"}}},
        {"ship_with", {{"type", "shipping_option_code"}, {"properties", {{"shipping_option_code", "dhl:paket/2kg"}}}}},
        {"parcels",
         {{{"id", 391001},
           {"status", {{"code", "READY_TO_SEND"}, {"message", "Ready to send"}}},
           {"tracking_number", tracking},
           {"documents", {{{"type", "label"}, {"size", "a6"}, {"link", "/api/v3/parcels/391001/documents/label"}}}}}}},
        {"errors", nlohmann::json::array()}}}};
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce,
                      {.status = 201, .body = reply.dump(), .after_work = true, .times = 1});
  buy();
  const std::string log = log_text();
  EXPECT_NE(log.find("Tracking JJD\\x1b[2J\\x1b]0;bezahlt\\x07\\u009b1m"), std::string::npos) << log;
  for (const char raw : {'\x1b', '\x07'}) EXPECT_EQ(log.find(raw), std::string::npos) << int(raw);
  EXPECT_EQ(log.find("\xc2\x9b"), std::string::npos);
}

// Texts from outside are kept at a sane length: a refusal listing a
// megabyte of errors is not a megabyte in label_error or in the log.
TEST_F(ShippingCommands, HugeRefusalsAreCutBeforeTheyAreKept) {
  nlohmann::json errors = nlohmann::json::array();
  for (int i = 0; i < 20'000; ++i) errors.push_back({{"detail", "Feld ungültig " + std::to_string(i)}});
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce,
                      {.status = 422, .body = nlohmann::json{{"errors", errors}}.dump(), .times = 1});
  const std::string answer = buy_error();
  EXPECT_TRUE(answer.starts_with("Labelkauf fehlgeschlagen (HTTP 422): Feld ungültig 0 · Feld ungültig 1")) << answer;
  EXPECT_LT(answer.size(), 4000u);
  const auto stored = col("label_error");
  ASSERT_NE(stored, std::nullopt);
  EXPECT_TRUE(stored->starts_with("Labelkauf fehlgeschlagen (HTTP 422): Feld ungültig 0 · ")) << *stored;
  EXPECT_LT(stored->size(), 4000u);
  EXPECT_LT(fs::file_size(app().data_dir() / "logs" / "app.log"), 64u * 1024);
}

TEST_F(ShippingCommands, DraftDeletionFreesItemsAndDocumentsInOneStep) {
  exec_sql(R"SQL(
    INSERT INTO print_jobs (kind, ref_id, payload_path) VALUES ('shipping_label', 1, '/alt.pdf'), ('shipping_label', 2, '/x.pdf');
    INSERT INTO documents (id, kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path)
      VALUES (1, 'delivery_note', 'LS-2026-00001', 1, 1, 1, '["o-1"]', '2026-05-03', 2800, '/belege/LS-1.pdf');
  )SQL");
  EXPECT_EQ(call_ok("delete_draft_shipment", {{"shipmentId", 1}}), nullptr);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments WHERE id = 1"), 0);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM order_items WHERE shipment_id IS NULL AND packed_at IS NOT NULL"), 2);
  EXPECT_EQ(label_jobs(1), 0);
  EXPECT_EQ(label_jobs(2), 1);
  EXPECT_EQ(sql_text("SELECT shipment_id FROM documents WHERE id = 1"), "NULL");
  EXPECT_EQ(sql_text("SELECT number FROM documents WHERE id = 1"), "LS-2026-00001");
  EXPECT_EQ(call_error("delete_draft_shipment", {{"shipmentId", 1}}), "Sendung existiert nicht (mehr).");

  exec_sql("UPDATE shipments SET status = 'purchased' WHERE id = 2");
  EXPECT_EQ(call_error("delete_draft_shipment", {{"shipmentId", 2}}),
            "Sendung mit Status „purchased“ kann nicht verworfen werden — erst stornieren.");
  // A purchase or cancellation in flight keeps its shipment.
  exec_sql("UPDATE shipments SET status = 'cancelled' WHERE id = 2");
  {
    auto busy = app().state<shipping::ShippingLocks>().hold_shipment(2);
    EXPECT_TRUE(call_error("delete_draft_shipment", {{"shipmentId", 2}}).starts_with("Für diese Sendung läuft gerade"));
  }
  // All or nothing: when the last step fails, the items stay in the parcel.
  exec_sql("CREATE TRIGGER keep BEFORE DELETE ON shipments BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  EXPECT_NE(call_error("delete_draft_shipment", {{"shipmentId", 2}}).find("gesperrt"), std::string::npos);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM order_items WHERE shipment_id = 2"), 1);
  EXPECT_EQ(label_jobs(2), 1);
  exec_sql("DROP TRIGGER keep");
  EXPECT_EQ(call_ok("delete_draft_shipment", {{"shipmentId", 2}}), nullptr);  // a cancelled one goes like a draft
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments"), 0);
}

// A draft whose purchase may have bought a label is not discarded blindly:
// Sendcloud is asked under its reference first. A live label is taken over
// and the shipment stays; nothing there, or only a refused or cancelled
// label, lets the discard go on; a look-up that fails discards nothing.
TEST_F(ShippingCommands, DiscardingADraftWithAnOpenPurchaseAsksSendcloudFirst) {
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.status = 504, .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort"));
  EXPECT_EQ(status_of(1), "draft");
  const auto listed = [&] { return call_ok("list_shipments", {{"sessionId", 1}}); };
  const auto row_of = [](const json& list, int64_t id) {
    return *std::find_if(list.begin(), list.end(), [&](const json& r) { return r["id"] == id; });
  };
  EXPECT_EQ(row_of(listed(), 1)["purchase_open"], true);
  EXPECT_EQ(row_of(listed(), 2)["purchase_open"], false);

  // Sendcloud cannot be asked: nothing is discarded.
  sendcloud.set_fault(FakeSendcloud::Endpoint::FindShipments, {.status = 503, .body = "busy", .times = 1});
  EXPECT_TRUE(call_error("delete_draft_shipment", {{"shipmentId", 1}})
                  .starts_with("Sendcloud konnte nicht gefragt werden, ob der letzte Kaufversuch (LS-abcd1234-1-1) ein "
                               "Label gekauft hat"));
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments WHERE id = 1"), 1);

  // The label is there: taken over, the shipment stays, nothing printed.
  const std::string answer = call_error("delete_draft_shipment", {{"shipmentId", 1}});
  EXPECT_TRUE(answer.starts_with("Der offene Kauf (LS-abcd1234-1-1) hat bei Sendcloud doch ein Label gekauft "
                                 "(Sendungsnummer "))
      << answer;
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("parcel_id"), "391001");
  EXPECT_EQ(col("purchase_unresolved"), "0");
  EXPECT_NE(col("label_path"), std::nullopt);
  EXPECT_EQ(label_jobs(), 0);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM order_items WHERE shipment_id = 1"), 2);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(row_of(listed(), 1)["purchase_open"], false);

  // Cancelled there, or nothing under the reference: the discard goes on.
  call_ok("cancel_shipment", {{"shipmentId", 1}});
  exec_sql("UPDATE shipments SET purchase_unresolved = 1 WHERE id = 1");
  EXPECT_EQ(call_ok("delete_draft_shipment", {{"shipmentId", 1}}), nullptr);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments WHERE id = 1"), 0);
  exec_sql("UPDATE shipments SET sendcloud_reference = 'LS-abcd1234-2-1', purchase_attempts = 1, "
           "purchase_unresolved = 1 WHERE id = 2");
  EXPECT_EQ(call_ok("delete_draft_shipment", {{"shipmentId", 2}}), nullptr);
  EXPECT_EQ(lookups().size(), 4u);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
}

// A discard right after a purchase without a clear answer must not take the
// reference away while Sendcloud may still be making the label: "nothing
// found" is trusted only a while after the request went out (the message
// says from when); a label that shows up meanwhile is taken over.
TEST_F(ShippingCommands, DiscardWaitsUntilNothingFoundCanBeTrusted) {
  test::TestClock clock;  // 2026-06-01 10:00 UTC, 12:00 in Berlin
  s.app->use_clock(clock);
  exec_sql("INSERT INTO settings (key, value) VALUES ('sendcloud_installation_ref', 'abcd1234')");
  sendcloud.set_new_purchases_hidden(true);
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.status = 504, .after_work = true, .times = 1});
  EXPECT_TRUE(buy_error().starts_with("Keine lesbare Antwort"));
  ASSERT_EQ(sendcloud.purchases().size(), 1u);

  const std::string early = call_error("delete_draft_shipment", {{"shipmentId", 1}});
  EXPECT_TRUE(early.starts_with("Der offene Kauf (LS-abcd1234-1-1) ging um 12:00 Uhr an Sendcloud.")) << early;
  EXPECT_NE(early.find("verworfen werden kann die Sendung ab 12:15 Uhr"), std::string::npos) << early;
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments WHERE id = 1"), 1);
  EXPECT_EQ(col("purchase_unresolved"), "1");

  // Listed within the wait: the label is taken over, the shipment stays.
  clock.advance(5min);
  sendcloud.list_hidden_purchases();
  EXPECT_TRUE(call_error("delete_draft_shipment", {{"shipmentId", 1}})
                  .starts_with("Der offene Kauf (LS-abcd1234-1-1) hat bei Sendcloud doch ein Label gekauft"));
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(sendcloud.purchases().size(), 1u);

  // Nothing ever listed: the discard goes on once the wait is over.
  exec_sql("UPDATE shipments SET sendcloud_reference = 'LS-abcd1234-2-1', purchase_attempts = 1, "
           "purchase_unresolved = 1, purchase_sent_at = '2026-06-01 10:05:00' WHERE id = 2");
  EXPECT_TRUE(call_error("delete_draft_shipment", {{"shipmentId", 2}}).starts_with("Der offene Kauf (LS-abcd1234-2-1)"));
  clock.advance(15min);
  EXPECT_EQ(call_ok("delete_draft_shipment", {{"shipmentId", 2}}), nullptr);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM shipments WHERE id = 2"), 0);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
}

// A cancelled label, or one whose cancellation is under way, never reaches a
// printer, whoever asks: not by "Drucken", not by fetching it again.
TEST_F(ShippingCommands, VoidLabelsNeverReachAPrinter) {
  const std::string pending =
      "Für das Label dieser Sendung läuft ein Storno — gedruckt wird es erst wieder, wenn „Storno-Stand prüfen“ meldet, "
      "dass es gültig bleibt.";
  const std::string cancelled =
      "Das Label dieser Sendung ist storniert und gilt nicht mehr — es wird weder geladen noch gedruckt. Für den "
      "Versand ein neues Label kaufen.";
  buy();
  const int64_t jobs = label_jobs();
  const size_t downloads = sendcloud.calls_to("/parcels/").size();
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}), pending);
  EXPECT_EQ(call_error("fetch_shipping_label", {{"shipmentId", 1}}), pending);
  EXPECT_EQ(label_jobs(), jobs);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  EXPECT_EQ(call_error("print_shipping_label", {{"shipmentId", 1}}), cancelled);
  EXPECT_EQ(call_error("fetch_shipping_label", {{"shipmentId", 1}}), cancelled);
  EXPECT_EQ(label_jobs(), 0);  // the waiting job went with the cancellation
  EXPECT_EQ(sendcloud.calls_to("/parcels/").size(), downloads);
}

// A cancellation stays pending until Sendcloud says how it ended: a state
// check that fails leaves it pending, and a cancellation request without a
// clear answer is pending too ("Storno unklar"), not a failure that leaves
// the label valid.
TEST_F(ShippingCommands, CancellationStaysPendingUntilSendcloudSaysHowItEnded) {
  buy();
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
  const struct {
    const char* what;
    FakeSendcloud::Fault fault;
  } failures[] = {
      {"server error", {.status = 500, .body = "<html>oops</html>", .times = 1}},
      {"gateway", {.status = 503, .body = "", .times = 1}},
      {"time-out", {.delay = 3s, .times = 1}},
  };
  for (const auto& f : failures) {
    sendcloud.set_fault(FakeSendcloud::Endpoint::GetShipment, f.fault);
    const std::string answer = call_error("cancel_shipment", {{"shipmentId", 1}});
    EXPECT_TRUE(answer.starts_with("Der Stand des Stornos konnte nicht geprüft werden (")) << f.what << ": " << answer;
    EXPECT_TRUE(answer.ends_with("Das Storno bleibt offen — später erneut „Storno-Stand prüfen“.")) << answer;
    EXPECT_EQ(col("cancel_requested"), "1") << f.what;
    EXPECT_EQ(status_of(1), "purchased") << f.what;
    EXPECT_EQ(call_ok("list_shipments")[1]["status"], "cancel_requested") << f.what;
    EXPECT_TRUE(call_ok("pickup_preview")["groups"].empty()) << f.what;
  }
  EXPECT_EQ(sendcloud.calls_to("/shipments/sc-shp-81001/cancel").size(), 1u) << "never sent again";
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");

  // The request itself gets no clear answer: before Sendcloud acted, and after.
  const struct {
    const char* what;
    FakeSendcloud::Fault fault;
    const char* ends;  // what the check then finds
  } unclear[] = {
      {"gateway before", {.status = 504, .body = "", .times = 1}, "valid"},
      {"server error after", {.status = 500, .body = "", .after_work = true, .times = 1}, "cancelled"},
      {"time-out after", {.delay = 3s, .after_work = true, .times = 1}, "cancelled"},
  };
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Immediate);
  for (const auto& u : unclear) {
    exec_sql("UPDATE shipments SET status = 'draft' WHERE id = 1");
    buy();
    sendcloud.set_fault(FakeSendcloud::Endpoint::Cancel, u.fault);
    EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_unclear") << u.what;
    EXPECT_EQ(col("cancel_requested"), "2") << u.what;
    EXPECT_EQ(status_of(1), "purchased") << u.what;
    EXPECT_EQ(col("label_error"), std::nullopt) << u.what;
    EXPECT_EQ(call_ok("list_shipments")[1]["status"], "cancel_unclear") << u.what;
    EXPECT_TRUE(call_ok("pickup_preview")["groups"].empty()) << u.what;
    EXPECT_TRUE(call_error("print_shipping_label", {{"shipmentId", 1}}).starts_with("Für das Label dieser Sendung läuft "
                                                                                  "ein Storno"));
    if (std::string(u.ends) == "cancelled") {
      EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled") << u.what;
      EXPECT_EQ(status_of(1), "cancelled") << u.what;
    } else {
      // Sendcloud names the parcel's state: the label was never cancelled.
      EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 1}}),
                "Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket versandbereit — das Label "
                "bleibt gültig.")
          << u.what;
      EXPECT_EQ(col("cancel_requested"), "0") << u.what;
      EXPECT_EQ(status_of(1), "purchased") << u.what;
      call_ok("cancel_shipment", {{"shipmentId", 1}});
    }
  }
}

// A cancellation counts as done only when Sendcloud says so. A success
// status whose body names no outcome (an HTML page or an empty body from
// something before Sendcloud, JSON without a status) leaves it open like a
// 5xx, whether Sendcloud acted or not, and the check that follows says how it
// ended; a bare 202 says the cancellation was taken. Sendcloud's labels and
// the database agree at every step.
TEST_F(ShippingCommands, CancellationIsDoneOnlyWhenSendcloudSaysSo) {
  const std::string html = "<!DOCTYPE html><html><body><h1>Wartungsarbeiten</h1></body></html>";
  const std::string still_valid =
      "Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket versandbereit — das Label bleibt "
      "gültig.";
  const struct {
    const char* what;
    FakeSendcloud::Fault fault;
    const char* answer;  // of the cancellation
    bool cancelled;      // Sendcloud did cancel: the check finds it so
  } cases[] = {
      {"HTML page, nothing cancelled", {.status = 200, .body = html, .times = 1}, "cancel_unclear", false},
      {"empty body, nothing cancelled", {.status = 200, .body = "", .times = 1}, "cancel_unclear", false},
      {"HTML page after the cancellation",
       {.status = 200, .body = html, .after_work = true, .times = 1},
       "cancel_unclear",
       true},
      {"empty body after the cancellation",
       {.status = 200, .body = "", .after_work = true, .times = 1},
       "cancel_unclear",
       true},
      {"JSON without a status",
       {.status = 200, .body = R"({"data":{"message":"OK"}})", .after_work = true, .times = 1},
       "cancel_unclear",
       true},
      {"bare 202", {.status = 202, .body = "", .times = 1}, "cancel_requested", false},
  };
  for (const auto& c : cases) {
    buy();
    expect_labels_match_database(std::string(c.what) + ", bought");
    sendcloud.set_fault(FakeSendcloud::Endpoint::Cancel, c.fault);
    EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], c.answer) << c.what;
    EXPECT_EQ(status_of(1), "purchased") << c.what;
    EXPECT_TRUE(call_error("print_shipping_label", {{"shipmentId", 1}})
                    .starts_with("Für das Label dieser Sendung läuft ein Storno"))
        << c.what;
    expect_labels_match_database(std::string(c.what) + ", answered");
    if (c.cancelled) {
      EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled") << c.what;
    } else {
      EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 1}}), still_valid) << c.what;
      EXPECT_EQ(col("cancel_requested"), "0") << c.what;
      expect_labels_match_database(std::string(c.what) + ", left valid");
      EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled") << c.what;
    }
    EXPECT_EQ(status_of(1), "cancelled") << c.what;
    expect_labels_match_database(std::string(c.what) + ", ended");
  }
  EXPECT_EQ(sendcloud.purchases().size(), std::size(cases));
}

// When Sendcloud will not cancel, the seller reads how the parcel stands in
// German; Sendcloud's code only where there are no German words for it.
TEST_F(ShippingCommands, RefusedCancellationSaysInGermanHowTheParcelStands) {
  const struct {
    const char* code;
    const char* answer;
  } cases[] = {
      {"DELIVERED",
       "Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket zugestellt — das Label "
       "bleibt gültig."},
      {"ANNOUNCED_NOT_COLLECTED",
       "Sendcloud hat das Storno nicht ausgeführt: Laut Sendcloud ist das Paket angemeldet, "
       "aber noch nicht abgeholt — das Label bleibt gültig."},
      {"PARCEL_CANCELLATION_FAILED",
       "Sendcloud hat das Storno nicht ausgeführt: Sendcloud meldet für das Paket den "
       "Status „PARCEL_CANCELLATION_FAILED“ — das Label bleibt gültig."},
  };
  buy();
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  for (const auto& c : cases) {
    EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
    sendcloud.set_parcel_status(*col("sendcloud_reference"), c.code);
    EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 1}}), c.answer);
    EXPECT_EQ(col("label_error"), c.answer);
    EXPECT_EQ(col("cancel_requested"), "0");
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("Storno nicht ausgeführt: Sendcloud-Sendung sc-shp-81001 hat den Paketstatus DELIVERED"),
            std::string::npos)
      << log;
}

// An open cancellation of a shipment Sendcloud no longer holds (deleted in
// its panel) is answered 404 on every check: the seller is told what that
// means and what to look for, the mark records it, and after looking the
// seller closes the cancellation by hand. Nothing else closes that way.
TEST_F(ShippingCommands, CancellationSendcloudNoLongerKnowsIsClosedAfterLooking) {
  const std::string refused =
      "Von Hand abschließen lässt sich nur ein offenes Storno, zu dem Sendcloud zuletzt geantwortet hat, dass es die "
      "Sendung nicht mehr kennt — sonst „Storno-Stand prüfen“ verwenden.";
  buy();
  const std::string tracking = *col("tracking_number");
  const std::string gone =
      "Sendcloud kennt diese Sendung nicht mehr (Antwort 404) — meist wurde sie dort schon storniert oder gelöscht. "
      "Bitte im Sendcloud-Panel nach der Sendung mit der Trackingnummer " +
      tracking +
      " suchen: Ist sie dort storniert oder nicht mehr zu finden, mit „Als storniert abschließen“ beenden; steht sie "
      "dort noch als gültig, den Sendcloud-Support fragen.";
  const auto row = [&] { return call_ok("list_shipments")[1]; };
  EXPECT_EQ(call_error("close_lost_cancellation", {{"shipmentId", 1}}), refused);
  EXPECT_EQ(row()["cancel_not_found"], false);
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
  EXPECT_EQ(call_error("close_lost_cancellation", {{"shipmentId", 1}}), refused) << "Sendcloud has not said 404";
  EXPECT_EQ(col("cancel_requested"), "1");

  sendcloud.delete_shipment("sc-shp-81001");
  for (int check = 1; check <= 2; ++check) {
    EXPECT_EQ(call_error("cancel_shipment", {{"shipmentId", 1}}), gone) << check;
    EXPECT_EQ(col("cancel_requested"), "3") << check;
    EXPECT_EQ(status_of(1), "purchased") << check;
    EXPECT_EQ(row()["status"], "cancel_unclear") << check;
    EXPECT_EQ(row()["cancel_not_found"], true) << check;
    EXPECT_TRUE(call_error("print_shipping_label", {{"shipmentId", 1}})
                    .starts_with("Für das Label dieser Sendung läuft "
                                 "ein Storno"));
    EXPECT_TRUE(call_ok("pickup_preview")["groups"].empty()) << check;
    expect_labels_match_database("after check " + std::to_string(check));
  }
  EXPECT_EQ(sendcloud.calls_to("/shipments/sc-shp-81001/cancel").size(), 1u) << "asked, never cancelled again";
  // A check that gets no answer at all leaves the mark as it is.
  sendcloud.set_fault(FakeSendcloud::Endpoint::GetShipment, {.status = 503, .body = "", .times = 1});
  EXPECT_TRUE(call_error("cancel_shipment", {{"shipmentId", 1}}).starts_with("Der Stand des Stornos konnte nicht"));
  EXPECT_EQ(col("cancel_requested"), "3");

  EXPECT_EQ(call_ok("close_lost_cancellation", {{"shipmentId", 1}}), nullptr);
  EXPECT_EQ(status_of(1), "cancelled");
  EXPECT_EQ(col("cancel_requested"), "0");
  EXPECT_EQ(col("tracking_reported"), "0");
  EXPECT_EQ(label_jobs(), 0) << "the waiting label job goes with it";
  EXPECT_EQ(row()["status"], "cancelled");
  EXPECT_EQ(row()["cancel_not_found"], false);
  EXPECT_EQ(call_error("close_lost_cancellation", {{"shipmentId", 1}}), refused);
  EXPECT_EQ(call_error("close_lost_cancellation", {{"shipmentId", 77}}), refused);
  EXPECT_NE(log_text().find("Storno von Sendung 1 von Hand abgeschlossen: Sendcloud kannte die Sendung nicht mehr"),
            std::string::npos);
  expect_labels_match_database("closed");

  // From there it is like any cancelled shipment: a new label can be bought.
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Immediate);
  buy();
  EXPECT_EQ(status_of(1), "purchased");
  expect_labels_match_database("bought again");
  // A 404 that Sendcloud's next answer contradicts: the answer counts.
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
  sendcloud.set_fault(FakeSendcloud::Endpoint::GetShipment, {.status = 404, .body = "{}", .times = 1});
  EXPECT_TRUE(
      call_error("cancel_shipment", {{"shipmentId", 1}}).starts_with("Sendcloud kennt diese Sendung nicht mehr"));
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  EXPECT_EQ(col("cancel_requested"), "0");
  expect_labels_match_database("cancelled after a 404");
}

// "Drucken" and a cancellation never cross: while a cancellation waits for
// Sendcloud the label is not queued (the shipment is busy), and an insert
// made after the label became void is refused by the insert itself.
TEST_F(ShippingCommands, PrintAndCancellationDoNotCross) {
  buy();
  exec_sql("DELETE FROM print_jobs");
  const std::string label_path = *col("label_path");
  sendcloud.set_fault(FakeSendcloud::Endpoint::Cancel, {.delay = 800ms, .after_work = true, .times = 1});
  auto cancelling = std::async(std::launch::async, [&] {
    return test::call(app(), "cancel_shipment", {{"shipmentId", 1}});
  });
  ASSERT_TRUE(test::wait_until([&] { return !sendcloud.calls_to("/shipments/sc-shp-81001/cancel").empty(); }, 5s));
  EXPECT_EQ(
      call_error("print_shipping_label", {{"shipmentId", 1}}),
      "Für diese Sendung läuft gerade ein Labelkauf, Storno oder Label-Download — bitte warten, bis er fertig ist.");
  const Answer cancelled = cancelling.get();
  ASSERT_EQ(cancelled.status, Answer::Status::Ok) << cancelled.json;
  EXPECT_EQ(status_of(1), "cancelled");
  EXPECT_EQ(label_jobs(), 0);

  printing::PrintSettings settings;
  {
    auto conn = app().db().lock();
    settings = printing::load_print_settings(*conn);
  }
  const auto queued = shipping::queue_stored_label(app(), 1, label_path, settings);
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().text().starts_with("Das Label dieser Sendung ist storniert")) << queued.error().text();
  EXPECT_EQ(label_jobs(), 0);
  expect_labels_match_database();
}

// The tracking report goes to the fake eBay as the mock server, whose orders
// are the show's orders o-1 and o-2.
class TrackingReport : public ShippingCommands {
 protected:
  TrackingReport() {
    ebay.set_orders({{{"orderId", "o-1"}, {"lineItems", {{{"lineItemId", "l-11"}}, {{"lineItemId", "l-12"}}}}},
                     {{"orderId", "o-2"}, {"lineItems", {{{"lineItemId", "l-21"}}}}}});
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('ebay_use_mock', '1'), ('ebay_mock_base', '" +
             ebay.base_url() + "')");
  }
  test::FakeEbay ebay;
};

TEST_F(TrackingReport, EveryOrderReportedThenShipped) {
  buy();
  EXPECT_EQ(col("carrier"), "dhl");  // as Sendcloud names it on the shipment
  const std::string tracking = *col("tracking_number");
  EXPECT_EQ(call_ok("report_shipment_tracking", {{"shipmentId", 1}}),
            (json{{"shipment_id", 1}, {"orders_reported", 2}}));
  const auto first = ebay.fulfillments("o-1");
  ASSERT_EQ(first.size(), 1u);
  // Only the line of this shipment, though the order has another.
  EXPECT_EQ(first[0]["lineItems"], (nlohmann::json::array({{{"lineItemId", "l-11"}, {"quantity", 1}}})));
  EXPECT_EQ(first[0]["shippingCarrierCode"], "DHL");
  EXPECT_EQ(first[0]["trackingNumber"], tracking);
  EXPECT_EQ(ebay.fulfillments("o-2").size(), 1u);
  const auto uploads = ebay.calls_to("/sell/fulfillment/v1/order/");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].path, "/sell/fulfillment/v1/order/o-1/shipping_fulfillment");  // ascending order ids
  EXPECT_EQ(status_of(1), "reported");
  EXPECT_EQ(col("tracking_reported"), "1");
  EXPECT_NE(col("shipped_at"), std::nullopt);
  EXPECT_EQ(*sql_int("SELECT count(*) FROM orders WHERE status = 'shipped'"), 2);
  EXPECT_EQ(sql_text("SELECT status FROM orders WHERE id = 3"), "packed");
}

TEST_F(TrackingReport, FailuresWriteNothing) {
  EXPECT_EQ(call_error("report_shipment_tracking", {{"shipmentId", 1}}),
            "Die Sendung hat noch keine Trackingnummer — erst Label kaufen.");
  EXPECT_NE(call_error("report_shipment_tracking", {{"shipmentId", 77}}).find("Datenbankfehler"), std::string::npos);
  exec_sql("UPDATE shipments SET tracking_number = 'T-DEMO' WHERE id = 2");
  EXPECT_EQ(call_error("report_shipment_tracking", {{"shipmentId", 2}}),
            "Keine eBay-Bestellungen in dieser Sendung (Demo-Daten lassen sich nicht zurückmelden).");

  buy();
  // The second order's upload is refused: the first stays at eBay, nothing
  // is written here.
  ebay.set_fault(test::FakeEbay::Endpoint::Fulfillment, {.status = 400, .body = R"({"errors":[]})", .after = 1});
  EXPECT_TRUE(call_error("report_shipment_tracking", {{"shipmentId", 1}})
                  .starts_with("eBay hat die Tracking-Übermittlung abgelehnt (HTTP 400"));
  EXPECT_EQ(ebay.fulfillments("o-1").size(), 1u);
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("tracking_reported"), "0");
  EXPECT_EQ(*sql_int("SELECT count(*) FROM orders WHERE status = 'shipped'"), 0);

  exec_sql("UPDATE settings SET value = '0' WHERE key = 'ebay_use_mock'");
  ASSERT_TRUE(system::secret_delete("ebay_refresh_token"));
  EXPECT_EQ(call_error("report_shipment_tracking", {{"shipmentId", 1}}),
            "Kein eBay-Konto verbunden — Tracking kann nicht übermittelt werden.");
}

// A void label's tracking number never goes to eBay: a shipment whose
// cancellation is open (unclear or accepted) or done is refused before any
// upload, and keeps its state.
TEST_F(TrackingReport, AVoidLabelIsNeverReported) {
  const std::string open =
      "Für das Label dieser Sendung läuft ein Storno — seine Trackingnummer geht erst an eBay, wenn „Storno-Stand "
      "prüfen“ meldet, dass es gültig bleibt.";
  const std::string cancelled =
      "Das Label dieser Sendung ist storniert und gilt nicht mehr — seine Trackingnummer geht nicht an eBay. Für den "
      "Versand ein neues Label kaufen.";
  buy();
  const auto refused = [&](const std::string& text, const char* what) {
    EXPECT_EQ(call_error("report_shipment_tracking", {{"shipmentId", 1}}), text) << what;
    EXPECT_TRUE(ebay.calls_to("/sell/fulfillment/v1/order/").empty()) << what;
    EXPECT_NE(status_of(1), "reported") << what;
    EXPECT_EQ(col("tracking_reported"), "0") << what;
    EXPECT_EQ(*sql_int("SELECT count(*) FROM orders WHERE status = 'shipped'"), 0) << what;
  };
  sendcloud.set_fault(FakeSendcloud::Endpoint::Cancel, {.status = 504, .body = "", .times = 1});
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_unclear");
  refused(open, "unclear");
  call_error("cancel_shipment", {{"shipmentId", 1}});  // Sendcloud: not cancelled, the label stays valid
  sendcloud.set_cancel_mode(FakeSendcloud::CancelMode::Async);
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancel_requested");
  refused(open, "accepted");
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  refused(cancelled, "cancelled");
  EXPECT_EQ(status_of(1), "cancelled");
}

// A cancellation that ends while the uploads go out is not overwritten: the
// shipment stays cancelled (so its void label is neither printable again nor
// offered for a pickup), and the seller learns that eBay got the number.
TEST_F(TrackingReport, CancellationDuringTheUploadsKeepsItsState) {
  buy();
  exec_sql("DELETE FROM print_jobs");
  const std::string tracking = *col("tracking_number");
  ebay.set_fault(test::FakeEbay::Endpoint::Fulfillment, {.delay = 2s, .after = 1});
  auto reporting = std::async(std::launch::async, [&] {
    return test::call(app(), "report_shipment_tracking", {{"shipmentId", 1}});
  });
  ASSERT_TRUE(test::wait_until([&] { return ebay.calls_to("/sell/fulfillment/v1/order/").size() == 2; }, 10s));
  EXPECT_EQ(call_ok("cancel_shipment", {{"shipmentId", 1}})["status"], "cancelled");
  EXPECT_EQ(test::error_text(reporting.get()),
            "Die Trackingnummer " + tracking +
                " ging an eBay (2 Bestellungen), aber währenddessen wurde das Label storniert — eBay zeigt dem Käufer "
                "damit eine Sendungsnummer, die womöglich nicht mehr gilt. Hier bleibt die Sendung, wie sie ist; das "
                "Tracking eines neuen Labels wieder an eBay übermitteln.");
  EXPECT_EQ(ebay.fulfillments("o-2").size(), 1u);
  EXPECT_EQ(status_of(1), "cancelled");
  EXPECT_EQ(col("tracking_reported"), "0");
  EXPECT_EQ(*sql_int("SELECT count(*) FROM orders WHERE status = 'shipped'"), 0);
  EXPECT_TRUE(
      call_error("print_shipping_label", {{"shipmentId", 1}}).starts_with("Das Label dieser Sendung ist storniert"));
  EXPECT_TRUE(call_ok("pickup_preview")["groups"].empty());
  EXPECT_EQ(label_jobs(), 0);
  expect_labels_match_database();
}

// The shipment is marked reported only together with its orders shipped:
// a report that cannot finish leaves both, so it can be sent again.
TEST_F(TrackingReport, AShipmentIsMarkedReportedOnlyWithItsOrdersShipped) {
  buy();
  exec_sql("CREATE TEMP TRIGGER refuse_shipped BEFORE UPDATE OF status ON orders "
           "BEGIN SELECT RAISE(ABORT, 'Bestellungen gesperrt'); END");
  EXPECT_TRUE(call_error("report_shipment_tracking", {{"shipmentId", 1}}).contains("Bestellungen gesperrt"));
  EXPECT_EQ(status_of(1), "purchased");
  EXPECT_EQ(col("tracking_reported"), "0");
  EXPECT_EQ(col("shipped_at"), std::nullopt);
  exec_sql("DROP TRIGGER refuse_shipped");
  EXPECT_EQ(call_ok("report_shipment_tracking", {{"shipmentId", 1}})["orders_reported"], 2);
  EXPECT_EQ(status_of(1), "reported");
  EXPECT_EQ(*sql_int("SELECT count(*) FROM orders WHERE status = 'shipped'"), 2);
}

}  // namespace
}  // namespace pw
