/*
 * Collects what support needs to understand an installation and gives the page access to the log.
 * export_diagnostics asks the system for its facts, builds the report under the database lock, and
 * then, with the lock released, writes it beside copies of the logs and zips the folder. The
 * append functions each add one section to a shared string, and setting values pass through
 * report_setting_value before they reach it. The remaining commands read or write the log, report
 * the running command, or show one of the program's files.
 */
#include "commands/diagnostics.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <expected>
#include <fstream>

#include "app/app.h"
#include "config/app_config.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/columns.h"
#include "logging/log.h"
#include "printing/print_jobs.h"
#include "printing/print_settings.h"
#include "system/data_dir.h"
#include "system/host_name.h"
#include "system/opener.h"
#include "system/printers.h"
#include "system/zip.h"

namespace pw::commands {
namespace {

namespace fs = std::filesystem;
constexpr logging::Target kTarget{"commands::diagnostics"};

// ---- what the report needs from outside the database ----------------------
// Gathered before Db is locked: nobody should wait on the database while the
// system is asked for names.

struct OutsideFacts {
  // The same moment dates the report's heading and names the package, so the two agree.
  std::chrono::system_clock::time_point now;
  std::string device;
  // Kept as a Result so that a failed printer query becomes a line in the report instead of
  // preventing the report.
  Result<std::vector<std::string>> printers;
};

// ---- the report -------------------------------------------------------------

std::string opt_or(const std::optional<std::string>& v, std::string_view fallback) {
  return v ? *v : std::string(fallback);
}

// Returns -1 both when the query fails and when it yields no row. A real count is never negative,
// so the reader can tell a failure from an empty table, and one broken table does not end the
// report.
int64_t count_or_minus_one(db::Connection& conn, std::string_view sql) {
  auto n = db::query_optional<int64_t>(conn, sql, {}, [](const db::Statement& s) { return s.get_i64(0); });
  return n && *n ? **n : -1;
}

void section(std::string& out, std::string_view title) { out += fmt::format("\n== {} ==\n", title); }

Status append_system(std::string& out, db::Connection& conn, const fs::path& data_dir, const OutsideFacts& facts) {
  section(out, "App und System");
  out += fmt::format("Version: {}\n", config::kVersion);
  out += fmt::format("Betriebssystem: {} {}\n", config::os_name(), config::arch_name());
  out += fmt::format("Gerät: {}\n", facts.device);
  // A path may contain bytes that are not UTF-8, while the report is text; the repaired form is
  // for reading only, and file access uses data_dir itself.
  out += fmt::format("App-Daten: {}\n", repair_utf8(data_dir.string()));
  auto version =
      db::query_optional<int64_t>(conn, "PRAGMA user_version", {}, [](const db::Statement& s) { return s.get_i64(0); });
  // Unlike the counts further down, a failure here ends the whole report.
  if (!version) return fail(version.error());
  out += fmt::format("Datenbank-Schema: Version {}\n", version->value_or(0));
  std::error_code ec;
  // The error_code form does not throw; an unreadable size shows as 0. Whole KB are rounded down,
  // so 1500000 bytes show as 1464.
  const auto bytes = fs::file_size(data_dir / "parcelwren.db", ec);
  out += fmt::format("Datenbank-Größe: {} KB\n", ec ? 0 : bytes / 1024);
  return {};
}

Status append_counts(std::string& out, db::Connection& conn) {
  section(out, "Bestand (Anzahlen)");
  static constexpr std::pair<std::string_view, std::string_view> kCounts[] = {
      {"Konten", "SELECT count(*) FROM accounts"},
      {"Sessions", "SELECT count(*) FROM sessions"},
      {"Bestellungen", "SELECT count(*) FROM orders"},
      {"Positionen", "SELECT count(*) FROM order_items"},
      {"Positionen ohne Etikett", "SELECT count(*) FROM order_items WHERE printed_at IS NULL"},
      {"Käufer", "SELECT count(*) FROM buyers"},
      {"Sendungen", "SELECT count(*) FROM shipments"},
      {"Abholaufträge", "SELECT count(*) FROM pickups"},
      {"Belege", "SELECT count(*) FROM documents"},
      {"Push-Ereignisse", "SELECT count(*) FROM push_events"},
  };
  // Each count fails on its own as -1, whereas an error of the accounts query below is returned
  // and stops the report.
  for (auto [label, sql] : kCounts) out += fmt::format("{}: {}\n", label, count_or_minus_one(conn, sql));
  return db::for_each_read(conn,
                           "SELECT platform, display_name, marketplace, active, last_sync_at FROM accounts ORDER BY id",
                           {}, [&](db::RowReader& r) {
                             auto platform = r.text(0), name = r.text(1), marketplace = r.text(2);
                             const int64_t active = r.i64(3);
                             const auto last_sync = r.opt_text(4);
                             out += fmt::format("Konto: {} / {} / {} / aktiv={} / letzter Abgleich={}\n", platform,
                                                name, marketplace, active, opt_or(last_sync, "–"));
                           });
}

Status append_settings(std::string& out, db::Connection& conn) {
  section(out, "Einstellungen (Geheimnisse maskiert)");
  return db::for_each_read(conn, "SELECT key, value FROM settings ORDER BY key", {}, [&](db::RowReader& r) {
    auto key = r.text(0), value = r.text(1);
    // The value must go through the masking function here: settings are listed without a
    // selection, credentials included.
    out += fmt::format("{} = {}\n", key, report_setting_value(key, value));
  });
}

Status append_printing(std::string& out, db::Connection& conn, const OutsideFacts& facts) {
  section(out, "Druck");
  const auto p = printing::load_print_settings(conn);
  out += fmt::format(
      "Etikettendrucker: '{}' / Versandlabel: '{}' / A4: '{}' / Modus: {} / Auto: {} / Größe: {}x{} mm / "
      "Lieferschein-Auto: {}\n",
      p.printer_item_label, p.printer_shipping_label, p.printer_packing_list, p.label_mode, p.auto_print_labels,
      p.label_width_mm, p.label_height_mm, p.delivery_note_auto);
  // Keeps a failed query apart from a system that has no printers, since the two point to
  // different causes.
  if (!facts.printers)
    out += fmt::format("Systemdrucker: Fehler {}\n", facts.printers.error().text());
  else if (facts.printers->empty())
    out += "Systemdrucker: keine\n";
  else
    out += fmt::format("Systemdrucker: {}\n", fmt::join(*facts.printers, ", "));
  // If the statistics cannot be read, their line is left out and the section goes on.
  if (auto q = printing::queue_stats(conn, std::nullopt))
    out += fmt::format("Queue: offen={} fehlgeschlagen={} erledigt={} ohne Etikett={}\n", q->pending, q->failed,
                       q->done, q->unprinted_items);
  // Also picks jobs that are not failed but carry an error text, so trouble in jobs with another
  // status is visible. The newest 25 keep the report short.
  return db::for_each_read(conn,
                           "SELECT id, kind, ref_id, status, attempts, printer, last_error, created_at FROM print_jobs "
                           "WHERE status = 'failed' OR last_error IS NOT NULL ORDER BY id DESC LIMIT 25",
                           {}, [&](db::RowReader& r) {
                             const int64_t id = r.i64(0);
                             auto kind = r.text(1);
                             const int64_t ref_id = r.i64(2);
                             auto status = r.text(3);
                             const int64_t attempts = r.i64(4);
                             auto printer = r.opt_text(5), last_error = r.opt_text(6);
                             auto created_at = r.text(7);
                             out += fmt::format("Job {} {}#{} {} Versuche={} Drucker={} {} — {}\n", id, kind, ref_id,
                                                status, attempts, opt_or(printer, "–"), created_at,
                                                opt_or(last_error, ""));
                           });
}

// Shipment state only: no buyer, no address.
Status append_shipments(std::string& out, db::Connection& conn) {
  section(out, "Sendungen (letzte 10, ohne Adressen)");
  return db::for_each_read(
      conn,
      "SELECT id, status, provider, carrier, shipping_option_code, label_error, created_at FROM shipments "
      "ORDER BY id DESC LIMIT 10",
      {}, [&](db::RowReader& r) {
        const int64_t id = r.i64(0);
        auto status = r.text(1);
        auto provider = r.opt_text(2), carrier = r.opt_text(3), option = r.opt_text(4);
        auto label_error = r.opt_text(5);
        auto created_at = r.text(6);
        // Missing optional values become empty text, so such a line shows several spaces in a row.
        // Only the label error gets a prefix, which makes it easy to search for.
        out += fmt::format("#{} {} {} {} {} {} {}\n", id, status, opt_or(provider, ""), opt_or(carrier, ""),
                           opt_or(option, ""), created_at, label_error ? "FEHLER: " + *label_error : "");
      });
}

Status append_schema(std::string& out, db::Connection& conn) {
  section(out, "Schema");
  // Descending type order puts "table" before "index", so each table precedes the indexes on it.
  // SQLite's own objects are excluded by name; among them are automatic indexes, which have no SQL
  // text.
  return db::for_each_read(
      conn,
      "SELECT name, sql FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' "
      "ORDER BY type DESC, name",
      {}, [&](db::RowReader& r) {
        auto name = r.text(0);
        auto sql = r.opt_text(1);
        out += fmt::format("-- {}\n{}\n", name, opt_or(sql, ""));
      });
}

// Sections run in a fixed order, and after the first failure the rest are skipped. The text
// gathered so far is then dropped in favour of the error.
Result<std::string> build_report(db::Connection& conn, const fs::path& data_dir, const OutsideFacts& facts) {
  std::string out = fmt::format("PARCELWREN — Diagnose vom {} (lokal) / {} UTC\n",
                                format_local_datetime(facts.now, "%d.%m.%Y %H:%M:%S"), format_timestamp(facts.now));
  Status done = append_system(out, conn, data_dir, facts);
  if (done) done = append_counts(out, conn);
  if (done) done = append_settings(out, conn);
  if (done) done = append_printing(out, conn, facts);
  if (done) done = append_shipments(out, conn);
  if (done) done = append_schema(out, conn);
  if (!done) return fail(done.error());
  return out;
}

// ---- the package -------------------------------------------------------------

Status write_text_file(const fs::path& file, std::string_view text) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) return fail(AppError::io(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a full disk may only show up here. Testing the stream before
  // the close could report success for a file cut short.
  f.close();
  if (!f) return fail(AppError::io(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  return {};
}

}  // namespace

// Reads from the start of the file but keeps no more than the last count lines, so memory depends
// on count and line length, not on file size. With count 2, the lines a, b, c leave b, c in file
// order.
std::vector<std::string> tail_lines(const std::filesystem::path& file, uint64_t count) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty list, not an error, so a log not yet written reads
  // as having no lines.
  if (!in || count == 0) return {};
  std::deque<std::string> kept;
  std::string line;
  while (std::getline(in, line)) {
    // getline removes the line feed only; a carriage return before it would stay in the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) break;
    // line is reused after the move, which is allowed because getline clears it before filling it
    // again.
    kept.push_back(std::move(line));
    if (kept.size() > count) kept.pop_front();
  }
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

CommandResult program_heartbeat(App& app, const Args&) {
  const auto running = app.command_thread().running();
  // No running command is a normal state and is answered with null, not an error.
  if (!running) return Json(nullptr);
  Json out = Json::object();
  out["command"] = running->command;
  out["since"] = format_timestamp(running->since);
  out["running_ms"] = running->running.count();
  out["stuck"] = running->stuck;
  return out;
}

CommandResult log_path(App&, const Args&) {
  const auto* logger = logging::installed_logger();
  if (!logger) return Json(nullptr);
  return Json(repair_utf8(logger->path().string()));
}

CommandResult recent_log(App&, const Args& args) {
  const auto* logger = logging::installed_logger();
  // Without a logger the answer is an empty array, so the page can treat both cases as a list.
  Json lines = Json::array();
  if (!logger) return lines;
  for (auto& l : tail_lines(logger->path(), args.count("lines"))) lines.push_back(std::move(l));
  return lines;
}

// Decides what of a setting may appear in the report. Secret name parts are tested first and match
// anywhere in the key, so "my_api_token" with a value of 12 characters becomes "<12 Zeichen>"; the
// length helps to spot a cut-off entry. Personal keys must match exactly and show only whether
// they are set. Everything else is printed unchanged, so a new personal setting has to be added to
// kPersonal.
std::string report_setting_value(std::string_view key, std::string_view value) {
  // Besides the product's own secret keys, anything named like a token,
  // password or API key counts as secret: a new credential setting must not
  // end up in a support package because nobody added it here.
  static constexpr std::string_view kSecretParts[] = {"token", "secret", "cert",   "password",   "_sig",   "client_id",
                                                      "_key",  "apikey", "passwd", "credential", "private"};
  static constexpr std::string_view kPersonal[] = {"sender_name",    "sender_email",        "sender_phone",
                                                   "sender_street",  "sender_house_number", "invoice_tax_number",
                                                   "invoice_vat_id", "invoice_footer"};
  // Lower case is used for the secret parts only, which is why these must be written in lower case
  // in the list.
  const std::string lower = ascii_lower(key);
  for (auto part : kSecretParts)
    if (lower.find(part) != std::string::npos) return fmt::format("<{} Zeichen>", char_count(value));
  for (auto personal : kPersonal)
    if (key == personal) return value.empty() ? "" : "<gesetzt>";
  return std::string(value);
}

CommandResult export_diagnostics(App& app, const Args&) {
  const fs::path data_dir = app.data_dir();
  const auto now = app.clock().now();
  const OutsideFacts facts{now, system::host_name(), system::list_printer_names()};

  std::string report;
  {
    // The lock lasts for this block only; copying and zipping below can take long and need no
    // database.
    auto conn = app.db().lock();
    auto built = build_report(*conn, data_dir, facts);
    if (!built) return fail(built.error());
    report = std::move(*built);
  }

  // The stamp resolves to seconds. A second export within the same second gets the same folder,
  // which create_directories and the overwriting copy accept.
  const std::string stamp = format_local_datetime(now, "%Y%m%d-%H%M%S");
  const fs::path base = data_dir / "diagnose";
  const fs::path work = base / ("diagnose_" + stamp);
  const fs::path package = base / ("diagnose_" + stamp + ".zip");
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(AppError::io(fmt::format("{}: {}", work.string(), ec.message())));
  if (auto w = write_text_file(work / "diagnose.txt", report); !w) return fail(w.error());

  // Lists what really went into the package. The report comes first, since its failure has already
  // ended the command.
  Json files = Json::array({"diagnose.txt"});
  if (const auto* logger = logging::installed_logger()) {
    const std::pair<fs::path, std::string> logs[] = {{logger->path(), "app.log"},
                                                     {logger->rotated_path(), "app.1.log"}};
    // The logs are optional: one that is absent or cannot be copied is left out of the package and
    // of the list. The copies get fixed names, whatever the log files are called.
    for (const auto& [from, name] : logs) {
      if (!fs::exists(from, ec)) continue;
      if (fs::copy_file(from, work / name, fs::copy_options::overwrite_existing, ec)) files.push_back(name);
    }
  }

  // On failure the working folder stays, so its files can still be sent by hand.
  if (auto z = system::zip_folder(work, package); !z) return fail(z.error());
  // A folder that cannot be removed does not fail the command, because the package is already
  // written. file_size then sets ec anew, so only its own outcome decides whether the size is
  // reported as 0.
  fs::remove_all(work, ec);
  const auto size = fs::file_size(package, ec);
  const uint64_t bytes = ec ? 0 : size;
  const std::string shown = repair_utf8(package.string());
  logging::info(kTarget, "Diagnose-Paket erstellt: {} ({} Bytes)", shown, bytes);
  return Json{{"path", shown}, {"bytes", bytes}, {"files", std::move(files)}};
}

CommandResult reveal_path(App& app, const Args& args) {
  const std::string given = args.text("path");
  // Only the program's own files are shown: the page has no business pointing
  // the file manager anywhere else.
  auto target = system::resolve_inside(app.data_dir(), given);
  // Both error messages repeat the path as given, clipped, because it comes from the caller and
  // may have any length.
  if (!target)
    return fail(AppError::other(fmt::format("Konnte nicht anzeigen ({}): {}", target.error(), clip_echo(given))));
  // Opens the resolved target, not the given text, so what was checked is also what is shown.
  if (auto shown = system::reveal_path(*target); !shown)
    return fail(AppError::other(fmt::format("Konnte nicht anzeigen ({}): {}", shown.error().text(), clip_echo(given))));
  return Json(nullptr);
}

CommandResult log_frontend(App&, const Args& args) {
  const std::string level_text = args.text("level");
  // Shortened before the line breaks are escaped. As each break becomes two characters, 2000
  // characters can grow to at most 4000.
  const std::string cut = truncate_chars(args.text("message"), 2000);
  // One record, one line: a line break in the page's text must not start
  // what looks like a record of its own.
  std::string message;
  message.reserve(cut.size());
  // Going byte by byte is fine for UTF-8, where carriage return and line feed never occur inside a
  // longer character.
  for (char c : cut) {
    if (c == '\r')
      message += "\\r";
    else if (c == '\n')
      message += "\\n";
    else
      message.push_back(c);
  }
  // An unknown level is logged as Info, so a message is not lost over its level.
  const logging::Level level = level_text == "error"  ? logging::Level::Error
                               : level_text == "warn" ? logging::Level::Warn
                                                      : logging::Level::Info;
  logging::write(level, "ui", message);
  return Json(nullptr);
}

}  // namespace pw::commands
