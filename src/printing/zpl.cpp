#include "printing/zpl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/text.h"

namespace pw::printing {

int32_t zpl_dots(float mm) {
  const float dots = mm * 8.0f;
  if (std::isnan(dots)) return 0;
  if (dots >= 2147483648.0f) return INT32_MAX;
  if (dots <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(dots);  // truncates towards zero
}

namespace {

// What the printer's built-in scalable font draws beyond Latin (the German
// quotes, dashes, ellipsis, bullet, euro sign): everything else above the
// Latin blocks, such as ✓, ❤ or an emoji, would come out as an empty box.
// U+FFFD stays: it marks bytes that were repaired, which is already visible.
bool printer_font_has(char32_t c) {
  if (c <= 0x024F) return true;
  static constexpr char32_t kExtra[] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
                                        0x201E, 0x2022, 0x2026, 0x20AC, 0x2122, 0xFFFD};
  for (char32_t e : kExtra)
    if (c == e) return true;
  return false;
}

// Marks that only steer how an emoji looks: left out instead of replaced.
bool is_emoji_modifier(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::string zpl_sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = std::min<size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, text.size() - i);
    if (n == 1) {
      const char c = text[i];
      out.push_back(c == '\\' || c == '^' || c == '~' ? ' ' : c);
      ++i;
      continue;
    }
    char32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (printer_font_has(c)) {
      out.append(text.substr(i, n));
    } else if (!is_emoji_modifier(c)) {
      out.push_back('?');  // visibly missing, never an empty box
    }
    i += n;
  }
  return out;
}

std::string build_label_zpl(const LabelRecord& input, float width_mm, float height_mm) {
  // The printer reads the fields as UTF-8 (^CI28); ill-formed bytes would garble them.
  const LabelRecord record = with_valid_text(input);
  const int32_t wd = zpl_dots(width_mm), hd = zpl_dots(height_mm);
  const int64_t inner = int64_t(wd) - 96;
  const std::string code = item_code(record.id);
  const std::string number = record.sequence_no ? fmt::format("{}", *record.sequence_no) : std::string("---");

  std::string z;
  z.reserve(512 + record.title.size() + record.buyer_username.size());
  auto out = std::back_inserter(z);
  z += "^XA^CI28";
  fmt::format_to(out, "^PW{}^LL{}^LH0,0", wd, hd);
  fmt::format_to(out, "^FO{},115^A0N,75,75^FD#^FS", 48);
  fmt::format_to(out, "^FO{},40^A0N,150,150^FD{}^FS", 93, zpl_sanitize(number));
  fmt::format_to(out, "^FO{},60^FB{},1,0,R,0^A0N,30,30^FD{}^FS", 48, inner,
                 zpl_sanitize(format_label_time(record.sold_at)));
  fmt::format_to(out, "^FO{},230^A0N,42,42^FD{}^FS", 48, zpl_sanitize(record.buyer_username));
  fmt::format_to(out, "^FO{},290^GB{},3,3^FS", 48, inner);
  fmt::format_to(out, "^FO{},320^FB{},3,0,L,0^A0N,46,46^FD{}^FS", 48, inner, zpl_sanitize(record.title));
  fmt::format_to(out, "^FO{},560^A0N,90,90^FD{}^FS", 48, zpl_sanitize(format_label_price(record)));
  if (const std::string_view word = sold_format_word(record); !word.empty())
    fmt::format_to(out, "^FO{},600^FB{},1,0,R,0^A0N,32,32^FD{}^FS", 48, inner, word);
  fmt::format_to(out, "^FO{},760^BQN,2,8^FDQM,{}^FS", 48, code);
  fmt::format_to(out, "^FO{},800^A0N,40,40^FD{}^FS", 268, code);
  if (record.session_title)
    fmt::format_to(out, "^FO{},{}^FB{},1,0,R,0^A0N,22,22^FD{}^FS", 48, int64_t(hd) - 60, inner,
                   zpl_sanitize(*record.session_title));
  z += "^XZ";
  return z;
}

namespace {

// Field data after ^FH: the indicator and two hex digits stand for one byte.
std::string decode_field_hex(std::string_view data, char indicator) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned byte = 0;
    const char* digits = data.data() + i + 1;
    if (data[i] == indicator && i + 2 < data.size() &&
        std::from_chars(digits, digits + 2, byte, 16) == std::from_chars_result{digits + 2, std::errc()}) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += data[i];
    }
  }
  return out;
}

}  // namespace

std::vector<ZplField> zpl_field_texts(std::string_view program) {
  std::vector<ZplField> fields;
  bool barcode = false;
  // ^FH's indicator for the next field, when one is set (kept as a flag and a
  // byte: GCC takes an optional<char> here for one read uninitialised).
  bool hex = false;
  char hex_indicator = '_';
  size_t at = 0;
  while ((at = program.find('^', at)) != std::string_view::npos) {
    const std::string_view command = program.substr(at + 1, 2);
    if (command.size() == 2 && std::toupper(static_cast<unsigned char>(command[0])) == 'B') barcode = true;
    if (command == "FH" || command == "fh") {
      const char given = at + 3 < program.size() ? program[at + 3] : '_';
      hex = true;
      hex_indicator = (given == '^' || given == '~' || given == '\r' || given == '\n') ? '_' : given;
    }
    if (command == "FD" || command == "fd" || command == "FV" || command == "fv") {
      const size_t start = at + 3;
      size_t end = program.find("^FS", start);
      if (end == std::string_view::npos) end = program.find("^fs", start);
      if (end == std::string_view::npos) end = program.size();
      std::string_view data = program.substr(start, end - start);
      std::string text = hex ? decode_field_hex(data, hex_indicator) : std::string(data);
      text = std::string(trim_unicode(repair_utf8(text)));
      if (!text.empty()) fields.push_back({std::move(text), barcode});
      barcode = false;
      hex = false;
      at = end;
      continue;
    }
    if (command == "FS" || command == "fs") {
      barcode = false;
      hex = false;
    }
    ++at;
  }
  return fields;
}

}  // namespace pw::printing
