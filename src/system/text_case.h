#pragma once
// Full Unicode case mapping of UTF-8 texts ("straße" → "STRASSE"), through
// GLib, whose tables cover the special cases (ß, ligatures, final sigma) that
// a per-character mapping misses. Ill-formed UTF-8 is repaired first.
#include <string>
#include <string_view>

namespace pw::system {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace pw::system
