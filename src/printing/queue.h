#pragma once
// The print queue: the one background worker that prints what the rest of
// the program puts into print_jobs (sale labels, test labels, shipping
// labels, delivery notes), retries failures on a growing ladder of delays and
// tells the page the new counts ("print-status") after every tick that took a
// job.
//
// Db is held only in short phases (selecting jobs, reading an item, recording
// an outcome, reading the counts); labels are rendered and printers driven
// with it released. A job that CUPS accepted is marked done in the very next
// Db hold, before anything else happens, so that a retry never sends it twice.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app_error.h"
#include "core/time_text.h"
#include "system/printers.h"

namespace pw {
class App;
}

namespace pw::printing {

// One due job as a tick reads it.
struct PendingJob {
  int64_t id = 0;
  std::string kind;  // item_label, test_label, shipping_label, delivery_note
  int64_t ref_id = 0;
  int64_t attempts = 0;
  std::optional<std::string> payload_path;
};

inline constexpr int64_t kMaxPrintAttempts = 5;
inline constexpr int64_t kPrintBatchSize = 10;
inline constexpr std::chrono::seconds kPauseBetweenTicks{1};

// The wait before the next attempt, by the attempts made before the one that
// just failed: 5 s, 15 s, 60 s, then 180 s.
std::chrono::seconds retry_delay(int64_t attempts_before);

// Called once by the setup step: starts the worker on a thread of its own and
// returns at once.
void start_print_queue(App& app);
// One tick, a pause of one second, the next tick — until the App ends. A
// failed tick is logged ("Druckqueue: {}") and the next one follows.
void print_queue_worker(App& app, std::stop_token stop);
// One tick, on the App's clock (tests step theirs through the retry ladder
// and the batch gate): the number of due jobs taken, or the error that ended
// it. A stop request is honoured between jobs (the rest stay pending for
// later).
Result<int64_t> process_print_queue(App& app, std::stop_token stop = {});

// Succeeds without a printer name; with one, fails with "Drucker „{}“: {}"
// when the printer reports a problem.
Status check_printer_ready(const std::optional<std::string>& printer);

// The page size of a PDF shipping label: its first page's media box as the
// file declares it; 105 × 148 mm when the file cannot be read, declares no
// box or a side is 10 mm or less. A file whose structure inflates beyond
// system::kPageBoxInflateLimit is refused with a German text that tells the
// seller what to do; its job fails at once, since no retry reads it better.
Result<system::PaperSize> shipping_label_page_size(const std::filesystem::path& path);

}  // namespace pw::printing
