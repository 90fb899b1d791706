/*
 * Answers the page's printing calls: arguments are checked, the print_jobs table or the settings
 * are worked on under the database lock, and the result goes back as JSON. Labels take the
 * indirect way through rows in print_jobs, whereas print_pdf_a4 prints within the call itself.
 * Both PDF commands send their path through program_document first, and open_url sends its link
 * through url_may_be_opened, so these two functions decide what is handed to the system.
 */
#include "commands/printing_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"
#include "printing/print_jobs.h"
#include "printing/print_settings.h"
#include "system/data_dir.h"
#include "system/opener.h"
#include "system/printers.h"

namespace pw::commands {
namespace {

// Field order matches the SELECT in list_print_jobs, which fills the struct by position; a column
// moved in one place must move in the other.
struct PrintJobRow {
  int64_t id = 0;
  std::string kind;
  int64_t ref_id = 0;
  std::optional<std::string> printer;
  std::string status;
  int64_t attempts = 0;
  std::optional<std::string> last_error;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> next_attempt_at;
};

// Optional columns are sent as null rather than left out, so each job object has the same ten
// keys.
Json to_json(const PrintJobRow& r) {
  return Json{{"id", r.id},
              {"kind", r.kind},
              {"ref_id", r.ref_id},
              {"printer", json_or_null(r.printer)},
              {"status", r.status},
              {"attempts", r.attempts},
              {"last_error", json_or_null(r.last_error)},
              {"created_at", r.created_at},
              {"completed_at", json_or_null(r.completed_at)},
              {"next_attempt_at", json_or_null(r.next_attempt_at)}};
}

}  // namespace

CommandResult list_print_jobs(App& app, const Args& args) {
  // Without a status the parameter is NULL and the filter lets every row through; with "failed"
  // only the rows of that status remain. Either way the list stops at the 200 highest ids.
  const db::Params params = {db::opt(args.opt_text("status"))};
  std::vector<PrintJobRow> rows;
  {
    // The inner block gives the lock back before the JSON is built, so the database is held for
    // the read alone.
    auto conn = app.db().lock();
    auto read = db::for_each_read(
        *conn,
        "SELECT id, kind, ref_id, printer, status, attempts, last_error, created_at, completed_at, next_attempt_at "
        "FROM print_jobs WHERE (?1 IS NULL OR status = ?1) ORDER BY id DESC LIMIT 200",
        params, [&](db::RowReader& r) {
          rows.push_back({r.i64(0), r.text(1), r.i64(2), r.opt_text(3), r.text(4), r.i64(5), r.opt_text(6), r.text(7),
                          r.opt_text(8), r.opt_text(9)});
        });
    if (!read) return fail(read.error());
  }
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

CommandResult print_queue_stats(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  auto conn = app.db().lock();
  auto stats = printing::queue_stats(*conn, session_id);
  if (!stats) return fail(stats.error());
  return printing::queue_stats_to_json(*stats);
}

CommandResult clear_failed_print_jobs(App& app, const Args&) {
  auto conn = app.db().lock();
  // Answers the number of rows deleted; jobs in any other status stay, and 0 is a normal result.
  auto deleted = db::execute_sql(*conn, "DELETE FROM print_jobs WHERE status = 'failed'");
  if (!deleted) return fail(deleted.error());
  return Json(*deleted);
}

// ---- printers ------------------------------------------------------------------

CommandResult list_printers(App&, const Args&) {
  auto names = system::list_printer_names();
  if (!names) return fail(names.error());
  return Json(*names);
}

CommandResult list_printer_infos(App&, const Args&) {
  auto names = system::list_printer_names();
  if (!names) return fail(names.error());
  Json out = Json::array();
  for (const auto& name : *names) out.push_back(system::printer_info_to_json(system::classify_printer(name)));
  return out;
}

CommandResult printer_status(App&, const Args& args) {
  return system::printer_status_to_json(system::query_printer_status(args.text("name")));
}

// ---- print settings --------------------------------------------------------------

CommandResult get_print_settings(App& app, const Args&) {
  auto conn = app.db().lock();
  return printing::print_settings_to_json(printing::load_print_settings(*conn));
}

CommandResult save_print_settings(App& app, const Args& args) {
  // Parsing comes before the lock, so a malformed record is refused without touching the database.
  auto settings = printing::print_settings_from_json(args.record("settings"));
  if (!settings)
    return fail(AppError::other(
        fmt::format("Ungültiges Argument „settings“ für den Befehl „save_print_settings“: {}", settings.error())));
  auto conn = app.db().lock();
  auto saved = printing::save_print_settings(*conn, *settings);
  if (!saved) return fail(saved.error());
  // The answer is built from what the save returned, not from the input, so the page shows the
  // settings as the save handed them back.
  return printing::print_settings_to_json(*saved);
}

// ---- queueing ----------------------------------------------------------------------

CommandResult print_test_label(App& app, const Args&) {
  auto conn = app.db().lock();
  // ref_id is a fixed 0 here, and the columns not named take the table's defaults.
  auto inserted = db::execute_sql(*conn, "INSERT INTO print_jobs (kind, ref_id) VALUES ('test_label', 0)");
  if (!inserted) return fail(inserted.error());
  // Must be read under the same lock as the insert, or another insert on this connection could
  // replace the id first.
  return Json(conn->last_insert_id());
}

CommandResult reprint_item_label(App& app, const Args& args) {
  auto conn = app.db().lock();
  auto job = printing::enqueue_item_label(*conn, args.i64("itemId"));
  if (!job) return fail(job.error());
  // Queueing can succeed without yielding a value; the page then gets null, not an error.
  return json_or_null(*job);
}

CommandResult print_all_unprinted(App& app, const Args& args) {
  // The live view's button prints the labels of the show it shows (none:
  // of every show). A sale that is cancelled, or filed late into its show,
  // gets no label by this button (one by hand still).
  const auto session_id = args.opt_i64("sessionId");
  auto conn = app.db().lock();
  auto queued = printing::queue_unprinted_labels(*conn, session_id);
  if (!queued) return fail(queued.error());
  return Json(*queued);
}

// ---- files and links -----------------------------------------------------------------

std::expected<std::filesystem::path, std::string> program_document(const std::filesystem::path& data_dir,
                                                                   const std::string& given) {
  namespace fs = std::filesystem;
  // Only what the program itself wrote: the page must not be able to hand
  // any file of the system to a viewer or a printer.
  auto real = system::resolve_inside(data_dir, given);
  if (!real) return std::unexpected(real.error());
  std::error_code ec;
  // The base has to be canonical as well, because lexically_relative only compares path components
  // as text. If the data directory is itself reached through a link, the resolved file and the
  // unresolved base would share no common start and a valid document would be refused.
  const fs::path base = fs::canonical(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path inside = real->lexically_relative(base);
  static constexpr std::array<std::string_view, 4> kFolders = {"labels", "belege", "packlisten", "exports"};
  // Two components are the minimum, a folder and something in it: "labels/7.pdf" passes, while
  // "labels" alone or a file directly in the data directory has one and fails. The count is tested
  // first because the relative path can be empty, and begin() must not be dereferenced then.
  const bool in_folder = std::distance(inside.begin(), inside.end()) >= 2 &&
                         std::ranges::find(kFolders, inside.begin()->string()) != kFolders.end();
  if (!in_folder) return std::unexpected(std::string("liegt nicht in einem Dokumentordner der App"));
  // Turns away subfolders and files that do not exist; with the error_code the check gives false
  // instead of throwing.
  if (!fs::is_regular_file(*real, ec)) return std::unexpected(std::string("keine Datei"));
  return *real;
}

CommandResult print_pdf_a4(App& app, const Args& args) {
  auto file = program_document(app.data_dir(), args.text("path"));
  if (!file) return fail(AppError::other(fmt::format("PDF konnte nicht geöffnet werden ({}).", file.error())));
  std::optional<std::string> printer;
  {
    // Only the settings are read under the lock; printing runs after the block so that a slow
    // printer does not hold up the database.
    auto conn = app.db().lock();
    printer = printing::configured_printer(printing::load_print_settings(*conn).printer_packing_list);
  }
  // The sizes are the width and height of A4 in millimetres.
  auto printed = system::print_pdf(printer, *file, 210.0f, 297.0f);
  if (!printed) return fail(printed.error());
  return Json(nullptr);
}

CommandResult open_pdf(App& app, const Args& args) {
  // Kept for the error messages, which quote the path as the page gave it, clipped, rather than
  // the resolved one.
  const std::string given = args.text("path");
  auto file = program_document(app.data_dir(), given);
  if (!file)
    return fail(AppError::other(fmt::format("PDF konnte nicht geöffnet werden ({}): {}", file.error(), clip_echo(given))));
  if (auto opened = system::open_path(*file); !opened)
    return fail(AppError::other(
        fmt::format("PDF konnte nicht geöffnet werden ({}): {}", opened.error().text(), clip_echo(given))));
  return Json(nullptr);
}

bool url_may_be_opened(std::string_view url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return true;
  if (!url.starts_with("mailto:")) return false;
  // Skips the seven characters of "mailto:". For "help@DOMAIN?subject=Hi" the address becomes
  // "help@DOMAIN" and the query "?subject=Hi"; without a question mark the address takes the whole
  // rest and the query is empty.
  const std::string_view rest = url.substr(7);
  const std::string_view address = rest.substr(0, rest.find('?'));
  const std::string_view query = rest.substr(address.size());
  // Further recipients (cc=, bcc=, to=) would make it a mail to someone else.
  if (query.find('@') != std::string_view::npos || query.find("%40") != std::string_view::npos) return false;
  // Exactly one @ with something before it is required, so "@DOMAIN" and "a@b@DOMAIN" are both
  // refused.
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  // The short list of characters leaves out the comma and the percent sign, so a second recipient
  // cannot be put into the local part, plain or encoded: "a%2Cb" fails at the percent sign.
  const bool plain_local = std::ranges::all_of(local, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
  });
  // The domain is compared as a whole and by exact case, so a longer name that merely begins with
  // it fails, and so does a comma with another recipient behind it.
  return plain_local && address.substr(at + 1) == kSupportMailDomain;
}

CommandResult open_url(App&, const Args& args) {
  const std::string url = args.text("url");
  if (!url_may_be_opened(url)) return fail(AppError::other("Nur http(s)-Links können geöffnet werden."));
  if (auto opened = system::open_url(url); !opened)
    return fail(
        AppError::other(fmt::format("Link konnte nicht geöffnet werden ({}): {}", opened.error().text(), clip_echo(url))));
  return Json(nullptr);
}

}  // namespace pw::commands
