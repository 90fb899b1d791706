#pragma once
// The pack station: scanning an item into the parcel, ticking items packed or
// deferred by hand, a buyer's packing progress, and finishing a buyer into a
// draft shipment.
//
// An item's packing state is two nullable times on order_items: packed_at and
// deferred_at. Every write here that sets one clears the other, so an item is
// open, packed or deferred, never packed and deferred at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "core/clock.h"
#include "core/json.h"
#include "db/db.h"

namespace pw::commands {

// A buyer's packing progress, optionally within one session. Counts item rows
// (not quantities) of the buyer's orders that are not cancelled.
struct PackProgress {
  int64_t packed = 0;    // items with a packed time
  int64_t deferred = 0;  // items without a packed time but with a deferred time
  int64_t total = 0;     // all items
};

// needs_confirmation: the item's order is cancelled, has a cancellation
// request or is unpaid; nothing written until the scan is confirmed.
enum class PackScanStatus { ok, already_packed, wrong_customer, wrong_session, unknown, needs_confirmation };

// The item a scan found.
struct ScannedItem {
  int64_t id = 0;
  std::optional<int64_t> sequence_no;
  std::string title;
  int64_t buyer_id = 0;
  std::string buyer_username;
  std::optional<int64_t> session_id;
  std::optional<std::string> packed_at;  // in an ok reply the time just written
  std::string payment_status;            // of the item's order
};

struct PackScanResult {
  PackScanStatus status = PackScanStatus::unknown;
  std::string message;  // one line for the pack view's banner
  std::optional<ScannedItem> item;
  std::optional<PackProgress> progress;
};

// What finishing a buyer left behind.
struct PackFinishResult {
  int64_t shipment_id = 0;
  int64_t items = 0;          // items linked to the new shipment
  int64_t orders_packed = 0;  // orders whose status changed to 'packed'
  std::optional<std::string> delivery_note;  // number of the delivery note issued, if any
  bool delivery_note_queued = false;         // a 'delivery_note' print job was queued
  std::optional<std::string> delivery_note_error;
  int64_t cancelled_left_out = 0;  // packed items of cancelled orders not put into the shipment
};

std::string_view pack_scan_status_text(PackScanStatus status);

// JSON objects with the members in field order (found by nlohmann's ADL).
void to_json(Json& j, const PackProgress& p);
void to_json(Json& j, const ScannedItem& item);
void to_json(Json& j, const PackScanResult& r);
void to_json(Json& j, const PackFinishResult& r);

// "#" and the running number with at least three digits (#005, #1234); "#---" without one.
std::string format_sequence_tag(std::optional<int64_t> sequence_no);

// The progress of one buyer, within one session or (none) over all sessions.
Result<PackProgress> load_pack_progress(db::Connection& conn, int64_t buyer_id, std::optional<int64_t> session_id);

// One scan at the pack station. Holds Db's lock from the first query to the
// last, so two scans of the same item (scanner and phone at once) are
// serialised and the second one answers already_packed.
// Another buyer's item answers wrong_customer only while `buyer_id` still has
// something to pack (an open item, or a packed one outside a shipment); once
// that buyer's parcel is made, the scan is judged as without a buyer.
// `confirmed` packs an item of a cancelled, cancel-requested or unpaid order
// that an unconfirmed scan only warns about.
Result<PackScanResult> pack_scan_body(db::Db& db, std::optional<int64_t> session_id, std::optional<int64_t> buyer_id,
                                      std::string_view code, bool confirmed = false);

// Turns the buyer's packed, unshipped items into one draft shipment.
// A delivery note it issues is dated by `clock`.
Result<PackFinishResult> pack_finish_body(db::Db& db, const std::filesystem::path& data_dir, const Clock& clock,
                                          int64_t buyer_id, std::optional<int64_t> session_id,
                                          std::optional<double> weight_kg);

// The lookups of the scan's hot path and of finishing, for checks of their
// query plans.
namespace pack_sql {
extern const std::string_view kItemBySequence;
extern const std::string_view kItemById;
extern const std::string_view kStillToPack;
extern const std::string_view kProgress;
extern const std::string_view kFinishItems;
}  // namespace pack_sql

CommandResult pack_scan(App& app, const Args& args);
CommandResult pack_set_packed(App& app, const Args& args);
CommandResult pack_set_deferred(App& app, const Args& args);
CommandResult pack_progress(App& app, const Args& args);
CommandResult pack_finish(App& app, const Args& args);

}  // namespace pw::commands
