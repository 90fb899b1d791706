#pragma once
// What happens to a shipment after (or instead of) the purchase: its label
// fetched again or printed again, its label cancelled at Sendcloud, a draft
// discarded.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "shipping/sendcloud_pickups.h"
#include "printing/zpl.h"

namespace pw {
class App;
}

namespace pw::shipping {

// Downloads the label of a shipment known to Sendcloud again, stores it and
// queues one print job; the file's path. A cancelled label, or one whose
// cancellation is under way, is refused.
Result<std::string> fetch_shipping_label(App& app, int64_t shipment_id);

// Queues the stored label file for printing once more; the job's id. Refused
// like fetch_shipping_label for a void label.
Result<int64_t> print_shipping_label(App& app, int64_t shipment_id);

// What "Anzeigen" shows of a stored label. A PDF is opened by the system's
// viewer; a ZPL program is no picture any viewer knows, so the page shows
// its texts and the program itself.
struct LabelPreview {
  std::string format;  // "pdf" or "zpl"
  std::string path;
  std::vector<printing::ZplField> fields;  // ZPL only
  std::string program;                     // ZPL only, at most kPreviewBytes of it
  bool cut = false;                        // the program is longer than that
};
inline constexpr size_t kPreviewBytes = 256 * 1024;
Result<LabelPreview> shipping_label_preview(App& app, int64_t shipment_id);

// Cancels the label at Sendcloud, then marks the shipment 'cancelled' with
// tracking_reported 0; everything else of it stays. When Sendcloud accepts
// but has not finished, or the request got no clear answer, the shipment
// keeps its state with its cancellation open (cancel_requested, see
// label_validity.h), and the next call asks Sendcloud how the cancellation
// ended. Only Sendcloud's word changes that mark: a refusal clears it and
// leaves the label valid, with Sendcloud's text in label_error; a check that
// gets no answer leaves it; a check answered 404 (Sendcloud no longer holds
// the shipment) says so and records it, for close_lost_cancellation.
Result<CancelOutcome> cancel_shipment(App& app, int64_t shipment_id);

// Closes an open cancellation whose last check Sendcloud answered 404, once
// the seller has found the shipment cancelled or gone in Sendcloud's panel:
// the shipment counts as cancelled, as after Sendcloud's own word. Any other
// shipment is refused and left as it is.
Status close_lost_cancellation(App& app, int64_t shipment_id);

// Discards a shipment without a valid label ('draft' or 'cancelled'): its
// items become free again, its label print jobs go, documents issued for it
// lose their link to it. All of it or nothing. A purchase of it that may have
// bought a label is settled at Sendcloud first (settle_open_purchase): a
// label found there is taken over and the shipment stays.
Status delete_draft_shipment(App& app, int64_t shipment_id);

}  // namespace pw::shipping
