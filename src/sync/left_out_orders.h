#pragma once
// Orders eBay sent that could not be stored (their own rows break a
// constraint, say a line item id given twice, or they carry no readable sale
// time). The sync moves on without them, keeps them here with the reason
// and asks eBay for exactly these ids on every later run, until they arrive
// or the seller dismisses them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"
#include "ebay/order_fetch.h"
#include "sync/order_import.h"

namespace pw::sync {

// Records the orders of one import that were left out: a new one with the
// time it was first seen, a known one with the newest reason. A dismissed
// order stays dismissed.
Status remember_left_out(db::Connection& conn, int64_t account_id, const std::vector<LeftOutOrder>& left_out);

// Records the orders eBay sent in a form that could not be read, with the
// reason as the mapping gave it; those without an id cannot be asked for
// again and are not recorded here.
Status remember_rejected(db::Connection& conn, int64_t account_id, const std::vector<ebay::RejectedOrder>& rejected);

// Forgets the account's left-out orders that are stored by now.
Status forget_arrived(db::Connection& conn, int64_t account_id);

// The ids to ask eBay for again: the account's left-out, not dismissed
// orders, oldest first.
Result<std::vector<std::string>> left_out_ids(db::Connection& conn, int64_t account_id);

// The account's left-out, not dismissed orders as the page shows them:
// [{external_id, reason (German), first_seen_at, buyer_username, buyer_name,
// total, currency, items: [{title, quantity}]}], oldest first.
Result<Json> left_out_json(db::Connection& conn, int64_t account_id);

// The seller gives up on an order: it is no longer asked for or shown.
// False when no such order waits.
Result<bool> dismiss_left_out(db::Connection& conn, const std::string& external_id);

}  // namespace pw::sync
