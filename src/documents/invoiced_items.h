#pragma once
// One invoice per sale: an order item that stands on an invoice not cancelled
// by a credit note is not invoiced again, whatever the scope asked for (a
// buyer in a show, a buyer in all shows, a shipment). Issuing asks here which
// invoices already hold the items it would cover.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace pw::documents {

// An invoice that holds some of the items asked about.
struct StandingInvoice {
  int64_t id = 0;
  std::string number;
  // The eBay order numbers of the asked items on it, by running number, each once.
  std::vector<std::string> order_numbers;
  // It holds exactly the asked items, no more and no fewer.
  bool covers_exactly = false;
};

// The invoices not cancelled by a credit note that hold any of the items,
// oldest first; empty when none does.
Result<std::vector<StandingInvoice>> invoices_holding(db::Connection& conn, const std::vector<int64_t>& item_ids);

// "Bestellung A-1 steht schon auf RE-2026-00001 — erst stornieren." for the
// invoices that stand in the way of a new one.
std::string already_invoiced_message(const std::vector<StandingInvoice>& standing);

}  // namespace pw::documents
