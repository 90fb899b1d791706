#pragma once
// Decisions about printers that need no printing system: which paper of a
// driver's list takes a label, what kind of printer a queue is, and what its
// state words mean for the seller. The CUPS layer (platform/printers.h)
// gathers the inputs; everything here is a plain function of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"

namespace pw::system {

// One paper that a queue's driver offers.
struct PrinterPaper {
  std::string id;    // the media keyword a job names it by (PPD PageSize or PWG name)
  std::string name;  // the driver's display name
  float width_mm = 0;
  float height_mm = 0;
};

// How the paper for a label was found, in the order the choice tries them.
// For a driver without a free format: LargerPaper, a listed paper that holds
// the label, which is then printed at its own size, unscaled; NoFittingPaper
// when no listed paper holds it, so the driver cannot print that size.
enum class PaperChoiceKind { DriverDefault, RollSameWidth, ExactSize, FreeFormat, LargerPaper, NoFittingPaper };

struct PaperChoice {
  PaperChoiceKind kind = PaperChoiceKind::FreeFormat;
  std::string media;  // the driver's paper that was chosen (or the custom size)
  // What the job asks for: the chosen paper when it is the label's own size,
  // else the label's own size as a custom size. A label keeps its width and
  // length whatever paper was found: a 4 × 6 in label on a 4 × 5 in default
  // paper, or on a continuous roll of its width, must not come out 127 mm
  // or two metres long.
  std::string job_media;
};

// The name the log shows for a choice ("Standardpapier des Treibers", …).
std::string_view paper_choice_name(PaperChoiceKind kind);

// Widths and heights match within this many millimetres, inclusive.
inline constexpr float kPaperTolerance = 1.5f;

// Picks the paper for a wanted size from the driver's list; current_media is
// the driver's current (default) paper. Papers are never considered turned.
// A driver without a free format ignores a custom size and prints on its
// paper's own length (a label on a continuous roll came out 25 mm long): it
// gets a listed paper of the label's size, else the current paper or the
// smallest listed one that holds the label (LargerPaper), else NoFittingPaper.
PaperChoice choose_paper(const std::vector<PrinterPaper>& papers, std::string_view current_media, float width_mm,
                         float height_mm, bool free_format = true);

// Why a driver without a free format cannot print a label of this size, and
// how to fix it; names the driver's papers of the label's width, if any.
AppError no_fitting_paper_error(std::string_view printer, const std::vector<PrinterPaper>& papers, float width_mm,
                                float height_mm);

// A size the driver does not list, as CUPS takes it: Custom.{W}x{H}mm in
// tenths of a millimetre ("Custom.101.6x152.4mm", "Custom.210x297mm").
std::string custom_media(float width_mm, float height_mm);

// "CUPS-Druck: Papier {} ({}) für {} × {} mm; Treiber kennt {} Formate"
std::string paper_choice_log_line(const PaperChoice& choice, float width_mm, float height_mm, size_t paper_count);

// What kind of printer a queue is, from its papers first and its name second;
// whether it takes ZPL, or is known not to, comes from its name alone, as
// drivers do not say.
struct PrinterInfo {
  std::string name;
  std::string printer_class;  // "label_roll", "thermo4x6", "office" or "unknown"
  std::string hint;
  float max_width_mm = 0;
  bool supports_a4 = false;
  bool supports_4x6 = false;
  bool zpl = false;     // the name marks a Zebra-compatible printer
  bool no_zpl = false;  // the name marks a label printer that prints no ZPL (Dymo, Brother QL)
};

PrinterInfo classify_printer(std::string_view name, const std::vector<PrinterPaper>& papers);
Json printer_info_to_json(const PrinterInfo& info);

// A queue's state as the seller sees it. problem is none when it can print.
struct PrinterStatus {
  std::string name;
  bool found = false;
  std::string state = "unknown";  // "idle", "processing", "stopped" or "unknown"
  std::vector<std::string> reasons;
  std::optional<std::string> problem;
};

Json printer_status_to_json(const PrinterStatus& status);

// The state a CUPS queue reports, as read from the scheduler.
struct QueueState {
  int ipp_state = 0;                       // printer-state: 3 idle, 4 processing, 5 stopped
  std::vector<std::string> state_reasons;  // printer-state-reasons as reported
  bool accepting_jobs = true;              // printer-is-accepting-jobs
};

// The record of a queue that the scheduler knows.
PrinterStatus status_of_queue(std::string_view name, const QueueState& queue);
// The record of a queue that the scheduler does not know.
PrinterStatus status_not_found(std::string_view name);
// The record when the scheduler cannot be asked or its answer cannot be read.
PrinterStatus status_unreadable(std::string_view name, bool cups_reachable);

// The problem sentence for a state and its reasons (none: ready).
std::optional<std::string> problem_for(std::string_view state, const std::vector<std::string>& reasons,
                                       bool accepting_jobs = true);

// The one message form of a failed printing step:
// "{step} fehlgeschlagen: {detail}. Drucker eingeschaltet und im System eingerichtet?"
AppError print_step_error(std::string_view step, std::string_view detail);

}  // namespace pw::system
