#pragma once
// Cancelled sales inside a shipment: a label bought for one ships goods the
// buyer will not pay for, so buying it needs the seller's confirmation.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace pw::shipping {

// eBay order ids of the cancelled orders whose items are in the shipment,
// in ascending order.
Result<std::vector<std::string>> cancelled_orders_in_shipment(db::Connection& conn, int64_t shipment_id);

// Fails with a German question naming the cancelled orders unless the
// shipment holds none or the seller has confirmed.
Status check_cancelled_orders_before_purchase(db::Connection& conn, int64_t shipment_id, bool confirmed);

}  // namespace pw::shipping
