#pragma once
// Storing fetched orders: buyers by (account, user name), new orders filed
// into the open sales session (or, when they arrive late, into the show
// their sale time belongs to), running numbers drawn from that session's
// counter, and optionally one sale-label print job per new line of a sale
// of the show that is on and not cancelled.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"
#include "ebay/order_fetch.h"

namespace pw::sync {

struct ImportCounts {
  int64_t new_orders = 0;
  int64_t new_items = 0;
  int64_t updated_orders = 0;
  int64_t enqueued_labels = 0;
};

// An order joins the open session when it was created less than this many
// seconds after the session's newest order.
inline constexpr int64_t kSessionGapSeconds = 14400;

// One line of a left-out order, as eBay sent it.
struct LeftOutItem {
  std::string title;
  int64_t quantity = 1;
};

// An order that was fetched but could not be stored: why (the database's
// words), and what the seller knows it by.
struct LeftOutOrder {
  std::string external_id;
  std::string reason;
  std::string buyer_username;
  std::optional<std::string> buyer_name;
  std::optional<std::string> total;
  std::optional<std::string> currency;
  std::vector<LeftOutItem> items;
};

// What an import did. On a connection in autocommit mode every order gets a
// transaction of its own: an order whose own rows break a constraint is
// rolled back, logged and left out, and the import goes on with the next
// one; any other failure stops it. counts covers the committed orders;
// left_out the orders skipped that way; error the failure that stopped it.
struct ImportOutcome {
  ImportCounts counts;
  std::vector<LeftOutOrder> left_out;
  std::optional<AppError> error;
};
ImportOutcome import_each_order(db::Connection& conn, int64_t account_id, bool queue_labels,
                                const std::vector<ebay::RemoteOrder>& orders);

// The ImportCounts as the page receives them.
Json import_counts_to_json(const ImportCounts& counts);

// The caller holds the Db lock for the whole call. Orders are handled oldest
// first, each in a transaction of its own as above; when the caller has
// already begun a transaction the import runs inside it, the first failure
// ends it and the caller decides about the whole set (one commit instead of
// one per order). The counts, or the first failure; an order left out counts
// as a failure here, named in the text.
Result<ImportCounts> import_orders(db::Connection& conn, int64_t account_id, bool queue_labels,
                                   const std::vector<ebay::RemoteOrder>& orders);

// A sale may be dated at most this far after the computer's clock (clocks
// differ a little). One dated later cannot be true: stored, it would be the
// newest sale, after which every sale of the show on now would count as late.
inline constexpr std::chrono::hours kSaleAheadOfClock{24};

// Moves the fetched orders whose sale lies more than kSaleAheadOfClock after
// `now` (the App's clock) to the rejected ones, with the reason the seller
// reads; the order of the others stays.
void set_aside_impossible_sale_dates(ebay::FetchedOrders& fetched, std::chrono::system_clock::time_point now);

// A unit price as stored: a readable number with exactly two decimals
// ("12.5" → "12.50"), any other text trimmed but unchanged, none as none.
std::optional<std::string> normalize_unit_price(const std::optional<std::string>& price);

}  // namespace pw::sync
