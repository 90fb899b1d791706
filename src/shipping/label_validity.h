#pragma once
// Whether a bought label still counts: the marks a cancellation leaves on its
// shipment until Sendcloud says how it ended, and why a label that is void,
// or may be, must go neither to a printer nor to eBay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"

namespace pw::shipping {

// shipments.cancel_requested: 0 while no cancellation is open, else why it
// is open. The label is not offered as valid while one is.
inline constexpr int64_t kCancelAccepted = 1;  // Sendcloud took it, the carrier has not finished
inline constexpr int64_t kCancelUnclear = 2;   // sent without a clear answer
inline constexpr int64_t kCancelNotFound = 3;  // the last check got 404: Sendcloud no longer holds the shipment

// A shipment's state as far as its label's validity goes.
struct LabelState {
  std::string status;
  int64_t cancel_mark = 0;
};
// Under the caller's Db lock; none when the shipment is gone.
Result<std::optional<LabelState>> load_label_state(db::Connection& conn, int64_t shipment_id);

// What a label is about to be used for.
enum class LabelUse { Print, Report };

// Why the label of a shipment in this state must not be used so: it was
// cancelled, or a cancellation is open; none while it is valid. The page
// hides the buttons, but a second tab or an old list can still ask.
std::optional<AppError> void_label_refusal(std::string_view status, int64_t cancel_mark, LabelUse use);

}  // namespace pw::shipping
