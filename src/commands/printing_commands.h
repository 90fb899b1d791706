#pragma once
// The printing side as the page works it: printers with their state and kind,
// the print settings, queueing test labels, reprints and missing sale labels,
// looking at and tidying the background print queue, and putting a finished
// PDF or a link in front of the user. Queueing commands only insert jobs;
// the print queue prints them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult clear_failed_print_jobs(App& app, const Args& args);
CommandResult get_print_settings(App& app, const Args& args);
CommandResult list_print_jobs(App& app, const Args& args);
CommandResult list_printer_infos(App& app, const Args& args);
CommandResult list_printers(App& app, const Args& args);
CommandResult open_pdf(App& app, const Args& args);
CommandResult open_url(App& app, const Args& args);
CommandResult print_all_unprinted(App& app, const Args& args);
CommandResult print_pdf_a4(App& app, const Args& args);
CommandResult print_queue_stats(App& app, const Args& args);
CommandResult print_test_label(App& app, const Args& args);
CommandResult printer_status(App& app, const Args& args);
CommandResult reprint_item_label(App& app, const Args& args);
CommandResult save_print_settings(App& app, const Args& args);

// The mail domain whose addresses open_url opens as mailto: links.
inline constexpr std::string_view kSupportMailDomain = "parcelwren.de";

// Whether open_url may hand a link to the system: http(s) links (the scheme
// exactly so), and mailto: links to exactly one address of the support domain.
bool url_may_be_opened(std::string_view url);

// The real path of a file the program wrote that the page may open or print:
// an existing regular file in the folder of labels, documents ("belege"),
// packing lists ("packlisten") or exports of the data directory, links
// followed. Anything else gives the reason as text.
std::expected<std::filesystem::path, std::string> program_document(const std::filesystem::path& data_dir,
                                                                   const std::string& given);

}  // namespace pw::commands
