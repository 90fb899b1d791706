#pragma once
// Reporting a bought label's tracking number to eBay, order by order, after
// which the shipment counts as reported and its orders as shipped.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"

namespace pw {
class App;
}

namespace pw::shipping {

// eBay's carrier code for a Sendcloud carrier code (lower-cased first); a
// carrier eBay has no name for is sent lower-cased as it is.
std::string ebay_carrier_code(std::string_view carrier);

// One upload per eBay order of the shipment (ascending order id), stopping at
// the first failure with nothing written. Answers shipment_id and
// orders_reported.
Result<Json> report_shipment_tracking(App& app, int64_t shipment_id);

}  // namespace pw::shipping
