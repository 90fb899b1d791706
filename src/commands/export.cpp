#include "commands/export.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/app.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/columns.h"
#include "logging/log.h"
#include "system/atomic_file.h"
#include "system/opener.h"
#include "system/user_folders.h"

namespace pw::commands {
namespace fs = std::filesystem;

namespace {

constexpr logging::Target kLogTarget{"commands::export"};

// Spreadsheet programs on German systems recognise UTF-8 only by its mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader =
    "Laufnummer;Session;Verkaufszeit (UTC);Käufer;Klarname;Artikel;Menge;Einzelpreis;Format;Bestell-ID;Fach;"
    "Etikett gedruckt;Gepackt;Zahlungsstatus;PLZ;Ort;Land\n";

// Every item is exported, cancelled and shipped orders included. Orders
// without a session (no start time) come first; the session id keeps two
// sessions that started in the same second apart, and the item id gives
// items without a running number a stable place.
constexpr std::string_view kRowsSql =
    "SELECT i.sequence_no, s.title, o.created_at_remote, b.external_id, b.full_name, i.title, i.quantity, "
    "i.unit_price, i.sold_format, o.external_id, i.storage_slot, i.printed_at, i.packed_at, o.payment_status, "
    "b.postal_code, b.city, b.country_code "
    "FROM order_items i JOIN orders o ON o.id = i.order_id JOIN buyers b ON b.id = o.buyer_id "
    "LEFT JOIN sessions s ON s.id = o.session_id "
    "WHERE (?1 IS NULL OR o.session_id = ?1) "
    "ORDER BY s.started_at, s.id, i.sequence_no, i.id";

struct CsvFile {
  std::string label;
  std::string bytes;
  int64_t rows = 0;
};

// The title lookup never fails the export; an unknown session is "session".
std::string file_label(db::Connection& conn, std::optional<int64_t> session_id) {
  if (!session_id) return "alle-sessions";
  auto stmt = conn.cached("SELECT title FROM sessions WHERE id = ?1");
  if (!stmt || !stmt->bind_all({*session_id})) return "session";
  auto row = stmt->step();
  if (!row || !*row) return "session";
  return stmt->get_text(0).value_or("session");
}

// How each of the 17 columns of the row query is read and written. Every
// text is guarded against being run as a formula: only numbers the program
// writes itself (running number, quantity, a well-formed price) go out bare.
enum class Source { Number, Text, Price, Format };
struct Column {
  Source source;
  bool nullable;  // NULL gives an empty field; otherwise NULL is a damaged row
};
constexpr std::array<Column, 17> kColumns = {{
    {Source::Number, true},   // Laufnummer
    {Source::Text, true},     // Session
    {Source::Text, false},    // Verkaufszeit (UTC)
    {Source::Text, false},    // Käufer
    {Source::Text, true},     // Klarname
    {Source::Text, false},    // Artikel
    {Source::Number, false},  // Menge
    {Source::Price, true},    // Einzelpreis
    {Source::Format, true},   // Format
    {Source::Text, false},    // Bestell-ID
    {Source::Text, true},     // Fach
    {Source::Text, true},     // Etikett gedruckt
    {Source::Text, true},     // Gepackt
    {Source::Text, false},    // Zahlungsstatus
    {Source::Text, true},     // PLZ
    {Source::Text, true},     // Ort
    {Source::Text, true},     // Land
}};

// A price as the import stores it ("12,50" here, after the comma swap; "-3"
// too); anything else came from outside as it was.
bool plain_decimal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const size_t comma = text.find(',');
  const std::string_view whole = text.substr(0, comma);
  const std::string_view fraction = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  const auto digits = [](std::string_view d) { return std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; }); };
  return !whole.empty() && digits(whole) && digits(fraction) && (comma == std::string_view::npos || !fraction.empty());
}

std::string_view format_name(std::string_view sold_format) {
  if (sold_format == "AUCTION") return "Auktion";
  if (sold_format == "FIXED_PRICE") return "Sofortkauf";
  return {};
}

// Appends one row's fields. The texts are read in place (no copy per field:
// the export runs over every sale of the database). A value of the wrong
// storage class gives the standard column error.
Status append_row(std::string& out, const db::Statement& stmt) {
  sqlite3_stmt* raw = stmt.raw();
  std::string scratch;
  for (int i = 0; i < static_cast<int>(kColumns.size()); ++i) {
    if (i > 0) out.push_back(';');
    const Column& col = kColumns[i];
    const int type = sqlite3_column_type(raw, i);
    if (type == SQLITE_NULL && col.nullable) continue;
    const int wanted = col.source == Source::Number ? SQLITE_INTEGER : SQLITE_TEXT;
    if (type != wanted) {
      db::RowReader reader(stmt);
      if (wanted == SQLITE_INTEGER) (void)reader.i64(i);
      else (void)reader.text(i);
      return fail(*reader.error());
    }
    if (col.source == Source::Number) {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(raw, i)).ptr);
      continue;
    }
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)),
                          static_cast<size_t>(sqlite3_column_bytes(raw, i)));
    CsvText kind = CsvText::Free;
    if (col.source == Source::Price) {
      scratch.assign(text);
      std::replace(scratch.begin(), scratch.end(), '.', ',');
      text = scratch;
      if (plain_decimal(text)) kind = CsvText::Plain;
    } else if (col.source == Source::Format) {
      text = format_name(text);
    }
    append_csv_field(out, text, kind);
  }
  out.push_back('\n');
  return {};
}

Result<CsvFile> build_csv(db::Connection& conn, std::optional<int64_t> session_id) {
  CsvFile file{.label = file_label(conn, session_id)};
  auto stmt = conn.cached(kRowsSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all({db::opt(session_id)}); !b) return fail(b.error());

  file.bytes.reserve(64 * 1024);
  file.bytes.append(kByteOrderMark).append(kHeader);
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto s = append_row(file.bytes, *stmt); !s) return fail(s.error());
    ++file.rows;
  }
  return file;
}

// The user's Downloads folder, else "exports" in the data directory.
Result<fs::path> target_folder(const App& app) {
  auto downloads = system::downloads_dir();
  if (downloads) return *downloads;
  if (app.data_dir().empty()) return fail(AppError::other("Zielordner nicht ermittelbar: " + downloads.error().text()));
  logging::info(kLogTarget, "Downloads-Ordner nicht ermittelbar ({}), Export in den Datenordner",
                downloads.error().text());
  return app.data_dir() / "exports";
}

std::string local_minute_stamp() { return format_local_datetime(std::chrono::system_clock::now(), "%Y%m%d-%H%M"); }

}  // namespace

void append_csv_field(std::string& out, std::string_view value, CsvText kind) {
  const bool formula = kind == CsvText::Free && !value.empty() &&
                       std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
  const bool quote = formula || value.find_first_of(";\"\n\r") != std::string_view::npos;
  if (!quote) {
    out.append(value);
    return;
  }
  out.push_back('"');
  if (formula) out.push_back('\'');
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string slugify_text(std::string_view text) {
  std::string slug;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte: same character
    if (c >= 'A' && c <= 'Z') slug.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(static_cast<char>(c));
    else slug.push_back('-');
  }
  const size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

CommandResult export_session_csv(App& app, const Args& args) {
  const auto session_id = args.opt_i64("sessionId");
  Result<CsvFile> file = [&] {
    auto conn = app.db().lock();
    return build_csv(*conn, session_id);
  }();
  if (!file) return fail(file.error());

  // The file work runs without the database lock: a slow disk must not hold
  // up other commands.
  auto folder = target_folder(app);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  const fs::path path = fs::absolute(*folder / ("parcelwren_" + slugify_text(file->label) + "_" +
                                                local_minute_stamp() + ".csv"),
                                     ec);
  if (ec) return fail(AppError::io(ec.message()));
  if (auto w = system::write_file_replacing(path, file->bytes); !w) return fail(w.error());

  if (auto shown = system::reveal_path(path); !shown)
    logging::warn(kLogTarget, "Export nicht im Dateimanager angezeigt: {}", shown.error().text());

  Json reply = Json::object();
  reply["path"] = repair_utf8(path.string());
  reply["rows"] = file->rows;
  return reply;
}

}  // namespace pw::commands
