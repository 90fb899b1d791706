// Documents on paper, through the private CUPS scheduler of
// tests/cups/with-private-cups.sh (ctest entry "printers"): an invoice sent
// from the document list to the A4 printer, and the delivery note that the
// pack station queues, printed by the print queue. Skips without it.
#include <gtest/gtest.h>

#include "document_fixture.h"
#include "printing/queue.h"
#include "printing_fixtures.h"

namespace pw {
namespace {

class DocumentsCups : public test::DocumentTest {
 protected:
  void SetUp() override {
    if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
    DocumentTest::SetUp();
  }
};

TEST_F(DocumentsCups, InvoiceAndDeliveryNoteReachTheA4Printer) {
  set_setting("printer_packing_list", "Office_A4");
  const Json invoice = invoice_for_shipment(1);
  test::CaptureFolder capture;
  EXPECT_EQ(test::call(*s.app, "print_pdf_a4", {{"path", invoice["path"]}}).json, "null");

  exec_sql("UPDATE order_items SET packed_at = '2026-06-15 11:00:00' WHERE id = 21");
  set_setting("delivery_note_auto", "print");
  const Json finished = call_ok("pack_finish", {{"buyerId", 1}, {"sessionId", 1}});
  ASSERT_EQ(finished["delivery_note_queued"], true) << finished;
  auto taken = printing::process_print_queue(*s.app);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(*taken, 1);
  EXPECT_EQ(sql_text("SELECT status FROM print_jobs"), "done");

  const auto jobs = capture.wait_for(2, std::chrono::seconds(30));
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    EXPECT_TRUE(job.has_option("media=A4")) << job.options;
    EXPECT_FALSE(job.bytes.empty());
  }
}

}  // namespace
}  // namespace pw
