#pragma once
// The CSV export of a sales session (or of all sessions) for a German
// spreadsheet program: UTF-8 with byte-order mark, ";" between fields.
#include <string>
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult export_session_csv(App& app, const Args& args);

// How a field kind is written. Free texts (from eBay or typed by the user)
// are guarded against being run as spreadsheet formulas; numbers, amounts and
// times are written as they are.
enum class CsvText { Free, Plain };

// Appends one field: quoted when it holds ";", a double quote, a line feed or
// a carriage return (inner quotes doubled); a free text that begins with
// "=", "+", "-", "@", a tab or a carriage return gets a leading "'" and quotes.
void append_csv_field(std::string& out, std::string_view value, CsvText kind);

// The file-name part of a label: "A"-"Z" lower-cased, "a"-"z" and digits
// kept, every other character (one per Unicode character) becomes "-";
// leading and trailing "-" are removed. May be empty.
std::string slugify_text(std::string_view text);

}  // namespace pw::commands
