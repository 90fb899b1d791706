#pragma once
// Orders as fetched from a sales platform, before they are stored: what the
// order import consumes. The test-data generator builds the same records, so
// made-up sales take exactly the path of real ones. Also the fetch itself:
// eBay's orders changed since a time, page by page, mapped to these records.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.h"

namespace pw::ebay {
struct EbayContext;

using TimePoint = std::chrono::system_clock::time_point;  // UTC

// One sold line of an order.
struct RemoteLineItem {
  std::string external_id;  // unique within its order
  std::optional<std::string> item_id;
  std::optional<std::string> sku;
  std::string title;
  int64_t quantity = 1;
  std::optional<std::string> unit_price;   // decimal text as sent
  std::optional<std::string> sold_format;  // "AUCTION" or "FIXED_PRICE"
  std::optional<TimePoint> sold_at;
};

struct RemoteOrder {
  std::string external_id;
  TimePoint created_at;
  std::optional<TimePoint> modified_at;
  std::string buyer_username;
  std::optional<std::string> full_name, company, street, street_extra, postal_code, city, state_province,
      country_code, email, phone;
  std::string payment_status = "pending";  // "pending", "paid", "cancel_requested" or "cancelled"
  std::optional<std::string> total;         // decimal text as sent
  std::optional<std::string> currency;
  std::vector<RemoteLineItem> items;
  std::string raw_json;
};

// An element of eBay's "orders" array that is no usable order, and why: its
// id when it has one (an orderId string), so it can be named and asked for
// again; the reason as the seller reads it.
struct RejectedOrder {
  std::optional<std::string> external_id;
  std::string reason;
};

// One element of eBay's "orders" array, or why it is no usable order (no
// orderId string, or no readable creationDate).
std::expected<RemoteOrder, RejectedOrder> map_order(const nlohmann::json& element);
// One element of an order's "lineItems"; none without a lineItemId string.
std::optional<RemoteLineItem> map_line_item(const nlohmann::json& element, TimePoint sold_at);

// The context's access token, when it was issued by the context's environment
// and has more than 120 seconds left; never refreshes.
Result<std::string> require_access_token(const ebay::EbayContext& ctx);

// What one fetch brought. When it stopped at its page limit before the end,
// next_offset is where the same window goes on. rejected: the elements
// that were no usable order.
struct FetchedOrders {
  std::vector<RemoteOrder> orders;
  std::optional<int64_t> next_offset;
  std::vector<RejectedOrder> rejected;
};

// The orders changed since the given time, in eBay's order, page after page
// from `offset` on (the environment's page size, at most its page limit).
Result<FetchedOrders> fetch_orders(const ebay::EbayContext& ctx, TimePoint since, int64_t offset = 0);

// eBay answers at most this many ids in one call of the order search.
inline constexpr size_t kOrderIdsPerCall = 50;
// Exactly these orders, asked for by id (in calls of kOrderIdsPerCall);
// ids eBay does not know are missing from the answer.
Result<FetchedOrders> fetch_orders_by_id(const ebay::EbayContext& ctx, const std::vector<std::string>& order_ids);

// eBay's time form: "2026-05-03T18:04:05.120Z" (UTC, milliseconds).
std::string ebay_time_text(TimePoint t);

}  // namespace pw::ebay
