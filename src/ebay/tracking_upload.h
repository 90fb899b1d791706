#pragma once
// Telling eBay that lines of an order were shipped, with carrier and
// tracking number (a shipping fulfillment of that order).
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace pw::ebay {
struct EbayContext;

// One upload for one order; each line item id is reported with quantity 1.
// Success only on eBay's 201. Writes nothing to the database.
Status upload_tracking(const ebay::EbayContext& ctx, std::string_view order_id,
                       const std::vector<std::string>& line_item_ids, std::string_view carrier_code,
                       std::string_view tracking_number);

}  // namespace pw::ebay
