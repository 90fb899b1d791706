#pragma once
// Bought labels on disk: the file "versand_{id}.pdf|zpl" in the folder
// "labels" of the data directory, its path, format and last download error
// on the shipment row, and the print job that prints it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "printing/print_settings.h"
#include "shipping/label_download.h"
#include "shipping/sendcloud_client.h"

namespace pw {
class App;
}

namespace pw::shipping {

// ZPL exactly when the text is "zpl" (no other case, no blanks); else PDF.
LabelFormat label_format_from(const std::optional<std::string>& text);

// The format to buy or fetch: the caller's explicit choice ("zpl" exactly
// for ZPL), else ZPL only when the shipping-label printer takes it. Asks
// CUPS about that printer: call without Db's lock.
LabelFormat shipping_label_format(const std::optional<std::string>& asked, const printing::PrintSettings& settings);

// A stored label handed to the print queue, or the reason it cannot go to
// any printer (then nothing is queued).
struct QueuedLabel {
  std::optional<int64_t> job;
  std::optional<std::string> print_problem;
};
// Queues the stored label file unless it cannot go to a printer with these
// settings. Takes Db's lock only for the insert: the caller must not hold it.
Result<QueuedLabel> queue_stored_label(App& app, int64_t shipment_id, const std::string& path,
                                       const printing::PrintSettings& settings);

// Queues a 'shipping_label' print job for the file (under the caller's Db
// lock) while the shipment's label is valid; the new job's id. A label that
// is cancelled, or whose cancellation is open, is refused.
Result<int64_t> enqueue_shipping_label_job(db::Connection& conn, int64_t shipment_id, std::string_view path);

// Downloads the label and stores it: the file is written under a temporary
// name and renamed, then the row gets path and format and loses its label
// error. A failed download is recorded in label_error (and given back).
// Takes Db's lock only around its own updates: the caller must not hold it.
Result<std::string> fetch_and_store_label(App& app, const SendcloudClient& client, int64_t shipment_id,
                                          std::string_view parcel_id, LabelFormat format);

// Takes the shipment's label jobs that wait (pending or failed) out of the
// queue, under the caller's Db lock; the printed ones stay as history.
Status drop_waiting_label_jobs(db::Connection& conn, int64_t shipment_id);

// Records a failure's German text in the shipment's label_error.
Status record_label_error(App& app, int64_t shipment_id, const AppError& error);

}  // namespace pw::shipping
