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

// The goods value of a shipment, summed item by item: each stored price
// read by parse_amount, times its quantity (an unreadable one counts 1, 0
// adds nothing, a negative one counts negative).
class GoodsValue {
 public:
  void add(std::string_view unit_price, std::string_view quantity);
  // Decimal text with two places; an absurd total is clamped to the 64-bit
  // range of a money amount.
  std::string text() const;

 private:
  // Wide enough that no stored amount or quantity can overflow the sum.
  __int128 cents_ = 0;
};

}  // namespace pw::shipping
