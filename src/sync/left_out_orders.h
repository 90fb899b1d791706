#pragma once
// Orders eBay sent that could not be stored (their own rows break a
// constraint, say a line item id given twice, or they carry no sale time
// that can be true). The sync moves on without them, keeps them here with
// the reason and asks eBay for exactly these ids on later runs, a bounded
// number each run, until they arrive or the seller dismisses them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"
#include "ebay/order_fetch.h"
#include "sync/order_import.h"

namespace pw::sync {

// Asked for again in one run at most: two calls of eBay's order search. With
// more waiting, the runs take them in turn, those tried longest ago first.
inline constexpr size_t kLeftOutAskedPerRun = 2 * ebay::kOrderIdsPerCall;
// Listed for the page at most, the oldest; the count says how many wait.
inline constexpr size_t kLeftOutListed = 10;

// Records the orders of one import that were left out, tried `now` (the
// App's clock): a new one as first seen then, a known one with the newest
// reason. A dismissed order stays dismissed.
Status remember_left_out(db::Connection& conn, int64_t account_id, const std::vector<LeftOutOrder>& left_out,
                         std::chrono::system_clock::time_point now);

// Records the orders eBay sent in a form that could not be used, with the
// reason as the mapping gave it; those without an id cannot be asked for
// again and are not recorded here.
Status remember_rejected(db::Connection& conn, int64_t account_id, const std::vector<ebay::RejectedOrder>& rejected,
                         std::chrono::system_clock::time_point now);

// Forgets the account's left-out orders that are stored by now.
Status forget_arrived(db::Connection& conn, int64_t account_id);

// The ids to ask eBay for again in this run: at most kLeftOutAskedPerRun of
// the account's left-out, not dismissed orders, those tried longest ago
// first (then the oldest).
Result<std::vector<std::string>> left_out_ids(db::Connection& conn, int64_t account_id);

// These ids were asked for `now`: they wait behind the others.
Status mark_tried(db::Connection& conn, int64_t account_id, const std::vector<std::string>& ids,
                  std::chrono::system_clock::time_point now);

// The account's left-out, not dismissed orders as the page shows them, the
// oldest kLeftOutListed: [{external_id, reason (German), first_seen_at,
// buyer_username, buyer_name, total, currency, items: [{title, quantity}]}].
Result<Json> left_out_json(db::Connection& conn, int64_t account_id);
// How many of them wait in all.
Result<int64_t> left_out_count(db::Connection& conn, int64_t account_id);

// The seller gives up on an order: it is no longer asked for or shown.
// False when no such order waits.
Result<bool> dismiss_left_out(db::Connection& conn, const std::string& external_id);

}  // namespace pw::sync
