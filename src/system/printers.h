#pragma once
// The printers of the system, through CUPS: the queue list and the default
// queue, a queue's state and its driver's papers, raw jobs (ZPL labels) and
// PDF jobs with paper and scaling options. PDFs are checked with poppler
// before they are sent, so that a broken file fails here and not in a filter.
//
// The scheduler is the one named by CUPS_SERVER (else client.conf, else the
// local socket). Every call has a time-out; none holds an application lock,
// so callers release Db first. These calls block: the print queue runs them
// on its own thread, the printing commands on the thread that runs them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "system/printer_choice.h"

namespace pw::system {

// The user's default queue (LPDEST/PRINTER, lpoptions, then the scheduler's).
Result<std::string> default_printer_name();
// All queues in the scheduler's order; an empty list when there are none.
Result<std::vector<std::string>> list_printer_names();
// Never fails: a scheduler that cannot be asked shows as a problem.
system::PrinterStatus query_printer_status(std::string_view name);

// The papers of a queue's driver and its current (default) paper.
struct DriverMedia {
  std::vector<system::PrinterPaper> papers;
  std::string current;
  // The driver takes a size of its own (a custom page size); a driver that
  // says nothing about its media counts as taking one.
  bool free_format = true;
};
// Never fails: empty for a queue without a driver or that does not exist.
DriverMedia printer_media(std::string_view name);
std::vector<system::PrinterPaper> printer_papers(std::string_view name);
// The queue's kind, from its papers and its name. Never fails.
system::PrinterInfo classify_printer(std::string_view name);

// Sends a file's bytes unchanged as one raw job ("ZPL-Etikett"). A job that
// CUPS accepted counts as printed; the answer is its job id.
Result<int> print_zpl_raw(const std::optional<std::string>& printer, const std::filesystem::path& path);

struct PaperSize {
  float width_mm = 0;
  float height_mm = 0;
};

// Prints a PDF on a queue. The paper size picks the queue's paper; with
// fit_to_page the pages fill the sheet, else they keep their own size.
// Answers the CUPS job id.
Result<int> print_pdf_cups(std::string_view printer, const std::filesystem::path& path, std::string_view job_name,
                           std::optional<PaperSize> paper, bool fit_to_page);
// A label or A4 document at a known size, stretched to the paper, as job
// "Verkaufsetikett"; without a printer on the default queue.
Result<int> print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& path, float width_mm,
                      float height_mm);

// What a PDF holds, after it was found readable, unlocked and not empty.
struct PdfSummary {
  int pages = 0;
  PaperSize first_page;  // the media box of the first page, in millimetres
};
Result<PdfSummary> check_pdf(const std::filesystem::path& path);

}  // namespace pw::system
