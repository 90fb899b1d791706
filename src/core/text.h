#pragma once
// Text helpers that count characters (Unicode scalar values), not bytes.
#include <string>
#include <string_view>

namespace pw {

// The first n characters of a UTF-8 text (the whole text when shorter).
std::string truncate_chars(std::string_view text, size_t n);

// Removes Unicode White_Space at both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Full Unicode case mapping of a UTF-8 text ("straße" → "STRASSE");
// ill-formed UTF-8 is repaired first.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);
// Only A-Z / a-z change; every other byte stays.
std::string ascii_lower(std::string_view text);

// Whether a byte string is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

}  // namespace pw
