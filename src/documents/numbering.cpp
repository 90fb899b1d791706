/*
 * Finds the prefix for a kind of document and derives its next number from the numbers already
 * stored. Issuing first takes a checked prefix from prefix_for_issue, then hands it with the year
 * to next_document_number, which asks the documents table for the highest tail in use. No state is
 * held here, so a number is taken once its row is stored.
 */
#include "documents/numbering.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "db/settings_store.h"
#include "core/text.h"
#include "db/access.h"
#include "documents/document_settings.h"

namespace pw::documents {
namespace {

struct PrefixSetting {
  std::string_view key, fallback, label;
};
// Indexed by the numeric value of DocumentKind, so the rows must keep the order of its
// enumerators; a swapped pair would number one kind with another's prefix.
constexpr std::array<PrefixSetting, 3> kPrefixes = {{
    {"invoice_prefix", "RE", "Rechnungs-Präfix"},
    {"delivery_note_prefix", "LS", "Lieferschein-Präfix"},
    {"credit_note_prefix", "GS", "Gutschrift-Präfix"},
}};

const PrefixSetting& prefix_setting(DocumentKind kind) { return kPrefixes[std::to_underlying(kind)]; }

// Numbers "P-Y-…" lie in the index range ["P-Y-", "P-Y.") since "." follows
// "-"; the tail after the second hyphen must be 1 to 10 digits and no more
// than the largest 32-bit value.
constexpr std::string_view kHighestTail =
    "SELECT max(CAST(substr(number, ?3) AS INTEGER)) FROM documents "
    "WHERE kind = ?1 AND number > ?2 AND number < ?4 "
    "AND length(number) < ?3 + 10 AND substr(number, ?3) NOT GLOB '*[^0-9]*' "
    "AND CAST(substr(number, ?3) AS INTEGER) <= 4294967295";

}  // namespace

std::string_view prefix_setting_key(DocumentKind kind) { return prefix_setting(kind).key; }
std::string_view default_prefix(DocumentKind kind) { return prefix_setting(kind).fallback; }
std::string_view prefix_label(DocumentKind kind) { return prefix_setting(kind).label; }

std::string read_number_prefix(db::Connection& conn, DocumentKind kind) {
  auto stored = read_setting_value(conn, prefix_setting_key(kind));
  // Blank counts as unset, but a filled value is returned untrimmed, leaving prefix_for_issue to
  // judge it.
  if (stored && !trim_unicode(*stored).empty()) return std::move(*stored);
  return std::string(default_prefix(kind));
}

Result<std::string> prefix_for_issue(db::Connection& conn, DocumentKind kind) {
  const std::string stored = read_number_prefix(conn, kind);
  auto prefix = validate_number_prefix(stored, prefix_label(kind));
  if (!prefix) return fail(prefix.error());
  // A stored value that validation would change is refused, not quietly corrected.
  if (*prefix != stored) return fail(AppError::other(fmt::format("{}: 1–6 Buchstaben/Ziffern, z. B. RE.", prefix_label(kind))));
  for (const DocumentKind other : {DocumentKind::Invoice, DocumentKind::DeliveryNote, DocumentKind::CreditNote}) {
    if (other == kind) continue;
    // Another kind's prefix that fails validation is skipped: that kind cannot issue with it
    // either.
    auto theirs = validate_number_prefix(read_number_prefix(conn, other), prefix_label(other));
    if (theirs && *theirs == *prefix)
      return fail(AppError::other("Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe."));
  }
  return prefix;
}

// Five digits is a minimum width: 7 gives "00007", 100000 stays six digits long.
std::string format_document_number(std::string_view prefix, int year, uint32_t n) {
  return fmt::format("{}-{}-{:05}", prefix, year, n);
}

Result<std::string> next_document_number(db::Connection& conn, DocumentKind kind, std::string_view prefix, int year) {
  const std::string head = fmt::format("{}-{}-", prefix, year);
  std::string past_head = head;
  past_head.back() = '.';
  // For "RE-2026-" with its 8 characters the tail starts at 9, as SQL substr counts from 1, and
  // the length limit of below 19 leaves room for 10 digits.
  auto highest = db::query_optional<std::optional<int64_t>>(
      conn, kHighestTail,
      {std::string(kind_text(kind)), head, static_cast<int64_t>(head.size() + 1), past_head},
      [](const db::Statement& s) { return s.get_opt_i64(0); });
  if (!highest) return fail(highest.error());
  // max() over no matching rows is NULL, the inner empty value; together with the outer one it
  // becomes 0, so a sequence starts at 1.
  const int64_t last = highest->value_or(std::nullopt).value_or(0);
  // One more than the 32-bit maximum would wrap to 0 in the cast below.
  if (last >= int64_t(std::numeric_limits<uint32_t>::max()))
    return fail(AppError::other(fmt::format("Keine freie Belegnummer mehr unter {}.", head)));
  return format_document_number(prefix, year, static_cast<uint32_t>(last + 1));
}

}  // namespace pw::documents
