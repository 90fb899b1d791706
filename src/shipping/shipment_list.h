#pragma once
// The shipping view's list: every shipment of a session (or of all) with its
// buyer, parcel, Sendcloud state, label, goods value, and its newest invoice
// and delivery note.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::shipping {

// Newest first (ties: the higher id first); none lists all sessions, also
// shipments without one. A row that cannot be read ends the list.
Result<Json> list_shipments(db::Connection& conn, std::optional<int64_t> session_id);

// Goods value of a shipment from its "price*quantity,..." list, as decimal
// text with two places. A missing or unreadable quantity counts 1.
std::string goods_value_text(std::string_view goods);

}  // namespace pw::shipping
