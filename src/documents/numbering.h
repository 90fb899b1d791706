#pragma once
// Document numbers: prefix, calendar year and a running number of at least
// five digits (RE-2026-00001). One sequence per kind, prefix and year; no
// counter is stored, the next number follows from the numbers in documents.
//
// Callers hold Db's lock from computing a number until the row that carries
// it is committed, so that no one else takes the same number in between.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "db/sqlite.h"
#include "documents/document_types.h"

namespace pw::documents {

// The settings key of a kind's prefix, its default, and the field's German
// label in messages.
std::string_view prefix_setting_key(DocumentKind kind);
std::string_view default_prefix(DocumentKind kind);
std::string_view prefix_label(DocumentKind kind);

// The stored prefix of the kind as it stands, or its default ("RE", "LS",
// "GS") when the setting is missing, empty or blank. Never fails.
std::string read_number_prefix(db::Connection& conn, DocumentKind kind);

// The prefix for a document about to be issued. The setting can be written
// by other means than the document settings, so the prefix is checked here
// again: it must be one the settings would store (1–6 letters or digits,
// upper case) and differ from the other two kinds' prefixes, since it names
// the PDF file and two kinds must never compete for one number.
Result<std::string> prefix_for_issue(db::Connection& conn, DocumentKind kind);

// "{prefix}-{year}-{n:05}".
std::string format_document_number(std::string_view prefix, int year, uint32_t n);

// The number the next document of the kind under that prefix and year gets:
// one above the highest running number in use, compared as numbers (so the
// sequence stays in order past 99,999); 1 when there is none. Numbers whose
// tail is not a plain unsigned 32-bit number are not counted.
Result<std::string> next_document_number(db::Connection& conn, DocumentKind kind, std::string_view prefix, int year);

}  // namespace pw::documents
