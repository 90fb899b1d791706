#pragma once
// Carrier pickups: the shipments with a bought label that wait for one,
// grouped per carrier; booking one pickup per carrier at Sendcloud; the
// stored pickups, their refresh and their local discard.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/sqlite.h"

namespace pw {
class App;
}

namespace pw::shipping {

struct PickupRow {
  int64_t id = 0;
  std::string provider;
  std::optional<std::string> provider_pickup_id;
  std::string carrier_code;
  std::string status;  // requested, confirmed, failed, cancelled
  std::optional<std::string> provider_status;
  std::string start_at, end_at;  // UTC "YYYY-MM-DD HH:MM:SS"
  int64_t parcel_count = 0;
  double total_weight_kg = 0;
  std::optional<std::string> reference;
  std::optional<std::string> tracking_number;
  std::optional<std::string> error;
  std::string created_at;
};
Json pickup_row_to_json(const PickupRow& row);

// "Abholauftrag existiert nicht (mehr)." when there is no such row.
Result<PickupRow> load_pickup(db::Connection& conn, int64_t pickup_id);
// The latest time windows first; a negative limit lists every row.
Result<std::vector<PickupRow>> list_pickups(db::Connection& conn, int64_t limit);
// Asks Sendcloud for the pickup's state and stores it (Db is not held
// across the call).
Result<PickupRow> refresh_pickup(App& app, int64_t pickup_id);
// Frees the pickup's shipments for a new booking and marks it cancelled;
// Sendcloud is not told.
Status discard_pickup(db::Connection& conn, int64_t pickup_id);

struct PickupGroup {
  std::string carrier_code;
  std::vector<int64_t> shipment_ids;  // ascending
  uint32_t parcel_count = 0;
  double total_weight_kg = 0;  // a missing weight counts 0
  bool supported = false;      // Sendcloud takes pickup orders for the carrier
};
// The waiting shipments (bought at Sendcloud, not cancelled, no pickup yet,
// with a carrier) per carrier, ascending by carrier code.
Result<std::vector<PickupGroup>> load_pickup_groups(db::Connection& conn);
// Keeps the groups whose code equals a listed one exactly; all without a list.
std::vector<PickupGroup> filter_pickup_groups(std::vector<PickupGroup> groups,
                                              const std::optional<std::vector<std::string>>& carriers);

// The waiting groups, the next working day and whether the sender address is
// complete. Needs no keys and no network.
Result<Json> pickup_preview(db::Connection& conn, UtcTime now);

struct PickupBooking {
  std::string date, from, until;  // "YYYY-MM-DD", "HH:MM", "HH:MM" local time
  std::optional<std::vector<std::string>> carriers;
};
// Books one pickup per waiting carrier, one carrier after the other, and
// answers one outcome per carrier. Only one booking runs in the program at a
// time, so two overlapping calls never book the same shipments twice. A
// window that has ended by the App's clock is refused.
Result<Json> create_pickups(App& app, const PickupBooking& booking);

}  // namespace pw::shipping
