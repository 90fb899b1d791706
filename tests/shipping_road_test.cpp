// The purchase as the real program lives it: killed at each step where it
// waits for Sendcloud, then started again on the same data folder; and the
// bought label printed through the private CUPS scheduler.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "db/db.h"
#include "fakes/fake_sendcloud.h"
#include "printing/queue.h"
#include "printing_fixtures.h"
#include "served_program.h"
#include "shipping/purchase.h"
#include "shipping_fixture.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeSendcloud;
using namespace std::chrono_literals;

// The program with the show's shipments, keys and sender in its database.
class ShippingCrash : public ::testing::Test {
 protected:
  ShippingCrash() {
    start();
    auto conn =
        db::Connection::open((home.path() / "data" / "de.parcelwren.app" / "parcelwren.db").string(), db::kOpenFlags);
    if (!conn) throw std::runtime_error(conn.error().text());
    exec(*conn, "PRAGMA busy_timeout = 5000");
    // The same rows the in-process tests use, copied in from outside.
    test::SetUpApp seeded;
    test::seed_shipping_show(*seeded.app);
    test::store_sender_address(*seeded.app);
    test::store_sendcloud_keys(*seeded.app);
    auto source = seeded.app->data_dir() / "parcelwren.db";
    exec(*conn, "ATTACH DATABASE '" + source.string() + "' AS seed");
    for (const char* table : {"accounts", "sessions", "buyers", "orders", "shipments", "order_items", "settings"})
      exec(*conn, std::string("INSERT OR REPLACE INTO main.") + table + " SELECT * FROM seed." + table);
    exec(*conn, "DETACH DATABASE seed");
  }

  static void exec(db::Connection& conn, const std::string& sql) { ASSERT_TRUE(conn.exec_batch(sql)) << sql; }

  void start() { program = std::make_unique<test::ServedProgram>(home.path()); }

  json call(const std::string& cmd, const json& args = json::object()) {
    auto r = program->ipc(cmd, args);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << cmd << ": " << r->body;
    return json::parse(r->body);
  }
  std::string refused(const std::string& cmd, const json& args) {
    auto r = program->ipc(cmd, args);
    EXPECT_TRUE(r && r->status == 400) << cmd;
    return r ? json::parse(r->body).get<std::string>() : "";
  }
  json shipment(int id) {
    for (const auto& s : call("list_shipments"))
      if (s["id"] == id) return s;
    return nullptr;
  }
  // A purchase that the program never gets to answer.
  std::future<void> buy_in_background() {
    return std::async(std::launch::async, [this] {
      (void)program->ipc("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}});
    });
  }
  static bool wait_for(const std::function<bool()>& condition) { return test::wait_until(condition, 10s); }

  test::TempDir home;
  FakeSendcloud sendcloud;
  test::ScopedEnv base_url{"PARCELWREN_SENDCLOUD_URL", sendcloud.base_url()};
  std::unique_ptr<test::ServedProgram> program;
};

TEST_F(ShippingCrash, KilledWhileSendcloudAnswersThePurchase) {
  // Sendcloud has bought the label; its answer is on the way when the
  // program dies.
  sendcloud.set_fault(FakeSendcloud::Endpoint::Announce, {.delay = 20s, .after_work = true});
  auto pending = buy_in_background();
  ASSERT_TRUE(wait_for([&] { return sendcloud.purchases().size() == 1; }));
  program->kill_hard();
  pending.wait();
  sendcloud.clear_faults();

  start();
  const json s = shipment(1);
  // The page shows the truth: no label here, and a warning that one may
  // have been bought at Sendcloud.
  EXPECT_EQ(s["status"], "draft");
  EXPECT_EQ(s["label_error"], shipping::kPurchaseUnderWay);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);  // nothing bought again by itself

  // The next purchase asks Sendcloud first and takes that label over.
  const json bought = call("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}});
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
  EXPECT_EQ(shipment(1)["status"], "purchased");
  EXPECT_EQ(bought["carrier"], "dhl");
  EXPECT_TRUE(test::read_file(bought["label_path"].get<std::string>()).starts_with("%PDF-"));
}

TEST_F(ShippingCrash, KilledWhileTheLabelIsDownloaded) {
  sendcloud.set_fault(FakeSendcloud::Endpoint::Label, {.delay = 20s});
  auto pending = buy_in_background();
  ASSERT_TRUE(wait_for([&] { return !sendcloud.calls_to("/parcels/").empty(); }));
  program->kill_hard();
  pending.wait();
  sendcloud.clear_faults();

  start();
  json s = shipment(1);
  EXPECT_EQ(s["status"], "purchased");
  EXPECT_NE(s["tracking_number"], nullptr);
  EXPECT_EQ(s["label_path"], nullptr);
  EXPECT_EQ(s["label_error"], nullptr);
  EXPECT_EQ(refused("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}}),
            "Für diese Sendung wurde bereits ein Label gekauft (Status „purchased“). Erst stornieren.");
  const json path = call("fetch_shipping_label", {{"shipmentId", 1}});
  EXPECT_TRUE(test::read_file(path.get<std::string>()).starts_with("%PDF-"));
  EXPECT_EQ(shipment(1)["label_path"], path);
  EXPECT_EQ(sendcloud.purchases().size(), 1u);
}

// The label reaches the printer: the capture queue receives the very file.
class ShippingCups : public test::ShippingTest {
 protected:
  void SetUp() override {
    if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  }
};

TEST_F(ShippingCups, BoughtLabelsArePrintedAndMarkTheShipment) {
  struct Case {
    const char* mode;
    const char* printer;
  } cases[] = {{"zpl", "Zebra_ZPL"}, {"pdf", "Office_A4"}};
  for (const auto& c : cases) {
    exec_sql(
        "UPDATE shipments SET status = 'draft' WHERE id = 1; DELETE FROM print_jobs;"
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('label_mode', '" +
        std::string(c.mode) + "'), ('printer_shipping_label', '" + (std::string(c.mode) == "zpl" ? "Zebra_ZPL" : "") +
        "'), ('printer_packing_list', 'Office_A4')");
    test::CaptureFolder capture;
    const json bought = call_ok("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}});
    auto ticked = printing::process_print_queue(app());
    ASSERT_TRUE(ticked) << ticked.error().text();
    const auto jobs = capture.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u) << c.mode;
    const std::string label = test::read_file(bought["label_path"].get<std::string>());
    if (std::string(c.mode) == "zpl") {
      EXPECT_EQ(jobs[0].bytes, label);
    } else {
      EXPECT_EQ(jobs[0].title, "Versandlabel");
    }
    EXPECT_EQ(status_of(1), "printed") << c.mode;
  }
}

// The served program with ZPL sale labels on a Zebra and the A4 printer for
// shipping labels: a bought label is a PDF and prints there; a ZPL label
// asked for all the same is never queued, and the answer says why.
class ShippingCupsServeMode : public ShippingCrash {
 protected:
  void SetUp() override {
    if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  }
};

TEST_F(ShippingCupsServeMode, ZplLabelForAnA4ShippingPrinterIsConvertedOrRefused) {
  call("save_print_settings", {{"settings",
                                {{"printer_item_label", "Zebra_ZPL"},
                                 {"printer_shipping_label", "Office_A4"},
                                 {"printer_packing_list", "Office_A4"},
                                 {"label_mode", "zpl"},
                                 {"auto_print_labels", true},
                                 {"label_width_mm", 101.6},
                                 {"label_height_mm", 152.4},
                                 {"delivery_note_auto", "off"}}}});
  test::CaptureFolder capture;
  const json bought = call("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}});
  EXPECT_TRUE(bought["label_path"].get<std::string>().ends_with("versand_1.pdf"));
  EXPECT_TRUE(bought["print_job_id"].is_number_integer());
  EXPECT_EQ(bought["print_problem"], nullptr);
  EXPECT_EQ(shipment(1)["label_format"], "pdf");
  // The program's own queue prints it on the A4 printer.
  const auto jobs = capture.wait_for(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Verkaufsetikett");
  EXPECT_TRUE(wait_for([&] { return shipment(1)["status"] == "printed"; }));

  // Cancelled and bought again as ZPL on purpose: bought, but not queued.
  call("cancel_shipment", {{"shipmentId", 1}});
  const json zpl = call("buy_label", {{"shipmentId", 1}, {"shippingOptionCode", "dhl:paket/2kg"}, {"format", "zpl"}});
  EXPECT_EQ(zpl["print_job_id"], nullptr);
  EXPECT_EQ(zpl["print_problem"],
            "Das Versandlabel ist im ZPL-Format, aber „Office_A4“ ist ein Bürodrucker und druckt kein ZPL. Unter "
            "Einstellungen → Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, dann das Label mit "
            "„Drucken“ erneut drucken.");
  EXPECT_EQ(shipment(1)["status"], "purchased");
  for (const auto& job : call("list_print_jobs", {{"status", "pending"}})) EXPECT_NE(job["kind"], "shipping_label");
  EXPECT_EQ(refused("print_shipping_label", {{"shipmentId", 1}}), zpl["print_problem"]);
}

}  // namespace
}  // namespace pw
