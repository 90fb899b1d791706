#pragma once
// The orders of the sales sessions and the buyers behind them, as the live
// view, buyer view and packing mode read them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::commands {

struct OrderItemRow {
  int64_t id = 0;
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t quantity = 0;
  std::optional<std::string> unit_price;
  std::optional<std::string> sold_format;
  std::optional<std::string> sold_at;
  std::optional<std::string> storage_slot;
  std::optional<std::string> printed_at;
  std::optional<std::string> packed_at;
  std::optional<std::string> print_status;  // of the newest sale-label job
  std::optional<std::string> print_error;   // why that job's last attempt failed
  std::optional<std::string> deferred_at;
  std::optional<int64_t> shipment_id;
  std::string payment_status;  // of the item's order: pending, paid, cancel_requested or cancelled
  std::optional<std::string> invoice_number;  // the invoice not cancelled by a credit note that holds it
};

struct OrderRow {
  int64_t id = 0;
  std::string external_id;
  std::optional<int64_t> session_id;
  int64_t buyer_id = 0;
  std::string buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> buyer_city;
  std::optional<std::string> buyer_country;
  std::string created_at_remote;
  std::string payment_status;
  std::string status;
  std::optional<std::string> total_amount;
  std::string currency;
  // filed into the show of its sale after a later show had begun; it got no
  // automatic sale label
  bool filed_late = false;
  std::vector<OrderItemRow> items;
};

struct CustomerGroup {
  int64_t buyer_id = 0;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> city;
  std::optional<std::string> country_code;
  int64_t order_count = 0;
  int64_t cancelled_orders = 0;  // of order_count: those the total leaves out
  int64_t item_count = 0;        // quantities added
  std::string total;             // money text; cancelled orders left out
  std::string currency;
  std::vector<int64_t> sequence_numbers;
  std::vector<OrderItemRow> items;
};

// The orders of one session (none: of all sessions, including orders outside
// any session), newest first, each with its items by running number. Two
// queries whatever the number of orders. The caller holds the Db lock.
Result<std::vector<OrderRow>> load_orders_with_items(db::Connection& conn, std::optional<int64_t> session_id);

// The texts of the list queries, for checks of their query plans.
struct ListQueries {
  std::string_view sessions, revenue, orders_all, orders_of_session, items_all, items_of_session;
};
ListQueries list_queries();

// One buyer group per buyer of the orders, most items first.
std::vector<CustomerGroup> group_by_customer(std::vector<OrderRow> orders);

Json to_json(const OrderItemRow& item);
Json to_json(const OrderRow& order);
Json to_json(const CustomerGroup& group);

CommandResult list_orders(App& app, const Args& args);
CommandResult list_customer_groups(App& app, const Args& args);

}  // namespace pw::commands
