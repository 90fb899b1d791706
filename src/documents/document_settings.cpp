/*
 * Moves the document settings between the settings table, the struct and the page's JSON. A save
 * needs three steps in order: document_settings_from_json checks presence and types,
 * check_document_settings checks the values and normalises the prefixes, and
 * save_document_settings writes without checking again. The save ends in a fresh load, so its
 * answer shows what was stored, together with newly computed next numbers.
 */
#include "documents/document_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "db/settings_store.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "documents/document_types.h"
#include "documents/numbering.h"

namespace pw::documents {
namespace {

// The rate as stored: the whole text a finite decimal number with a point.
double read_tax_rate(db::Connection& conn) {
  constexpr double kDefault = 19.0;
  const auto text = read_setting_value(conn, "invoice_tax_rate");
  if (!text || text->empty()) return kDefault;
  double value = 0;
  const char* end = text->data() + text->size();
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // compared as well: "19,5" parses as 19 with ",5" left over and gives the default. The finite
  // test is needed because "inf" and "nan" parse without an error.
  const auto [p, ec] = std::from_chars(text->data(), end, value, std::chars_format::general);
  if (ec != std::errc() || p != end || !std::isfinite(value)) return kDefault;
  // A "-0" stored before the save refused it is the rate 0, not "-0" on the page.
  return value == 0 ? 0.0 : value;
}

std::string setting_text(db::Connection& conn, std::string_view key) {
  return read_setting_value(conn, key).value_or("");
}

// Characters whose full upper-case form is made of ASCII letters: the only
// ones besides a–z that can become part of a valid prefix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kSpecialCapitals = {{
    {"ß", "SS"}, {"ı", "I"}, {"ſ", "S"}, {"ﬀ", "FF"}, {"ﬁ", "FI"},
    {"ﬂ", "FL"}, {"ﬃ", "FFI"}, {"ﬄ", "FFL"}, {"ﬅ", "ST"}, {"ﬆ", "ST"},
}};

// Upper case as far as it decides validity; other characters stay as they
// are (and fail the check that follows).
std::string upper_case(std::string_view text) {
  // The result can have more letters than the input, as "groß" becomes "GROSS", so a length check
  // belongs after this step and not before it.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // The cast matters where char is signed: the bytes of a non-ASCII character would be negative
    // there and pass as ASCII.
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
      ++i;
      continue;
    }
    bool mapped = false;
    for (const auto& [from, to] : kSpecialCapitals) {
      // The table entries are whole UTF-8 sequences and none is the beginning of another, so their
      // order does not matter and the search can stop at the first hit.
      if (text.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        mapped = true;
        break;
      }
    }
    // An unmapped character is copied byte by byte. Its bytes are 0x80 or above, so ascii_alnum
    // refuses the prefix later.
    if (!mapped) out.push_back(text[i++]);
  }
  return out;
}

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

enum class Want { Text, Number };

}  // namespace

std::string shortest_decimal(double value) {
  // Fixed notation writes every place out: the largest double has 309 digits before the point, and
  // the smallest ones need more than 320 characters, which the buffer holds as well.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

Result<std::string> validate_number_prefix(std::string_view prefix, std::string_view label) {
  std::string upper = upper_case(trim_unicode(prefix));
  // The size counts bytes, which equals letters for whatever passes, as anything outside ASCII
  // fails the last test. "straße" is typed with six letters but becomes "STRASSE" with seven and
  // is refused.
  if (upper.empty() || upper.size() > 6 || !std::ranges::all_of(upper, ascii_alnum))
    return fail(AppError::other(fmt::format("{}: 1–6 Buchstaben/Ziffern, z. B. RE.", label)));
  return upper;
}

Result<DocumentSettings> load_document_settings(db::Connection& conn, std::chrono::system_clock::time_point now) {
  const int year = local_year(now);
  DocumentSettings s;
  s.invoice_prefix = read_number_prefix(conn, DocumentKind::Invoice);
  s.delivery_note_prefix = read_number_prefix(conn, DocumentKind::DeliveryNote);
  s.credit_note_prefix = read_number_prefix(conn, DocumentKind::CreditNote);
  s.tax_mode = setting_text(conn, "invoice_tax_mode");
  s.tax_rate_percent = read_tax_rate(conn);
  s.tax_number = setting_text(conn, "invoice_tax_number");
  s.vat_id = setting_text(conn, "invoice_vat_id");
  s.footer = setting_text(conn, "invoice_footer");
  // The table points into s, so the prefixes must be loaded before the loop runs: each next number
  // is computed from the prefix read above and lands in the field beside it.
  const std::pair<DocumentKind, std::pair<const std::string*, std::string*>> next[] = {
      {DocumentKind::Invoice, {&s.invoice_prefix, &s.next_invoice_number}},
      {DocumentKind::DeliveryNote, {&s.delivery_note_prefix, &s.next_delivery_note_number}},
      {DocumentKind::CreditNote, {&s.credit_note_prefix, &s.next_credit_note_number}},
  };
  for (const auto& [kind, fields] : next) {
    auto number = next_document_number(conn, kind, *fields.first, year);
    // One failing number fails the whole load; a partly filled record is not returned.
    if (!number) return fail(number.error());
    *fields.second = std::move(*number);
  }
  return s;
}

Json document_settings_to_json(const DocumentSettings& s) {
  return Json{{"tax_mode", s.tax_mode},
              {"tax_rate_percent", s.tax_rate_percent},
              {"tax_number", s.tax_number},
              {"vat_id", s.vat_id},
              {"footer", s.footer},
              {"invoice_prefix", s.invoice_prefix},
              {"delivery_note_prefix", s.delivery_note_prefix},
              {"credit_note_prefix", s.credit_note_prefix},
              {"next_invoice_number", s.next_invoice_number},
              {"next_delivery_note_number", s.next_delivery_note_number},
              {"next_credit_note_number", s.next_credit_note_number}};
}

std::expected<DocumentSettings, std::string> document_settings_from_json(const nlohmann::json& record) {
  if (!record.is_object()) return std::unexpected(std::string("Objekt erwartet"));
  // Checking every field before reading the first one keeps at() and get() below from throwing on
  // a missing or mistyped member. The three next numbers are required here too, although a save
  // does not write them.
  for (const std::string_view key : kDocumentSettingsFields) {
    const auto it = record.find(std::string(key));
    if (it == record.end()) return std::unexpected(fmt::format("Feld „{}“ fehlt", key));
    const Want want = key == "tax_rate_percent" ? Want::Number : Want::Text;
    // A JSON integer passes as a number as well: 19 is later read as 19.0.
    const bool fits = want == Want::Number ? it->is_number() : it->is_string();
    if (!fits) return std::unexpected(fmt::format("Feld „{}“: {} erwartet", key, want == Want::Number ? "Zahl" : "Text"));
  }
  const auto text = [&](const char* key) { return record.at(key).get<std::string>(); };
  DocumentSettings s;
  s.tax_mode = text("tax_mode");
  s.tax_rate_percent = record.at("tax_rate_percent").get<double>();
  s.tax_number = text("tax_number");
  s.vat_id = text("vat_id");
  s.footer = text("footer");
  s.invoice_prefix = text("invoice_prefix");
  s.delivery_note_prefix = text("delivery_note_prefix");
  s.credit_note_prefix = text("credit_note_prefix");
  s.next_invoice_number = text("next_invoice_number");
  s.next_delivery_note_number = text("next_delivery_note_number");
  s.next_credit_note_number = text("next_credit_note_number");
  return s;
}

Result<DocumentSettings> check_document_settings(DocumentSettings s) {
  // An empty mode passes, since it means that none has been chosen yet; it must not reach
  // parse_tax_mode as an unknown name.
  if (!s.tax_mode.empty() && !parse_tax_mode(s.tax_mode)) return fail(AppError::other("Unbekannter Steuermodus."));
  // Written as a comparison that a NaN fails; a negative zero ("-0") is
  // refused like any rate with a minus sign.
  if (!(s.tax_rate_percent >= 0 && s.tax_rate_percent <= 100) || std::signbit(s.tax_rate_percent))
    return fail(AppError::other("Der Steuersatz muss zwischen 0 und 100 % liegen."));
  const std::pair<DocumentKind, std::string*> prefixes[] = {{DocumentKind::Invoice, &s.invoice_prefix},
                                                            {DocumentKind::DeliveryNote, &s.delivery_note_prefix},
                                                            {DocumentKind::CreditNote, &s.credit_note_prefix}};
  // The prefixes are normalised in place and only then compared with each other, so "re" and " RE"
  // count as the same prefix. The loop ends at the first invalid one, whose label goes into the
  // message.
  for (const auto& [kind, prefix] : prefixes) {
    auto normalised = validate_number_prefix(*prefix, prefix_label(kind));
    if (!normalised) return fail(normalised.error());
    *prefix = std::move(*normalised);
  }
  if (s.invoice_prefix == s.delivery_note_prefix || s.invoice_prefix == s.credit_note_prefix ||
      s.delivery_note_prefix == s.credit_note_prefix)
    return fail(AppError::other("Rechnung, Lieferschein und Gutschrift brauchen unterschiedliche Präfixe."));
  return s;
}

Result<DocumentSettings> save_document_settings(db::Connection& conn, const DocumentSettings& s,
                                                std::chrono::system_clock::time_point now) {
  // The mode and the free texts are trimmed here, while the prefixes are written as given and rely
  // on the earlier check. shortest_decimal stores the rate with a point and no exponent, a form
  // read_tax_rate accepts whole: 19.5 becomes "19.5" and reads back as the same value.
  const std::pair<std::string_view, std::string> rows[] = {
      {"invoice_tax_mode", std::string(trim_unicode(s.tax_mode))},
      {"invoice_tax_rate", shortest_decimal(s.tax_rate_percent)},
      {"invoice_tax_number", std::string(trim_unicode(s.tax_number))},
      {"invoice_vat_id", std::string(trim_unicode(s.vat_id))},
      {"invoice_footer", std::string(trim_unicode(s.footer))},
      {"invoice_prefix", s.invoice_prefix},
      {"delivery_note_prefix", s.delivery_note_prefix},
      {"credit_note_prefix", s.credit_note_prefix},
  };
  // All eight or none: a half-saved set could pair a new prefix with an old
  // tax mode on the next invoice.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  // The first failing write returns ahead of the commit, so the keys written before it are not
  // committed either.
  for (const auto& [key, value] : rows)
    if (auto w = write_setting(conn, key, value); !w) return fail(w.error());
  if (auto c = tx->commit(); !c) return fail(c.error());
  return load_document_settings(conn, now);
}

}  // namespace pw::documents
