#pragma once
// The figures of the analytics view: per session (or all sessions) the
// counts, revenue and progress of the counted orders, the best customers,
// and over the whole database how many buyers came back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "db/sqlite.h"

namespace pw::commands {

// One of the best customers; fields in reply order.
struct TopCustomer {
  int64_t buyer_id = 0;
  std::string username;                    // the buyer's eBay user name
  std::optional<std::string> full_name;
  int64_t orders = 0;
  int64_t items = 0;
  std::string revenue;                     // money text ("12.50")
};

// The reply of session_analytics; fields in reply order.
struct SessionAnalytics {
  int64_t orders = 0;
  int64_t items = 0;
  int64_t buyers = 0;
  std::string revenue;
  double avg_items_per_buyer = 0;
  std::string avg_order_value;
  double auction_share_percent = 0;
  int64_t printed_items = 0;
  int64_t unprinted_items = 0;
  int64_t packed_items = 0;
  std::vector<TopCustomer> top_customers;
  int64_t one_time_buyers = 0;
  int64_t returning_buyers = 0;
  double repeat_rate_percent = 0;
  int64_t sessions_total = 0;
};

// Counted orders are those not cancelled (pending and paid alike) of the
// session, or of every session and none when session_id is empty. Reads only.
Result<SessionAnalytics> compute_session_analytics(db::Connection& conn, std::optional<int64_t> session_id);

Json to_json(const TopCustomer& c);
Json to_json(const SessionAnalytics& a);

CommandResult session_analytics(App& app, const Args& args);

}  // namespace pw::commands
