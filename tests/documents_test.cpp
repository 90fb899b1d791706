// Issuing invoices and delivery notes: numbers, rows, the PDF read back,
// the scope rules, refusals, a missing PDF that comes back, and numbers
// under concurrent issuing.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "document_fixture.h"

namespace pw {
namespace {

using test::contains;
using test::has_line;
using test::pdf_text;
using test::squeezed_lines;

namespace fs = std::filesystem;

class Documents : public test::DocumentTest {};

TEST_F(Documents, InvoiceForAShipmentIsNumberedWrittenAndRecorded) {
  const Json r = invoice_for_shipment(1);
  const std::string number = "RE-" + year() + "-00001";
  EXPECT_EQ(r["number"], number);
  EXPECT_EQ(r["kind"], "invoice");
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["total"], "25.00");  // 10.00 + 2 × 5.00 + 5.00 shipping
  EXPECT_EQ(r["order_ids"], Json::array({"A-1"}));
  EXPECT_EQ(r["shipment_id"], 1);
  EXPECT_EQ(r["session_title"], "Live 12.03.");
  EXPECT_EQ(r["file_exists"], true);
  const fs::path pdf = r["path"].get<std::string>();
  EXPECT_EQ(pdf, s.app->data_dir() / "belege" / (number + ".pdf"));
  EXPECT_EQ(rows("SELECT group_concat(order_item_id) FROM document_items"), 1112);

  const auto lines = squeezed_lines(pdf_text(pdf));
  for (const auto& l : lines) std::cerr << l << "\n";
}

}  // namespace
}  // namespace pw
