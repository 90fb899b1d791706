// The whole push road of one sale, with the program's own background tasks:
// a notification on the fake relay's stream → the push client → an order
// sync → the sale label's print job → the print queue → the private CUPS
// capture queue. The times from the notification to the queued job and to
// the captured print are measured and reported (test output and the XML
// report's properties); they are not asserted beyond plain sanity, since
// these machines are shared. Needs tests/cups/with-private-cups.sh (ctest
// entry "printers").
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "app_fixture.h"
#include "fakes/fake_ebay.h"
#include "printing/queue.h"
#include "printing_fixtures.h"
#include "relay/push_client.h"
#include "sync/sync_worker.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using namespace std::chrono;
using namespace std::chrono_literals;

TEST(PrintQueueCupsPush, ANotificationPrintsTheSaleLabelAtOnce) {
  if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  FakeEbay fake;  // eBay (as the mock server) and the relay
  ASSERT_TRUE(system::secret_set("relay_admin_token", "relay-test-token"));
  test::SetUpApp s;
  App& app = *s.app;
  test::exec_sql(app, "INSERT INTO settings (key, value) VALUES ('ebay_use_mock', '1'), ('ebay_mock_base', '" +
                          fake.base_url() + "'), ('relay_url', '" + fake.base_url() +
                          "'), ('trigger_mode', 'push'), ('printer_item_label', 'Zebra_ZPL'), ('label_mode', 'zpl')");
  test::EventLog events(app);
  test::CaptureFolder capture;
  // The tasks of the setup step (the tenant task aside: nothing to bind with the mock).
  sync::start_sync_worker(app);
  relay::start_push_client(app);
  printing::start_print_queue(app);
  ASSERT_TRUE(test::wait_until(
      [&] { return test::sql_text(app, "SELECT value FROM settings WHERE key = 'push_state'") == "connected"; }, 20s));
  ASSERT_TRUE(events.wait_for("sync-status", 1, 20s)) << "the worker's first run";

  struct Measured {
    milliseconds to_job, to_queue_tick, to_capture;
  };
  std::vector<Measured> measured;
  for (int sale = 1; sale <= 3; ++sale) {
    const auto sent = steady_clock::now();
    const std::string order = fake.announce_sale("Push-Verkauf " + std::to_string(sale), "12.50");
    // "orders-updated" follows the commit that queued the label's job.
    const auto job = events.first_after("orders-updated", sent, 20s);
    ASSERT_TRUE(job) << "sale " << sale;
    const auto tick = events.first_after("print-status", sent, 20s);
    ASSERT_TRUE(tick);
    const auto jobs = capture.wait_for(size_t(sale), 30s);
    ASSERT_EQ(jobs.size(), size_t(sale));
    const auto captured = steady_clock::now();
    EXPECT_NE(jobs.back().bytes.find("Push-Verkauf " + std::to_string(sale)), std::string::npos) << "its own label";
    EXPECT_EQ(test::sql_text(app, "SELECT count(*) FROM push_events WHERE kennung = '" + order + "'"), "1");
    measured.push_back({duration_cast<milliseconds>(*job - sent), duration_cast<milliseconds>(*tick - sent),
                        duration_cast<milliseconds>(captured - sent)});
  }
  EXPECT_EQ(test::sql_text(app, "SELECT count(*) FROM print_jobs WHERE status = 'done'"), "3");
  EXPECT_EQ(test::sql_text(app, "SELECT count(*) FROM order_items WHERE printed_at IS NULL"), "0");

  for (size_t i = 0; i < measured.size(); ++i) {
    const auto& m = measured[i];
    std::cout << "[ Push → Etikett ] Verkauf " << i + 1 << ": Auftrag in der Druckqueue nach " << m.to_job.count()
              << " ms, an CUPS übergeben nach " << m.to_queue_tick.count() << " ms, im Capture-Ordner nach "
              << m.to_capture.count() << " ms\n";
    const std::string n = std::to_string(i + 1);
    ::testing::Test::RecordProperty("push_to_job_ms_" + n, int(m.to_job.count()));
    ::testing::Test::RecordProperty("push_to_cups_ms_" + n, int(m.to_queue_tick.count()));
    ::testing::Test::RecordProperty("push_to_capture_ms_" + n, int(m.to_capture.count()));
    // The label is handed to CUPS within the queue's next tick (1 s apart).
    EXPECT_LT(m.to_queue_tick - m.to_job, 5s);
  }
  ASSERT_TRUE(system::secret_delete("relay_admin_token"));
}

}  // namespace
}  // namespace pw
