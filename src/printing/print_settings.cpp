/*
 * Carries the print settings between their stored rows, the PrintSettings record and JSON. Loading
 * is lenient and replaces what it cannot use with defaults, while saving refuses a bad label size,
 * normalises the other values and loads the record again, so the caller sees what later readers
 * will see. The JSON reader checks only presence and type; the values themselves are judged on
 * saving. Loading does not apply the size limits, so a stored size outside them is still returned.
 */
#include "printing/print_settings.h"

#include <cmath>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "db/settings_store.h"

namespace pw::printing {
namespace {

// A decimal number with a point and an optional exponent, nothing around it;
// a leading '+' is allowed as a sign. Anything else gives the default.
float read_millimetres(db::Connection& conn, std::string_view key, float fallback) {
  auto text = read_setting(conn, key);
  if (!text) return fallback;
  std::string_view s = *text;
  // from_chars accepts a leading minus but no plus, so the plus is removed by hand. The second
  // sign test keeps "+-5" from being read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return fallback;
  }
  float value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Success alone is not enough: for "62,5" from_chars reads 62 and stops at the comma, and only
  // the comparison with the end of the text turns that into the default.
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  return value;
}

std::string setting_or_empty(db::Connection& conn, std::string_view key) {
  return read_setting(conn, key).value_or("");
}

}  // namespace

// The fallback to printer_name applies only when read_setting returns no value for
// printer_item_label; an empty string it returns counts as a value and leaves the label printer
// unchosen.
PrintSettings load_print_settings(db::Connection& conn) {
  PrintSettings s;
  // printer_name is the older general key, still honoured as a fallback.
  s.printer_item_label =
      read_setting(conn, "printer_item_label").or_else([&] { return read_setting(conn, "printer_name"); }).value_or("");
  s.printer_shipping_label = setting_or_empty(conn, "printer_shipping_label");
  s.printer_packing_list = setting_or_empty(conn, "printer_packing_list");
  // The match is exact, so a missing key or "ZPL" gives "pdf".
  s.label_mode = read_setting(conn, "label_mode") == "zpl" ? "zpl" : "pdf";
  // Only a stored "0" switches this off. A missing key compares unequal to "0" and therefore means
  // on.
  s.auto_print_labels = read_setting(conn, "auto_print_labels") != "0";
  s.label_width_mm = read_millimetres(conn, "label_width_mm", 101.6f);
  s.label_height_mm = read_millimetres(conn, "label_height_mm", 152.4f);
  const auto note = read_setting(conn, "delivery_note_auto");
  // The value is dereferenced only after it has matched one of the two words, so a missing key is
  // never dereferenced.
  s.delivery_note_auto = note == "print" || note == "create" ? *note : "off";
  return s;
}

std::optional<std::string> configured_printer(std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// json_f32 matters for the sizes: 101.6f widened to a double would be written as about
// 101.59999847 instead of 101.6.
Json print_settings_to_json(const PrintSettings& s) {
  return JsonObject(8)
      .add("printer_item_label", s.printer_item_label)
      .add("printer_shipping_label", s.printer_shipping_label)
      .add("printer_packing_list", s.printer_packing_list)
      .add("label_mode", s.label_mode)
      .add("auto_print_labels", s.auto_print_labels)
      .add("label_width_mm", json_f32(s.label_width_mm))
      .add("label_height_mm", json_f32(s.label_height_mm))
      .add("delivery_note_auto", s.delivery_note_auto)
      .take();
}

std::expected<PrintSettings, std::string> print_settings_from_json(const nlohmann::json& record) {
  using Type = nlohmann::json::value_t;
  enum class Want { Text, Boolean, Number };
  struct Member {
    std::string_view key;
    Want want;
  };
  // The wanted types are tied to kPrintSettingsFields by index, so reordering that array means
  // reordering the types here too.
  static constexpr Member kMembers[] = {
      {kPrintSettingsFields[0], Want::Text},    {kPrintSettingsFields[1], Want::Text},
      {kPrintSettingsFields[2], Want::Text},    {kPrintSettingsFields[3], Want::Text},
      {kPrintSettingsFields[4], Want::Boolean}, {kPrintSettingsFields[5], Want::Number},
      {kPrintSettingsFields[6], Want::Number},  {kPrintSettingsFields[7], Want::Text}};
  if (!record.is_object()) return std::unexpected(std::string("Objekt erwartet"));
  for (const auto& m : kMembers) {
    const auto it = record.find(std::string(m.key));
    if (it == record.end()) return std::unexpected(fmt::format("Feld „{}“ fehlt", m.key));
    // is_number takes integers and fractions alike, so both 100 and 62.5 pass as a size.
    const bool fits = m.want == Want::Text      ? it->type() == Type::string
                      : m.want == Want::Boolean ? it->type() == Type::boolean
                                                : it->is_number();
    if (!fits) {
      const char* expected = m.want == Want::Text ? "Text" : m.want == Want::Boolean ? "Wahrheitswert" : "Zahl";
      return std::unexpected(fmt::format("Feld „{}“: {} erwartet", m.key, expected));
    }
  }
  // The reads below rely on the loop above: operator[] on a const object requires the key to
  // exist, and get throws on a wrong type.
  PrintSettings s;
  s.printer_item_label = record["printer_item_label"].get<std::string>();
  s.printer_shipping_label = record["printer_shipping_label"].get<std::string>();
  s.printer_packing_list = record["printer_packing_list"].get<std::string>();
  s.label_mode = record["label_mode"].get<std::string>();
  s.auto_print_labels = record["auto_print_labels"].get<bool>();
  s.label_width_mm = static_cast<float>(record["label_width_mm"].get<double>());
  s.label_height_mm = static_cast<float>(record["label_height_mm"].get<double>());
  s.delivery_note_auto = record["delivery_note_auto"].get<std::string>();
  return s;
}

// The finite test has to come first: a NaN makes every later comparison false and would pass as a
// valid size.
Status check_label_size(float width_mm, float height_mm) {
  // A number beyond float range arrives as infinity; stored, it would read back as "inf".
  if (!std::isfinite(width_mm) || !std::isfinite(height_mm))
    return fail(AppError::other("Etikettengröße: bitte eine Zahl in Millimetern angeben."));
  // Sorting the sides makes the rules independent of orientation. 29 × 62 and 62 × 29 both pass;
  // 30 × 45 fails the narrow rule, while 34 × 45 passes because its short side is not under 34.
  const float shorter = std::min(width_mm, height_mm);
  const float longer = std::max(width_mm, height_mm);
  if (shorter < 25) return fail(AppError::other("Etikettengröße: beide Seiten müssen mindestens 25 mm haben."));
  // No label roll is wider or longer; a side beyond it is a slip (a lost
  // decimal comma makes 62,5 mm a 625 mm label) that would print nothing usable.
  if (longer > 300) return fail(AppError::other("Etikettengröße: keine Seite darf länger als 300 mm sein."));
  if (shorter < 34 && longer < 50)
    return fail(
        AppError::other("Schmale Rolle: die lange Seite muss mindestens 50 mm haben, z. B. 29 × 62 mm."));
  return {};
}

// The format ignores the locale, so the text has the decimal point read_millimetres expects.
// Rounding happens here, after the size check: 24.96 is refused although it would be stored as
// "25.0".
std::string label_mm_text(float mm) { return fmt::format("{:.1f}", mm); }

Result<PrintSettings> save_print_settings(db::Connection& conn, const PrintSettings& s) {
  if (auto size = check_label_size(s.label_width_mm, s.label_height_mm); !size) return fail(size.error());
  // All values are put into stored form before the first write. The accepted words for both modes
  // must match those in load_print_settings, or a saved choice would load as its default.
  const std::pair<std::string_view, std::string> rows[] = {
      {"printer_item_label", std::string(trim_unicode(s.printer_item_label))},
      {"printer_shipping_label", std::string(trim_unicode(s.printer_shipping_label))},
      {"printer_packing_list", std::string(trim_unicode(s.printer_packing_list))},
      {"label_mode", s.label_mode == "zpl" ? "zpl" : "pdf"},
      {"auto_print_labels", s.auto_print_labels ? "1" : "0"},
      {"label_width_mm", label_mm_text(s.label_width_mm)},
      {"label_height_mm", label_mm_text(s.label_height_mm)},
      {"delivery_note_auto",
       s.delivery_note_auto == "print" || s.delivery_note_auto == "create" ? s.delivery_note_auto : "off"},
  };
  // No transaction: what was written before a failing write stays written.
  for (const auto& [key, value] : rows)
    if (auto w = write_setting(conn, key, value); !w) return fail(w.error());
  return load_print_settings(conn);
}

}  // namespace pw::printing
