#pragma once
// A shipment as the Sendcloud calls about it need it: the buyer's delivery
// address, the parcel's measures, its state, the provider's id and the value
// of the goods it carries.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "shipping/address.h"

namespace pw::shipping {

struct ShipmentDetails {
  Address recipient;
  std::optional<double> weight_kg, length_cm, width_cm, height_cm;
  std::string status;  // draft, purchased, printed, reported, cancelled
  std::optional<std::string> provider_shipment_id;
  int64_t goods_cents = 0;       // every item counts at least once
  std::string currency = "EUR";  // of the last item read
};

// Under the caller's Db lock. A shipment without a row, or whose buyer row is
// missing, fails with "Sendung existiert nicht (mehr).".
Result<ShipmentDetails> load_shipment_details(db::Connection& conn, int64_t shipment_id);

}  // namespace pw::shipping
