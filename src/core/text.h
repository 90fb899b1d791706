#pragma once
// Text helpers that count characters (Unicode scalar values), not bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// The number of characters of a UTF-8 text (its bytes that start one).
size_t char_count(std::string_view text);

// The text with A–Z turned into a–z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
// Equal but for the case of A–Z.
bool ascii_iequal(std::string_view a, std::string_view b);

// The first n characters of a UTF-8 text (the whole text when shorter); a
// byte that is no UTF-8 counts as one character and is kept as it is.
std::string truncate_chars(std::string_view text, size_t n);

// The first max_chars characters of a text and "…" when it was longer: the
// one cut for texts from outside (a server's answer, a scanned code) before
// they are stored, logged or shown, so one huge answer never becomes a huge
// row, log line or message.
std::string clip_text(std::string_view text, size_t max_chars);
// Outside texts kept in a row (an error from Sendcloud, a tracking number, a
// pickup state) are cut to this many characters.
inline constexpr size_t kStoredOutsideChars = 2000;

// Input quoted back in a message: at most kEchoChars characters, then "…",
// so a huge argument never turns into a huge answer or log line.
inline constexpr size_t kEchoChars = 200;
std::string clip_echo(std::string_view input);

// A count with its noun in the right number: "1 Position", "3 Positionen".
std::string counted(int64_t n, std::string_view one, std::string_view many);

// Removes Unicode White_Space at both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Whether a byte string is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

// The value of a hexadecimal digit, or -1 for any other character.
int hex_digit_value(char c);
// "%XX" escapes undone; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// The raw value (escapes not undone) of the first parameter `name` in the
// query of a request target or address ("/x?a=1&name=v" gives "v"); none
// when there is no query or no such parameter.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name);
// The text with every control character written as an escape, so that text
// from outside can neither start a line of its own nor steer the terminal
// it is shown in (ESC sequences, C1 CSI): LF, CR and TAB as \n, \r and \t,
// the other C0 controls and DEL as \xNN, the C1 controls U+0080 to U+009F as
// \u0080 to \u009f, and a byte that is no UTF-8 (which an 8-bit terminal
// may read as a C1 control) as \xNN. Every other character stays.
std::string escape_controls(std::string_view text);

}  // namespace pw
